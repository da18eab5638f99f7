# SPDX-License-Identifier: MIT
"""korvane: Korvane CAN-bus loggers and gateways from Python."""

from .device import Device, FirmwareVersion, LogInfo
from .library import CanMessage, DeviceList, DeviceListEntry, find_library, load
from .status import (ChecksumMismatch, DeviceStatus, ImageUnreadable, JobHeld, KorvaneError,
                     LogUnwritable, NoAnswer, NoDevice, NoProgressCallback, OutputFileFailed,
                     PathMissing, Refused, TransferFailed, meaning)

__all__ = [
    "Device", "FirmwareVersion", "LogInfo", "CanMessage", "DeviceList", "DeviceListEntry",
    "find_library", "load", "KorvaneError", "JobHeld", "PathMissing", "ImageUnreadable",
    "LogUnwritable", "NoProgressCallback", "NoAnswer", "NoDevice", "ChecksumMismatch",
    "OutputFileFailed", "DeviceStatus", "Refused", "TransferFailed", "meaning",
]
