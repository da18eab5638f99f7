# SPDX-License-Identifier: MIT
"""A python-can interface over the logger's CAN bus: can.Bus(interface="korvane").

What the device does and does not do:
- Every message is sent with the identifier 0x7E0: the library sets it (and
  the message's time field) before sending. So send() takes only data frames
  with arbitration_id 0x7E0 and refuses any other message (another
  identifier, a remote frame, an error frame) with can.CanOperationError.
- A received message carries the device's 32-bit millisecond time. Its
  timestamp is that time in seconds since the epoch: the offset between the
  device's counter and the host's clock is learnt from the first message
  received and kept for the bus's life.
- The channel is "korvaneN", N the selector sent with every message
  (channel=1, "1" and "korvane1" all choose selector 1).
- The device returns each message it sent as a received one. With
  receive_own_messages off (the default) those are dropped; with it on they
  come back with is_rx False. See korvane.can_echo for how they are told
  apart.
- The device has no hardware filters: python-can applies the filters given
  to the bus in software.
- One bus per library (the library talks to one device at a time): a
  second bus while one is open is refused with can.CanInitializationError.
- Sending and receiving may happen on different threads (python-can's
  Notifier receives on its own): every call into the library takes the
  binding's process-wide lock (korvane.library.LIBRARY_LOCK), which is
  handed over in the order asked, and a receive waits in slices of 50 ms,
  so a send waits at most one slice for its turn.
- Every failure is a can.CanError: CanInterfaceNotImplementedError when the
  library cannot be loaded, CanInitializationError when no device answers or
  a setting is wrong (also a ValueError then), CanOperationError for a
  failed send or receive and for any use after shutdown(). error_code holds
  the library's status code where there is one.
"""

import threading
import time

import can

from . import library as _library
from .can_echo import EchoTracker
from .can_settings import as_bool, as_int, channel_name, selector_of
from .device import Device
from .device_clock import DeviceClock
from .status import KorvaneError, NoAnswer, NoDevice

SENT_IDENTIFIER = 0x7E0
# A receive asks the device this long at a time, so that other calls into
# the library get their turn in between.
_RECEIVE_SLICE_S = 0.05
_U32 = 0xFFFFFFFF

# The open bus of each loaded library, by the library's handle.
_open_buses = {}
_open_buses_lock = threading.Lock()


def _library_key(lib):
    handle = getattr(lib, "handle", None)
    return getattr(handle, "_handle", id(lib))


def _load(library):
    try:
        return Device(library)
    except OSError as error:
        raise can.CanInterfaceNotImplementedError(f"cannot load the korvane library: {error}") from error


