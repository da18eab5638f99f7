# SPDX-License-Identifier: MIT
"""The korvane interface against python-can's documented bus contract
(BusABC, Message, Notifier, configuration, detect_available_configs), on the
simulated logger, which returns every message it sends while its bus is
open, or on a library answering from Python."""

import ctypes
import json
import os
import subprocess
import sys
import textwrap
import time

import can
import pytest

import korvane
from korvane.can import KorvaneBus
from korvane.can_settings import SettingError
from korvane.device_clock import DeviceClock

OWN = can.Message(arbitration_id=0x7E0, is_extended_id=False, data=[0xDE, 0xAD, 0xBE, 0xEF])


def run_python(code, **environment):
    """Runs `code` in a new process (the simulated devices are chosen once
    per process) and returns what it printed as JSON."""
    env = dict(os.environ, **environment)
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


# ---- life cycle and errors ----

@pytest.mark.parametrize("operation", [
    pytest.param(lambda bus: bus.send(OWN), id="send"),
    pytest.param(lambda bus: bus.recv(0), id="recv"),
])
def test_use_after_shutdown_is_an_operation_error(operation):
    bus = can.Bus(interface="korvane")
    bus.shutdown()
    bus.shutdown()  # a second shutdown does nothing
    with pytest.raises(can.CanOperationError):
        operation(bus)


def test_a_second_bus_is_refused_and_the_first_keeps_working():
    with can.Bus(interface="korvane", receive_own_messages=True) as first:
        with pytest.raises(can.CanInitializationError):
            can.Bus(interface="korvane")
        first.send(OWN)
        assert first.recv(1.0).data == OWN.data
    with can.Bus(interface="korvane"):  # the first one's shutdown freed the device
        pass


def test_a_library_that_does_not_load_is_not_implemented(tmp_path):
    with pytest.raises(can.CanInterfaceNotImplementedError):
        can.Bus(interface="korvane", library=str(tmp_path / "libkorvane-sim.so.0"))


def test_no_device():
    outcome = run_python("""
        import json, can
        try:
            can.Bus(interface="korvane")
            opened = "opened"
        except can.CanInitializationError as error:
            opened = error.error_code
        print(json.dumps({"opened": opened, "detected": can.detect_available_configs("korvane")}))
    """, KORVANE_SIM="none")
    assert outcome == {"opened": korvane.NoDevice.code, "detected": []}


def test_failed_send_is_an_operation_error(fake_can_library):
    library = fake_can_library()
    library.CANTx = lambda message: 6
    with KorvaneBus(library=library) as bus:
        with pytest.raises(can.CanOperationError) as raised:
            bus.send(OWN)
    assert raised.value.error_code == korvane.NoAnswer.code


# ---- messages ----

def test_received_message_fields():
    with can.Bus(interface="korvane", receive_own_messages=True) as bus:
        before = time.time()
        bus.send(OWN)
        received = bus.recv(1.0)
        after = time.time()
    assert (received.arbitration_id, received.is_extended_id, received.dlc, bytes(received.data)) == \
           (0x7E0, False, 4, bytes(OWN.data))
    assert not (received.is_remote_frame or received.is_error_frame or received.is_fd)
    assert received.channel == "korvane0"
    assert before <= received.timestamp <= after, "seconds since the epoch, on the host's clock"


def test_timestamps_keep_the_device_pace():
    with can.Bus(interface="korvane", receive_own_messages=True) as bus:
        stamps = []
        for _ in range(3):
            before = time.time()
            bus.send(OWN)
            stamps.append((before, bus.recv(1.0).timestamp, time.time()))
    for before, stamp, after in stamps:
        assert before - 0.01 <= stamp <= after + 0.01


def record_with(length, data):
    def fill(record):
        record.length, record.identifier, record.time = length, 0x7E0, 1234
        ctypes.memmove(record.data, data, len(data))
    return fill


@pytest.mark.parametrize("length", [9, 12, 64])
def test_data_bytes_past_eight_come_through(fake_can_library, length):
    data = bytes(range(0x40, 0x80))
    library = fake_can_library([(0, 1, record_with(length, data))])
    with KorvaneBus(library=library) as bus:
        received = bus.recv(0.1)
    assert bytes(received.data) == data[:length]
    assert received.is_fd and received.dlc == length


