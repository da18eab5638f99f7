# SPDX-License-Identifier: MIT
"""can.Bus(interface="korvane") against the simulated logger's loopback."""

import threading

import can
import pytest

import korvane


def test_send_and_receive_back():
    with can.Bus(interface="korvane", receive_own_messages=True) as bus:
        bus.send(can.Message(arbitration_id=0x7E0, is_extended_id=False, data=[0xDE, 0xAD, 0xBE, 0xEF]))
        received = bus.recv(timeout=0.5)
        assert received is not None
        assert bytes(received.data) == b"\xDE\xAD\xBE\xEF"
        assert received.arbitration_id == 0x7E0


def test_receive_times_out():
    with can.Bus(interface="korvane") as bus:
        assert bus.recv(timeout=0.05) is None


@pytest.mark.parametrize("message, reason", [
    pytest.param(can.Message(arbitration_id=0x123, is_extended_id=False, data=[1]), "identifier 0x7E0, not 0x123",
                 id="other-identifier"),
    pytest.param(can.Message(arbitration_id=0x7E0, is_extended_id=False, is_remote_frame=True, dlc=1),
                 "remote frames", id="remote-frame"),
    pytest.param(can.Message(arbitration_id=0x7E0, is_extended_id=False, is_error_frame=True), "error frames",
                 id="error-frame"),
])
def test_send_refuses_what_the_device_would_not_send(message, reason):
    with can.Bus(interface="korvane", receive_own_messages=True) as bus:
        with pytest.raises(can.CanOperationError, match=reason):
            bus.send(message)
        assert bus.recv(timeout=0.05) is None, "nothing went out"


def test_notifier_receives_while_the_application_sends():
    """python-can's Notifier receives on its own thread: every message sent
    from here comes back, in order and intact."""
    with can.Bus(interface="korvane", receive_own_messages=True) as bus:
        reader = can.BufferedReader()
        notifier = can.Notifier(bus, [reader], timeout=0.2)
        try:
            sent = [bytes([n, n ^ 0xFF, n * 3 % 256]) for n in range(40)]
            for data in sent:
                bus.send(can.Message(arbitration_id=0x7E0, is_extended_id=False, data=data))
            received = []
            while len(received) < len(sent):
                message = reader.get_message(timeout=2.0)
                assert message is not None, f"only {len(received)} of {len(sent)} came back"
                received.append(bytes(message.data))
        finally:
            notifier.stop()
        assert received == sent


def test_calls_from_two_threads_take_turns(sim_library):
    """A receive thread and device queries on the main thread: the library's
    one exchange buffer is never shared by two calls at once."""
    with can.Bus(interface="korvane") as bus:
        stop = threading.Event()
        errors = []

        def receive():
            try:
                while not stop.is_set():
                    bus.recv(timeout=0.01)
            except Exception as error:  # reported below
                errors.append(error)

        thread = threading.Thread(target=receive)
        thread.start()
        try:
            device = korvane.Device(sim_library)
            serials = {device.serial_number for _ in range(100)}
            versions = {device.firmware_version for _ in range(100)}
        finally:
            stop.set()
            thread.join()
        assert not errors
        assert len(serials) == 1
        assert len(versions) == 1
