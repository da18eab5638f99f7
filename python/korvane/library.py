# SPDX-License-Identifier: MIT
"""Loading the library and the ctypes prototypes of its 66 functions and
of the header's extension section, exactly as include/korvane.h declares
them.

Every call into the library is made under one lock for the whole process
(LIBRARY_LOCK). The library has a single exchange buffer and talks to one
device at a time, so two threads may not be inside it at once: python-can's
Notifier, for example, receives on a thread of its own while the application
sends. The lock makes such calls take turns, in the order they asked (a
thread that calls again at once queues behind the others); a call that waits
(a CAN receive, a download) holds it until it returns. Callbacks from the
library's own update worker run without it, and may call into the library."""

import ctypes
import os
import sys
import threading
from collections import deque
from ctypes import POINTER, c_char, c_char_p, c_int32, c_uint8, c_uint16, c_uint32

u8, u16, u32 = c_uint8, c_uint16, c_uint32


class DeviceListEntry(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("deviceType", u8), ("id", u32), ("identity", u8 * 10)]


class DeviceList(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("count", u8), ("entries", DeviceListEntry * 10)]


class CanMessage(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("selector", u8), ("attributes", u8), ("length", u8), ("identifier", u32),
                ("time", u32), ("waitTime", u32), ("data", u8 * 64)]


class KorvanePresentDevice(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("deviceType", u8), ("admitted", u8), ("open", u8), ("instanceId", c_char * 260),
                ("interfacePath", c_char * 400)]


# Callbacks use the C calling convention on every platform.
DeviceListCallback = ctypes.CFUNCTYPE(None, POINTER(DeviceList))
ProgressCallback = ctypes.CFUNCTYPE(None, c_int32)
TransferProgressCallback = ctypes.CFUNCTYPE(None, c_uint32, c_uint32)

P = POINTER
_LOG_INFO = [P(u32)] * 7 + [P(u8), P(u8)]

# name: (result type, argument types)
PROTOTYPES = {
    "DeviceIsReady": (u8, []),
    "GetConnected": (u8, [P(DeviceListEntry)]),
    "CloseDevice": (None, [u32]),
    "DllRcvCallBack": (None, [DeviceListCallback]),
    "ReflashStatusCallBack": (None, [ProgressCallback]),
    "SetCallbackCriticalSection": (None, [u32]),
    "MxGetFirmwareVersion": (u8, [P(u16), P(u8), P(u8), P(u8)]),
    "MxGetSerialNumber": (u8, [P(u8)]),
    "MxSetSerialNumber": (u8, [u8, P(u8)]),
    "MxGetTavricInfo": (u8, [P(u8), P(u32)]),
    "GetTavricInfo": (u8, [P(u8), P(u32)]),
    "MxUSBGetConfigInfo": (u8, [P(u8), P(u32)]),
    "MxGetMMCInfo": (u8, [P(u8)]),
    "MxGetDateTime": (u8, [P(u32)]),
    "GetDateTime": (u32, []),
    "MxSetDateTime": (u8, [u32]),
    "SetDateTime": (u8, [u32]),
    "MxGetHWSettings": (u8, [P(u8)]),
    "MxSetHWSettings": (u8, [u8, u8, u8, P(u8)]),
    "GetEEPROMPageFormat": (u8, [u8, P(u8)]),
    "StoreEEPROMHWSettings": (u8, [u8, u8]),
    "InitBus": (u8, [u32, u32, u32, u32]),
    "DeInitBus": (u8, []),
    "CANTx": (u8, [P(CanMessage)]),
    "CANRx": (u8, [P(u16), P(CanMessage)]),
    "MxUSBStartLiveData": (u8, [u8]),
    "InitLiveData": (u8, [u8]),
    "MxUSBStopLiveData": (u8, [u8]),
    "StopLiveData": (u8, [u8]),
    "MxUSBGetLiveData": (u8, [u8, P(u8)]),
    "GetLiveData": (u8, [u8, P(u8)]),
    "MxSDLogCount": (u8, [P(u16)]),
    "GetLogCount": (u16, []),
    "MxSDLogInfo": (u8, [u16] + _LOG_INFO),
    "GetSDLogInfo": (u8, [u16] + _LOG_INFO),
    "MxPartitionLogCount": (u8, [u8, P(u16)]),
    "GetPartitionLogCount": (u16, [u8]),
    "MxPartitionLogInfo": (u8, [u8, u16] + _LOG_INFO),
    "GetPartitionLogInfo": (u8, [u8, u16] + _LOG_INFO),
    "MxSDCurrentSector": (u8, [P(u32)]),
    "MxSDFormat": (u8, [u16, P(u16)]),
    "FormatSDCard": (u8, [u16, P(u16)]),
    "MxPartitionFormat": (u8, [u16, u8, P(u8), P(u16)]),
    "FormatSDCardPartitions": (u8, [u16, u8, P(u8), P(u16)]),
    "MxSDRequestSendData": (u8, [c_char_p, u32, u32]),
    "GetLogData": (u8, [c_char_p, u32, u32]),
    "MxSDStopSendData": (u8, []),
    "StopLogData": (u8, []),
    "MxReflashFile": (u8, [c_char_p, u32]),
    "ReflashLogger": (u8, [c_char_p, u32]),
    "MxReflash": (u16, [u32]),
    "MxReconfigureFile": (u8, [c_char_p, P(u16)]),
    "SendConfiguration": (u8, [c_char_p, P(u16)]),
    "MxConfigFileData": (u8, [c_char_p]),
    "ZentGetDescriptorInfo": (u8, [u32, P(u8)]),
    "GetFirmwareVersion": (u8, [P(c_char)]),
    "GetConfigurationInfo": (u8, [P(u8)]),
    "GetFileNameFirmwareVersion": (u8, [c_char_p, P(c_char)]),
    "ZentGetLogCount": (u8, [P(u16), P(u16)]),
    "ZentGetFirstLogSection": (u8, [P(u32), P(u32)]),
    "ZentGetActiveLogSection": (u8, [P(u32), P(u32), P(u32), P(u32)]),
    "ZentGetFirstLogFile": (u8, [u32, u32, c_char_p]),
    "UpdateFirmware": (u8, [c_char_p, c_char_p]),
    "UpdateLoggerFirmware": (u8, [c_char_p, c_char_p]),
    "StopFirmwareUpdate": (u8, []),
    "SendPontixConfiguration": (u8, [u32, u32, P(u8)]),
    # The extension beyond the 66 functions.
    "KorvaneSelectDevice": (u8, [c_char_p]),
    "KorvaneListPresentDevices": (u8, [P(KorvanePresentDevice), u32, P(u32)]),
    "KorvaneTransferProgressCallBack": (None, [TransferProgressCallback]),
}
EXTENSION = ("KorvaneSelectDevice", "KorvaneListPresentDevices", "KorvaneTransferProgressCallBack")