def test_a_count_of_two_or_more_is_no_message(fake_can_library):
    # The library reports success, leaves the count unwritten and the record
    # empty: the device has messages but handed out none of them.
    library = fake_can_library([(0, None, None), (0, None, None), (0, 1, record_with(2, b"\x01\x02"))])
    with KorvaneBus(library=library) as bus:
        received = bus.recv(1.0)
    assert bytes(received.data) == b"\x01\x02"
    assert library.receive_calls == 3


def test_receive_does_not_spin_on_the_virtual_clock():
    outcome = run_python("""
        import json, can, korvane
        lib = korvane.load()
        calls = []
        original = lib.CANRx
        lib.CANRx = lambda *a: (calls.append(1), original(*a))[1]
        with can.Bus(interface="korvane", library=lib) as bus:
            received = bus.recv(0.5)
        print(json.dumps({"received": received is not None, "calls": len(calls)}))
    """, KORVANE_SIM_CLOCK="virtual")
    assert outcome["received"] is False
    assert outcome["calls"] <= 0.5 / 0.05 + 2, "one request per 50 ms slice"


@pytest.mark.parametrize("receive_own, expected", [
    pytest.param(False, [("other", True)], id="off"),
    pytest.param(True, [("own", False), ("other", True)], id="on"),
])
def test_receive_own_messages(sim_library, receive_own, expected):
    with can.Bus(interface="korvane", receive_own_messages=receive_own) as bus:
        bus.send(can.Message(arbitration_id=0x7E0, is_extended_id=False, data=b"own"))
        korvane.Device(sim_library).can_send(b"other")  # not through the bus: another sender
        received = []
        while (message := bus.recv(0.2)) is not None:
            received.append((bytes(message.data).decode(), message.is_rx))
    assert received == expected


@pytest.mark.parametrize("filters, passes", [
    pytest.param([{"can_id": 0x7E0, "can_mask": 0x7FF}], True, id="matching"),
    pytest.param([{"can_id": 0x123, "can_mask": 0x7FF}], False, id="other-identifier"),
])
def test_filters_apply(filters, passes):
    with can.Bus(interface="korvane", receive_own_messages=True, can_filters=filters) as bus:
        bus.send(OWN)
        assert (bus.recv(0.2) is not None) is passes


def test_a_send_waits_for_one_receive_at_most(spied):
    """While a Notifier receives, a send gets the library as soon as the
    receive request under way has ended: no second receive goes first."""
    lib, calls = spied(["CANRx", "CANTx"])
    with KorvaneBus(library=lib) as bus:
        notifier = can.Notifier(bus, [can.BufferedReader()], timeout=0.2)
        try:
            for n in range(30):
                calls.append(("want", n))
                bus.send(can.Message(arbitration_id=0x7E0, is_extended_id=False, data=[n]))
                time.sleep(0.003)
        finally:
            notifier.stop()
    receives_before_send = []
    count = None
    for name, _ in calls:
        if name == "want":
            count = 0
        elif name == "CANRx" and count is not None:
            count += 1
        elif name == "CANTx":
            receives_before_send.append(count)
            count = None
    assert len(receives_before_send) == 30
    assert max(receives_before_send) <= 1, receives_before_send


# ---- channel and configuration ----

@pytest.mark.parametrize("settings, channel, selector", [
    pytest.param({}, "korvane0", 0, id="default"),
    pytest.param({"channel": "korvane2"}, "korvane2", 2, id="name"),
    pytest.param({"channel": 7}, "korvane7", 7, id="number"),
    pytest.param({"channel": "7"}, "korvane7", 7, id="number-text"),
    pytest.param({"selector": "0x10"}, "korvane16", 16, id="selector-text"),
    pytest.param({"channel": "korvane4", "selector": 4}, "korvane4", 4, id="both-agreeing"),
])
def test_channel_chooses_the_selector(spied, settings, channel, selector):
    lib, calls = spied(["CANTx", "CANRx"])
    with KorvaneBus(library=lib, **settings) as bus:
        bus.send(OWN)
        bus.recv(0)
        assert bus.channel == channel and " " not in bus.channel
    assert {call[1][-1]._obj.selector for call in calls} == {selector}


