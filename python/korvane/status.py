# SPDX-License-Identifier: MIT
"""Status codes of the library, one exception class each."""

_MEANINGS = {
    0: "success",
    1: "refused: a firmware update job is running, or the transfer failed",
    2: "a required path is missing or empty",
    3: "the firmware image cannot be opened",
    4: "the reprogramming log cannot be opened",
    5: "no progress callback is registered",
    6: "the device did not answer, or answered wrongly",
    7: "no device is open",
    9: "the device's checksum differs from the data received",
    10: "the output file cannot be opened",
}


def meaning(code):
    """The meaning of a status code in words."""
    return _MEANINGS.get(code, "status reported by the device")


class KorvaneError(Exception):
    """A call of the library that did not succeed; `code` is its status."""

    code = None

    def __init__(self, code=None, operation=""):
        if code is None:
            code = type(self).code
        self.code = code
        self.meaning = meaning(code)
        self.operation = operation
        prefix = operation + ": " if operation else ""
        super().__init__(f"{prefix}{self.meaning} (status {code})")


class Refused(KorvaneError):
    """Status 1: refused, for one of the two reasons below."""
    code = 1


class JobHeld(Refused):
    """A firmware update job is running."""


class TransferFailed(Refused):
    """A file transfer (reflash, configuration) was not acknowledged."""


class PathMissing(KorvaneError):
    code = 2


class ImageUnreadable(KorvaneError):
    code = 3


class LogUnwritable(KorvaneError):
    code = 4


class NoProgressCallback(KorvaneError):
    code = 5


class NoAnswer(KorvaneError):
    code = 6


class NoDevice(KorvaneError):
    code = 7


class ChecksumMismatch(KorvaneError):
    code = 9


class OutputFileFailed(KorvaneError):
    code = 10


class DeviceStatus(KorvaneError):
    """A status byte the device reported, passed through by the library."""


_CLASSES = {cls.code: cls for cls in (JobHeld, PathMissing, ImageUnreadable, LogUnwritable,
                                      NoProgressCallback, NoAnswer, NoDevice, ChecksumMismatch,
                                      OutputFileFailed)}


def error_for(code, operation=""):
    """The exception for a nonzero status code."""
    return _CLASSES.get(code, DeviceStatus)(code, operation)


def check(code, operation=""):
    """Raises the exception of a nonzero status code."""
    if code != 0:
        raise error_for(code, operation)