class KorvaneBus(can.BusABC):
    """can.Bus(interface="korvane", channel="korvane0", bitrate=500000, ...).

    Keyword arguments (each also as text, as configuration files give them):
    `channel` ("korvaneN", N or "N": the selector N sent with every
    message; default korvane0), `selector` (the same as a number),
    `bitrate` (first InitBus parameter), `parameter2` to `parameter4` (the
    other three InitBus parameters, passed through), `receive_own_messages`
    (default False), `library` (path of the korvane library to load;
    default: KORVANE_LIBRARY, or the simulated library when KORVANE_SIM is
    set, else libkorvane)."""

    def __init__(self, channel=None, bitrate=500000, parameter2=0, parameter3=0, parameter4=0,
                 selector=None, receive_own_messages=False, library=None, can_filters=None, **kwargs):
        self._is_shutdown = True
        self._selector = selector_of(channel, selector)
        parameters = [as_int(name, value, _U32) for name, value in
                      (("bitrate", bitrate), ("parameter2", parameter2), ("parameter3", parameter3),
                       ("parameter4", parameter4))]
        self._receive_own = as_bool("receive_own_messages", receive_own_messages)
        self.channel = channel_name(self._selector)
        self.channel_info = f"korvane device, selector {self._selector}"
        self._echoes = EchoTracker()
        self._clock = DeviceClock()
        self._device = _load(library)
        self._key = _library_key(self._device.lib)
        with _open_buses_lock:
            if self._key in _open_buses:
                raise can.CanInitializationError(
                    "a korvane bus is already open in this process; shut it down first")
            _open_buses[self._key] = self
        try:
            self._open(parameters)
        except BaseException:
            with _open_buses_lock:
                del _open_buses[self._key]
            raise
        self._is_shutdown = False
        super().__init__(channel=self.channel, can_filters=can_filters, **kwargs)

    def _open(self, parameters):
        try:
            self._device.open()
        except NoDevice as error:
            raise can.CanInitializationError("no korvane device found", error.code) from error
        try:
            self._device.can_open(*parameters)
        except KorvaneError as error:
            self._device.close()
            raise can.CanInitializationError(f"the device did not open its CAN bus: {error}", error.code) from error

    def _check_open(self):
        if self._is_shutdown:
            raise can.CanOperationError("the bus has been shut down")

    def send(self, msg, timeout=None):
        self._check_open()
        if msg.is_error_frame:
            raise can.CanOperationError("the device cannot send error frames")
        if msg.is_remote_frame:
            raise can.CanOperationError("the device cannot send remote frames")
        if msg.arbitration_id != SENT_IDENTIFIER:
            raise can.CanOperationError(
                f"the device sends every message with identifier 0x{SENT_IDENTIFIER:X}, "
                f"not 0x{msg.arbitration_id:X}")
        data = bytes(msg.data)[:msg.dlc]
        if len(data) > 64:
            raise can.CanOperationError("a message has at most 64 data bytes")
        try:
            # Remembered before the lock is let go, so that a receive on
            # another thread already knows the message when its echo comes.
            with _library.LIBRARY_LOCK:
                record = self._device.can_send(data, selector=self._selector)
                self._echoes.sent(record)
        except KorvaneError as error:
            raise can.CanOperationError(f"send failed: {error}", error.code) from error

    def _recv_internal(self, timeout):
        self._check_open()
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            started = time.monotonic()
            left = _RECEIVE_SLICE_S if deadline is None else max(0.0, min(_RECEIVE_SLICE_S, deadline - started))
            try:
                record = self._device.can_receive(int(left * 1000), selector=self._selector)
            except KorvaneError as error:
                if self._is_shutdown:  # shut down from another thread meanwhile
                    return None, False
                raise can.CanOperationError(f"receive failed: {error}", error.code) from error
            if record is not None:
                message = self._message(record)
                if message is not None:
                    return message, False
            elif deadline is None or time.monotonic() < deadline:
                # The device said "nothing" before the slice was over (on a
                # virtual clock it always does): wait out the slice without
                # the lock instead of asking again at once.
                rest = left - (time.monotonic() - started)
                if rest > 0:
                    time.sleep(rest)
            if self._is_shutdown or (deadline is not None and time.monotonic() >= deadline):
                return None, False

    def _message(self, record):
        """The python-can message of a received record; None for an echo of
        this bus's own message while those are not wanted."""
        own = self._echoes.is_echo(record)
        if own and not self._receive_own:
            return None
        length = min(record.length, 64)
        return can.Message(
            timestamp=self._clock.seconds(record.time),
            arbitration_id=record.identifier & 0x1FFFFFFF,
            is_extended_id=record.identifier > 0x7FF,
            data=bytes(record.data[:length]),
            is_fd=length > 8,
            is_rx=not own,
            channel=self.channel,
        )

    def shutdown(self):
        """Closes the device's CAN bus and the device. A second call does
        nothing."""
        if self._is_shutdown:
            return
        self._is_shutdown = True
        try:
            self._device.can_close()
        except (NoAnswer, NoDevice):
            pass  # the device is closed below either way
        finally:
            self._device.close()
            with _open_buses_lock:
                _open_buses.pop(self._key, None)
            super().shutdown()

    @staticmethod
    def _detect_available_configs():
        """The open bus's channel, or korvane0 when the library finds a
        device (it is opened to see that it answers, and closed again)."""
        try:
            lib = _library.load()
        except OSError:
            return []
        with _open_buses_lock:
            bus = _open_buses.get(_library_key(lib))
            if bus is not None:
                return [{"interface": "korvane", "channel": bus.channel}]
            if lib.DeviceIsReady() == 0:
                return []
            lib.CloseDevice(0)
        return [{"interface": "korvane", "channel": channel_name(0)}]
