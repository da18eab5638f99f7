# SPDX-License-Identifier: MIT
"""The Device layer against the simulated logger (libkorvane-sim on its
virtual clock, so waits end at once)."""

import datetime
import os

import pytest

import korvane


def test_identity(device):
    version = device.firmware_version
    assert isinstance(version, korvane.FirmwareVersion)
    device_type, handle, identity = device.connected
    assert device_type != 0 and handle != 0 and len(identity) == 10


def test_serial_number_written_reads_back(device):
    device.serial_number = b"KV-123456"
    assert device.serial_number == b"KV-123456"
    with pytest.raises(ValueError):
        device.serial_number = b"x" * 256


def test_clock_set_reads_back(device):
    moment = datetime.datetime(2026, 5, 4, 3, 2, 1, tzinfo=datetime.timezone.utc)
    device.clock = moment
    assert abs((device.clock - moment).total_seconds()) < 5
    with pytest.raises(ValueError):
        device.clock = -1


def test_hardware_settings_written_read_back(device):
    settings = bytes(range(128))
    device.hardware_settings = settings
    assert device.hardware_settings == settings


def test_logs_and_download(device, tmp_path):
    logs = device.logs()
    assert logs, "the simulated card holds logs"
    path = tmp_path / "sectors.bin"
    device.download(0, 3, path)
    assert path.stat().st_size == 4 * 512


def test_configuration_round_trip(device, tmp_path):
    sent = tmp_path / "config.bin"
    sent.write_bytes(bytes((i * 7) & 0xFF for i in range(1000)))
    device.send_configuration(sent)
    back = tmp_path / "back.bin"
    device.read_configuration(back)
    assert back.read_bytes() == sent.read_bytes()


def test_reflash_refuses_a_missing_image(device, tmp_path):
    with pytest.raises(korvane.TransferFailed) as raised:
        device.reflash(tmp_path / "missing.bin")
    assert raised.value.code == 1


def test_can_loopback(device):
    device.can_open()
    device.can_send(b"\x01\x02\x03")
    received = device.can_receive(100)
    assert received is not None
    assert bytes(received.data[:received.length]) == b"\x01\x02\x03"
    assert device.can_receive(10) is None


def test_no_device_raises(sim_library, monkeypatch):
    dev = korvane.Device(sim_library)
    dev.close()
    # Nothing open and a command that needs a device: the status becomes NoDevice.
    with pytest.raises(korvane.NoDevice):
        korvane.status.check(dev.lib.MxGetSerialNumber((korvane.library.u8 * 128)()), "serial")


def test_reflash_sends_an_image(device, tmp_path):
    image = tmp_path / "firmware.bin"
    image.write_bytes(bytes(range(256)) * 40)
    device.reflash(image)


UPDATE = """
import json, sys, korvane
progress = []
with korvane.Device() as device:
    done = device.update_firmware(sys.argv[1], sys.argv[2], progress=progress.append, logger=sys.argv[3] == "logger")
    held = device.lib.UpdateFirmware(b"/no/such/image", b"/no/such/log")
print(json.dumps({"done": done, "progress": progress, "held": held}))
"""


@pytest.mark.parametrize("device_name, logger, size, done, progress, last_line", [
    pytest.param("gateway", False, 100000, True, [14, 28, 42, 56, 70, 84, 100],
                 "Firmware update is finished successfully.", id="gateway"),
    pytest.param("logger-bootloader", True, 590, True, list(range(1, 10)) + [100],
                 "Firmware update is finished successfully.", id="logger"),
    # A gateway update sent to a logger's bootloader: its preparation fails.
    pytest.param("logger-bootloader", False, 1000, False, [], "Reprogramming  preparation - Failed",
                 id="refused-preparation"),
])
def test_update_firmware_returns_when_the_job_has_ended(sim_library, tmp_path, device_name, logger, size, done,
                                                       progress, last_line):
    import json
    import subprocess
    import sys
    image = tmp_path / "image.bin"
    image.write_bytes(bytes(range(256)) * (size // 256) + bytes(size % 256))
    log = tmp_path / "update.log"
    environment = dict(os.environ, KORVANE_SIM=device_name, KORVANE_SIM_CLOCK="virtual")
    result = subprocess.run([sys.executable, "-c", UPDATE, str(image), str(log), "logger" if logger else "gateway"],
                            env=environment, capture_output=True, text=True, timeout=120, check=True)
    outcome = json.loads(result.stdout)
    assert outcome["done"] is done
    assert outcome["progress"] == progress
    assert outcome["held"] == 3, "no job is held once update_firmware has returned"
    assert log.read_text().rstrip("\r\n").endswith(last_line)


def test_update_firmware_start_refusal_raises(device, tmp_path):
    with pytest.raises(korvane.ImageUnreadable):
        device.update_firmware(tmp_path / "missing.bin", tmp_path / "log.txt")