@pytest.mark.parametrize("settings", [
    pytest.param({"channel": "can0"}, id="other-name"),
    pytest.param({"channel": "korvane256"}, id="selector-too-large"),
    pytest.param({"channel": 1.5}, id="float"),
    pytest.param({"channel": "korvane1", "selector": 2}, id="both-disagreeing"),
    pytest.param({"parameter2": "x"}, id="parameter-not-a-number"),
    pytest.param({"bitrate": -1}, id="negative"),
    pytest.param({"parameter4": 1 << 32}, id="parameter-too-large"),
    pytest.param({"receive_own_messages": "perhaps"}, id="not-a-truth-value"),
])
def test_a_wrong_setting_opens_nothing(spied, settings):
    lib, calls = spied(["DeviceIsReady", "InitBus"])
    with pytest.raises(SettingError) as raised:
        KorvaneBus(library=lib, **settings)
    assert isinstance(raised.value, can.CanInitializationError) and isinstance(raised.value, ValueError)
    assert calls == []
    with KorvaneBus(library=lib):
        pass


def test_settings_given_as_text_are_converted(spied):
    lib, calls = spied(["InitBus", "CANTx"])
    settings = {"channel": "korvane1", "bitrate": "250000", "parameter2": "3", "parameter3": "0x10",
                "parameter4": "0", "receive_own_messages": "true"}
    with KorvaneBus(library=lib, **settings) as bus:
        bus.send(OWN)
        assert bus.recv(1.0).is_rx is False
    assert calls[0] == ("InitBus", (250000, 3, 16, 0))


@pytest.mark.parametrize("source", ["canrc", "CAN_CONFIG"])
def test_configuration_files_and_environment(sim_library, tmp_path, monkeypatch, source):
    settings = {"interface": "korvane", "channel": "korvane2", "bitrate": "250000", "parameter2": "3",
                "receive_own_messages": "True", "library": sim_library}
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.delenv("CAN_INTERFACE", raising=False)
    if source == "canrc":
        (tmp_path / ".canrc").write_text("[default]\n" + "".join(f"{k} = {v}\n" for k, v in settings.items()))
    else:
        monkeypatch.setenv("CAN_CONFIG", json.dumps(settings))
    with can.Bus() as bus:
        bus.send(OWN)
        received = bus.recv(1.0)
    assert (received.channel, received.is_rx, bytes(received.data)) == ("korvane2", False, bytes(OWN.data))


# ---- detection ----

def test_detect_available_configs_finds_the_device():
    assert can.detect_available_configs("korvane") == [{"interface": "korvane", "channel": "korvane0"}]
    with can.Bus(interface="korvane", channel="korvane5", receive_own_messages=True) as bus:
        assert can.detect_available_configs("korvane") == [{"interface": "korvane", "channel": "korvane5"}]
        bus.send(OWN)  # detection left the open bus alone
        assert bus.recv(1.0) is not None
    config = can.detect_available_configs("korvane")[0]
    with can.Bus(**config):
        pass


# ---- the device's clock ----

class HostClock:
    def __init__(self, now):
        self.now = now

    def __call__(self):
        return self.now


def test_device_clock_offset_is_learnt_once():
    host = HostClock(1_700_000_000.0)
    clock = DeviceClock(host)
    assert clock.seconds(5_000) == 1_700_000_000.0
    host.now += 100  # the host clock moving does not move the device's times
    assert clock.seconds(6_500) == pytest.approx(1_700_000_001.5)


def test_device_clock_follows_the_counter_wrap():
    clock = DeviceClock(HostClock(1_000_000.0))
    near_end = (1 << 32) - 1_000
    first = clock.seconds(near_end)
    assert clock.seconds(500) == pytest.approx(first + 1.5)
    assert clock.seconds(near_end + 200) == pytest.approx(first + 0.2), "a time from before the wrap"
    assert clock.seconds(1_500) == pytest.approx(first + 2.5)