# The run-time names: the versioned one first (a system's runtime package
# holds only that), the development name after it.
ABI_VERSION = 0


def library_names(simulated):
    """The file names of the library, in the order they are tried."""
    if sys.platform == "win32":
        return ["korvane-sim.dll" if simulated else "korvane.dll"]
    stem = "libkorvane-sim" if simulated else "libkorvane"
    if sys.platform == "darwin":
        return [f"{stem}.{ABI_VERSION}.dylib", f"{stem}.dylib"]
    return [f"{stem}.so.{ABI_VERSION}", f"{stem}.so"]


def library_candidates(simulated=None):
    """The paths or names to try loading, in order: KORVANE_LIBRARY alone
    when it is set; else each name next to the package, then each name for
    the system's search. With KORVANE_SIM set (and `simulated` not False)
    the simulated library."""
    chosen = os.environ.get("KORVANE_LIBRARY")
    if chosen:
        return [chosen]
    if simulated is None:
        simulated = bool(os.environ.get("KORVANE_SIM"))
    names = library_names(simulated)
    here = os.path.dirname(os.path.abspath(__file__))
    return [os.path.join(here, name) for name in names if os.path.exists(os.path.join(here, name))] + names


def find_library(simulated=None):
    """The first of library_candidates(): what load() tries first."""
    return library_candidates(simulated)[0]


class FairLock:
    """A reentrant lock handed over in the order threads asked for it.

    threading.RLock is not fair: a thread that releases it and asks again at
    once (a receive loop) usually gets it back before a thread that has been
    waiting, so a send could wait many receive slices. Here a thread that
    asks queues behind those already waiting."""

    def __init__(self):
        self._condition = threading.Condition(threading.Lock())
        self._waiting = deque()
        self._owner = None
        self._depth = 0

    def acquire(self):
        me = threading.get_ident()
        with self._condition:
            if self._owner == me:
                self._depth += 1
                return True
            self._waiting.append(me)
            try:
                while self._owner is not None or self._waiting[0] != me:
                    self._condition.wait()
            except BaseException:  # interrupted while waiting: leave the queue
                self._waiting.remove(me)
                self._condition.notify_all()
                raise
            self._waiting.popleft()
            self._owner, self._depth = me, 1
            return True

    def release(self):
        with self._condition:
            if self._owner != threading.get_ident():
                raise RuntimeError("release of a lock this thread does not hold")
            self._depth -= 1
            if self._depth == 0:
                self._owner = None
                self._condition.notify_all()

    __enter__ = acquire

    def __exit__(self, *exc):
        self.release()


LIBRARY_LOCK = FairLock()


class SerializedFunction:
    """One function of the library, called under LIBRARY_LOCK."""

    __slots__ = ("function",)

    def __init__(self, function):
        self.function = function

    @property
    def argtypes(self):
        return self.function.argtypes

    @property
    def restype(self):
        return self.function.restype

    def __call__(self, *arguments):
        with LIBRARY_LOCK:
            return self.function(*arguments)


class Library:
    """The loaded library: one attribute per function, each serialized."""

    def __init__(self, handle):
        self.handle = handle
        for name in PROTOTYPES:
            setattr(self, name, SerializedFunction(getattr(handle, name)))


def bind(handle):
    """Gives each function of a loaded library (a ctypes.CDLL) its prototype;
    the Library over it."""
    for name, (result, arguments) in PROTOTYPES.items():
        function = getattr(handle, name)
        function.restype = result
        function.argtypes = arguments
    return Library(handle)


def load(path=None):
    """Loads the library (`path`, else the first of library_candidates()
    that loads) and gives each function its prototype. OSError when none
    loads."""
    if path:
        return bind(ctypes.CDLL(path))
    failures = []
    for candidate in library_candidates():
        try:
            return bind(ctypes.CDLL(candidate))
        except OSError as error:
            failures.append(str(error))
    raise OSError("cannot load the korvane library: " + "; ".join(failures))


def select_device(lib, selector):
    """Lets the library open only the device `selector` names: its serial
    number (in any case), its bus-port "1-2.3" on Linux, or its interface
    path; None or "" for any device again. It holds from the next scan on
    (close the open device first to change devices). Raises JobHeld while a
    firmware update job runs. An extension beyond the 66 functions."""
    from .status import check
    check(lib.KorvaneSelectDevice((selector or "").encode()), "KorvaneSelectDevice")
