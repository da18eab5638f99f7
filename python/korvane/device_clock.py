# SPDX-License-Identifier: MIT
"""Message times: the device stamps each message with its own 32-bit
millisecond counter; python-can wants seconds since the epoch."""

import time

_WRAP = 1 << 32


class DeviceClock:
    """Turns device milliseconds into epoch seconds. The offset between the
    two clocks is learnt from the first time value seen (host time then,
    minus the device's time) and kept; the counter's wrap (every 49.7 days)
    is followed, so times keep rising across it."""

    def __init__(self, host_time=time.time):
        self._host_time = host_time
        self._offset = None
        self._last = None
        self._laps = 0

    def milliseconds(self, raw):
        """The device time `raw` with the wraps seen so far added."""
        raw &= _WRAP - 1
        laps = self._laps
        if self._last is not None:
            if self._last - raw > _WRAP // 2:  # the counter went round
                laps = self._laps = self._laps + 1
                self._last = raw
            elif raw - self._last > _WRAP // 2:  # a time from before the last wrap
                laps -= 1
            else:
                self._last = max(self._last, raw)
        else:
            self._last = raw
        return raw + laps * _WRAP

    def seconds(self, raw):
        """The device time `raw` (milliseconds) in seconds since the epoch."""
        extended = self.milliseconds(raw)
        if self._offset is None:
            self._offset = self._host_time() - extended / 1000.0
        return self._offset + extended / 1000.0
