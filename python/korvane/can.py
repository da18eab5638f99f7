"""A python-can interface over the logger's CAN bus: can.Bus(interface="korvane").

What the device does and does not do:
- Every message is sent with the identifier 0x7E0: the library sets it (and
  the message's time field) before sending. So send() takes only data frames
  with arbitration_id 0x7E0 and refuses any other message (another
  identifier, a remote frame, an error frame) with can.CanOperationError.
- A received message carries the device's 32-bit time value; it becomes the
  message's timestamp in seconds (milliseconds / 1000).
- The device has no hardware filters: python-can applies the filters given
  to the bus in software.
- One bus per process: the library talks to one device at a time. Sending
  and receiving may happen on different threads (python-can's Notifier
  receives on its own): every call into the library takes the binding's
  process-wide lock (korvane.library.LIBRARY_LOCK), and a receive waits in
  short slices, so a send waits at most one slice for its turn.
"""

import time

import can

from .device import Device
from .status import NoAnswer

SENT_IDENTIFIER = 0x7E0
# A receive asks the device this long at a time, so that other calls into
# the library get their turn in between.
_RECEIVE_SLICE_S = 0.05


class KorvaneBus(can.BusABC):
    """can.Bus(interface="korvane", bitrate=500000, ...).

    Keyword arguments: `bitrate` (first InitBus parameter), `parameter2` to
    `parameter4` (the other three InitBus parameters, passed through),
    `selector` (sent with every message), `library` (path of the korvane
    library to load; default: KORVANE_LIBRARY, or the simulated library when
    KORVANE_SIM is set, else libkorvane)."""

    def __init__(self, channel=None, bitrate=500000, parameter2=0, parameter3=0, parameter4=0,
                 selector=0, library=None, can_filters=None, **kwargs):
        self._device = Device(library)
        self._device.open()
        self._selector = selector
        self._device.can_open(bitrate, parameter2, parameter3, parameter4)
        self.channel_info = f"korvane selector {selector}"
        super().__init__(channel=channel, can_filters=can_filters, **kwargs)

    def send(self, msg, timeout=None):
        if msg.is_error_frame:
            raise can.CanOperationError("the device cannot send error frames")
        if msg.is_remote_frame:
            raise can.CanOperationError("the device cannot send remote frames")
        if msg.arbitration_id != SENT_IDENTIFIER:
            raise can.CanOperationError(
                f"the device sends every message with identifier 0x{SENT_IDENTIFIER:X}, "
                f"not 0x{msg.arbitration_id:X}")
        self._device.can_send(bytes(msg.data[:msg.dlc]), selector=self._selector)

    def _recv_internal(self, timeout):
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            left = _RECEIVE_SLICE_S if deadline is None else min(_RECEIVE_SLICE_S, deadline - time.monotonic())
            message = self._device.can_receive(max(0, int(left * 1000)), selector=self._selector)
            if message is not None or (deadline is not None and time.monotonic() >= deadline):
                break
        if message is None:
            return None, False
        length = min(message.length, 64)
        received = can.Message(
            arbitration_id=message.identifier,
            is_extended_id=message.identifier > 0x7FF,
            data=bytes(message.data[:length]),
            timestamp=message.time / 1000.0,
            is_fd=length > 8,
            channel=self.channel_info,
        )
        return received, False

    def shutdown(self):
        try:
            self._device.can_close()
        except NoAnswer:
            pass
        finally:
            self._device.close()
            super().shutdown()
