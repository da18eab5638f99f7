# SPDX-License-Identifier: MIT
"""A Pythonic layer over the exported functions: one Device for the device
the library opens (it talks to one device at a time)."""

import ctypes
import datetime
import os
import tempfile
import time
from collections import namedtuple
from ctypes import byref, c_char, c_uint8, c_uint16, c_uint32

from . import library as _library
from .status import KorvaneError, NoDevice, TransferFailed, check

JOB_HELD = 1
IMAGE_UNREADABLE = 3

FirmwareVersion = namedtuple("FirmwareVersion", "major minor build variant")
LogInfo = namedtuple("LogInfo", "index values block16 block255")

def _path(path):
    return os.fsencode(path)


class Device:
    """The open device. Use as a context manager; closes the device at the end.

    `library` is a path to the library to load (default: see
    korvane.library.find_library), or an already loaded one."""

    def __init__(self, library=None):
        if library is None or isinstance(library, (str, os.PathLike)):
            library = _library.load(library and os.fspath(library))
        elif isinstance(library, ctypes.CDLL):
            library = _library.bind(library)
        self.lib = library
        self._callbacks = []  # keeps registered ctypes callbacks alive

    # ---- connection ----
    def open(self):
        if self.lib.DeviceIsReady() == 0:
            raise NoDevice(operation="open")
        return self

    def close(self):
        self.lib.CloseDevice(0)

    def __enter__(self):
        return self.open()

    def __exit__(self, *exc):
        self.close()
        return False

    @property
    def connected(self):
        """(device type, handle value, identity bytes) of the open device."""
        record = _library.DeviceListEntry()
        check(self.lib.GetConnected(byref(record)), "connected")
        return record.deviceType, record.id, bytes(record.identity)

    # ---- identity, clock, settings ----
    @property
    def firmware_version(self):
        major, minor, build, variant = c_uint16(), c_uint8(), c_uint8(), c_uint8()
        check(self.lib.MxGetFirmwareVersion(byref(major), byref(minor), byref(build), byref(variant)),
              "firmware version")
        return FirmwareVersion(major.value, minor.value, build.value, variant.value)

    @property
    def serial_number(self):
        """The 128 serial-number bytes, up to the first zero byte."""
        buffer = (c_uint8 * 128)()
        check(self.lib.MxGetSerialNumber(buffer), "serial number")
        return bytes(buffer).split(b"\0", 1)[0]

    @serial_number.setter
    def serial_number(self, value):
        data = value.encode() if isinstance(value, str) else bytes(value)
        if len(data) > 255:
            raise ValueError("a serial number has at most 255 bytes")
        check(self.lib.MxSetSerialNumber(len(data), (c_uint8 * max(1, len(data))).from_buffer_copy(data or b"\0")),
              "set serial number")

    @property
    def clock(self):
        """The device clock as an aware UTC datetime."""
        value = c_uint32()
        check(self.lib.MxGetDateTime(byref(value)), "clock")
        return datetime.datetime.fromtimestamp(value.value, datetime.timezone.utc)

    @clock.setter
    def clock(self, value):
        seconds = int(value.timestamp()) if isinstance(value, datetime.datetime) else int(value)
        if not 0 <= seconds <= 0xFFFFFFFF:
            raise ValueError("the device clock holds 32-bit UNIX time")
        check(self.lib.MxSetDateTime(seconds), "set clock")

    @property
    def hardware_settings(self):
        buffer = (c_uint8 * 128)()
        check(self.lib.MxGetHWSettings(buffer), "hardware settings")
        return bytes(buffer)

    def set_hardware_settings(self, data, parameter1=0, parameter2=0):
        data = bytes(data)
        if len(data) > 255:
            raise ValueError("at most 255 settings bytes")
        buffer = (c_uint8 * max(1, len(data))).from_buffer_copy(data or b"\0")
        check(self.lib.MxSetHWSettings(parameter1, parameter2, len(data), buffer), "set hardware settings")

    @hardware_settings.setter
    def hardware_settings(self, data):
        self.set_hardware_settings(data)

    # ---- logs ----
    def logs(self, partition=None):
        """The logs on the SD card (or one partition) with their information."""
        count = c_uint16()
        if partition is None:
            check(self.lib.MxSDLogCount(byref(count)), "log count")
        else:
            check(self.lib.MxPartitionLogCount(partition, byref(count)), "partition log count")
        result = []
        for index in range(count.value):
            values = [c_uint32() for _ in range(7)]
            block16, block255 = (c_uint8 * 16)(), (c_uint8 * 255)()
            # The library's output order: values 1-4, then 6, 7, 5.
            outputs = [byref(values[i]) for i in (0, 1, 2, 3, 5, 6, 4)] + [block16, block255]
            if partition is None:
                check(self.lib.MxSDLogInfo(index, *outputs), "log information")
            else:
                check(self.lib.MxPartitionLogInfo(partition, index, *outputs), "log information")
            result.append(LogInfo(index, tuple(v.value for v in values), bytes(block16), bytes(block255)))
        return result

    def download(self, first, last, path):
        """Downloads SD-card sectors first..last (inclusive) into a new file."""
        check(self.lib.MxSDRequestSendData(_path(path), first, last), "download")

    # ---- reprogramming ----
    def reflash(self, path):
        """Sends a firmware image (at most 512 KiB) to the logger."""
        if self.lib.MxReflashFile(_path(path), 0) != 0:
            raise TransferFailed(operation="reflash")

    def send_configuration(self, path):
        """Sends a configuration file; returns the device's 16-bit answer."""
        result = c_uint16()
        if self.lib.MxReconfigureFile(_path(path), byref(result)) != 0:
            raise TransferFailed(operation="send configuration")
        return result.value

    def read_configuration(self, path):
        """Reads the device's configuration into a new file."""
        check(self.lib.MxConfigFileData(_path(path)), "read configuration")

    def update_firmware(self, path, log, progress=None, logger=False, timeout=600):
        """Runs a firmware update job (gateway, or logger with logger=True) and
        returns when its worker has ended, restart steps included; `progress`
        is called with the percent, on the library's worker thread.
        KeyboardInterrupt stops the job and is raised again once it ended.
        TimeoutError when the job has not ended after `timeout` seconds.
        Returns True when the device took the whole image (progress 100)."""
        values = []

        def on_progress(percent):
            values.append(percent)
            if progress is not None:
                progress(percent)

        progress_callback = _library.ProgressCallback(on_progress)
        self._callbacks[:] = [progress_callback]
        self.lib.ReflashStatusCallBack(progress_callback)
        begin = self.lib.UpdateLoggerFirmware if logger else self.lib.UpdateFirmware
        check(begin(_path(path), _path(log)), "start update")
        try:
            self._wait_for_job_end(timeout)
        except KeyboardInterrupt:
            self.lib.StopFirmwareUpdate()
            self._wait_for_job_end(timeout)
            raise
        return bool(values) and values[-1] == 100

    def _wait_for_job_end(self, timeout):
        """Waits until no update job is held. A start is refused with 1 while a
        job is held; once none is, a start with an image that does not exist
        is refused with 3, and nothing is opened or started."""
        missing = os.path.join(tempfile.mkdtemp(prefix="korvane-"), "no-image")
        os.rmdir(os.path.dirname(missing))
        probe = (_path(missing), _path(missing + ".log"))
        deadline = time.monotonic() + timeout
        while True:
            result = self.lib.UpdateFirmware(*probe)
            if result != JOB_HELD:
                if result != IMAGE_UNREADABLE:
                    raise KorvaneError(result, operation="wait for update")
                return
            if time.monotonic() >= deadline:
                raise TimeoutError("the update job did not end in time")
            time.sleep(0.02)

    # ---- CAN ----
    def can_open(self, parameter1=500000, parameter2=0, parameter3=0, parameter4=0):
        check(self.lib.InitBus(parameter1, parameter2, parameter3, parameter4), "open CAN bus")

    def can_close(self):
        check(self.lib.DeInitBus(), "close CAN bus")

    def can_send(self, data, selector=0, attributes=0):
        """Sends one message; returns the record as the library left it."""
        data = bytes(data)
        if len(data) > 64:
            raise ValueError("a CAN message has at most 64 data bytes")
        message = _library.CanMessage(selector=selector, attributes=attributes, length=len(data))
        ctypes.memmove(message.data, data, len(data))
        check(self.lib.CANTx(byref(message)), "send CAN message")
        return message

    def can_receive(self, wait_ms, selector=0):
        """One received message record (all 64 data bytes as the library
        filled them), or None when none came in time. A device that reports
        two or more messages waiting delivers none of them in that answer
        (the library leaves the record empty and the count unwritten): None
        as well, and the next call asks again."""
        message = _library.CanMessage(selector=selector, waitTime=wait_ms)
        count = c_uint16(0)
        status = self.lib.CANRx(byref(count), byref(message))
        if status == 6:
            return None
        check(status, "receive CAN message")
        return message if count.value == 1 else None

    # ---- gateway (Zent family) ----
    @property
    def gateway_firmware_version(self):
        text = (c_char * 14)()
        check(self.lib.GetFirmwareVersion(text), "gateway firmware version")
        return text.value.decode("latin-1")
