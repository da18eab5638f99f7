# SPDX-License-Identifier: MIT
"""Telling the bus's own messages from others when they come back.

The logger returns each message it sent on the bus as a received message,
with the same selector, attributes, length, identifier and data, stamped
with the time the device reported when it took the message. Nothing else
marks it as the device's own, so a message counts as an echo only when all
of those match a message this bus sent and that has not come back yet: a
message from another node with the same identifier and data, at another
millisecond, stays a received one."""

import collections
import threading

# Sent messages remembered; a device that does not return them pushes the
# oldest out.
_REMEMBERED = 256


def _key(record):
    length = min(record.length, 64)
    return (record.selector, record.attributes, length, record.identifier, record.time,
            bytes(record.data[:length]))


class EchoTracker:
    def __init__(self):
        self._sent = collections.deque(maxlen=_REMEMBERED)
        self._lock = threading.Lock()

    def sent(self, record):
        """Remembers a sent record as the library left it (time holding the
        device's answer)."""
        with self._lock:
            self._sent.append(_key(record))

    def is_echo(self, record):
        """True, and forgets the match, when `record` is a sent one coming
        back."""
        key = _key(record)
        with self._lock:
            try:
                self._sent.remove(key)
            except ValueError:
                return False
            return True
