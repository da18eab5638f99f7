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


GATEWAY_UPDATE = """
import json, sys, korvane
progress = []
with korvane.Device() as device:
    done = device.update_firmware(sys.argv[1], sys.argv[2], progress=progress.append)
print(json.dumps({"done": done, "progress": progress}))
"""


def test_update_firmware_reports_progress_until_the_job_ends(sim_library, tmp_path):
    import json
    import subprocess
    import sys
    image = tmp_path / "gateway.bin"
    image.write_bytes(bytes(100000))
    log = tmp_path / "update.log"
    environment = dict(os.environ, KORVANE_SIM="gateway", KORVANE_SIM_CLOCK="virtual")
    result = subprocess.run([sys.executable, "-c", GATEWAY_UPDATE, str(image), str(log)], env=environment,
                            capture_output=True, text=True, timeout=120, check=True)
    outcome = json.loads(result.stdout)
    assert outcome["done"] is True
    assert outcome["progress"] == [14, 28, 42, 56, 70, 84, 100]
    assert "Firmware update is finished successfully." in log.read_text()


def test_update_firmware_start_refusal_raises(device, tmp_path):
    with pytest.raises(korvane.ImageUnreadable):
        device.update_firmware(tmp_path / "missing.bin", tmp_path / "log.txt")
