"""Loading the library and the ctypes prototypes of its 66 functions and
of the header's extension section, exactly as include/korvane.h declares
them.

Every call into the library is made under one lock for the whole process
(LIBRARY_LOCK). The library has a single exchange buffer and talks to one
device at a time, so two threads may not be inside it at once: python-can's
Notifier, for example, receives on a thread of its own while the application
sends. The lock makes such calls take turns; a call that waits (a CAN
receive, a download) holds it until it returns. Callbacks from the library's
own update worker run without it, and may call into the library."""

import ctypes
import os
import sys
import threading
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


def _library_names(simulated):
    if sys.platform == "win32":
        return ["korvane-sim.dll" if simulated else "korvane.dll"]
    suffix = ".dylib" if sys.platform == "darwin" else ".so"
    return [("libkorvane-sim" if simulated else "libkorvane") + suffix]


def find_library(simulated=None):
    """The path or name of the library to load: KORVANE_LIBRARY, else the
    library next to the package, else the name for the system's search.
    With KORVANE_SIM set (and `simulated` not False) the simulated library."""
    chosen = os.environ.get("KORVANE_LIBRARY")
    if chosen:
        return chosen
    if simulated is None:
        simulated = bool(os.environ.get("KORVANE_SIM"))
    names = _library_names(simulated)
    here = os.path.dirname(os.path.abspath(__file__))
    for name in names:
        beside = os.path.join(here, name)
        if os.path.exists(beside):
            return beside
    return names[0]


LIBRARY_LOCK = threading.RLock()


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
    """Loads the library and gives each function its prototype."""
    return bind(ctypes.CDLL(path or find_library()))


def select_device(lib, selector):
    """Lets the library open only the device `selector` names: its serial
    number (in any case), its bus-port "1-2.3" on Linux, or its interface
    path; None or "" for any device again. It holds from the next scan on
    (close the open device first to change devices). Raises JobHeld while a
    firmware update job runs. An extension beyond the 66 functions."""
    from .status import check
    check(lib.KorvaneSelectDevice((selector or "").encode()), "KorvaneSelectDevice")
