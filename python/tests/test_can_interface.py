"""can.Bus(interface="korvane") against the simulated logger's loopback."""

import can


def test_send_and_receive_back():
    with can.Bus(interface="korvane") as bus:
        bus.send(can.Message(arbitration_id=0x123, data=[0xDE, 0xAD, 0xBE, 0xEF]))
        received = bus.recv(timeout=0.5)
        assert received is not None
        assert bytes(received.data) == b"\xDE\xAD\xBE\xEF"
        assert received.arbitration_id == 0x7E0  # the device sends every frame as 0x7E0


def test_receive_times_out():
    with can.Bus(interface="korvane") as bus:
        assert bus.recv(timeout=0.05) is None
