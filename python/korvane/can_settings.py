# SPDX-License-Identifier: MIT
"""The python-can interface's settings, typed.

Settings reach the bus as Python values (can.Bus(selector=1)) or as text
(~/.canrc, CAN_CONFIG, the command-line tools' --key=value). python-can
converts only its own keys (bitrate, fd, data_bitrate); each setting of this
interface is converted here, before anything is opened."""

import re

import can

_TRUE = {"1", "true", "yes", "on"}
_FALSE = {"0", "false", "no", "off"}
CHANNEL_PREFIX = "korvane"


class SettingError(can.CanInitializationError, ValueError):
    """A setting of the bus that is not a value it can take."""


def as_int(name, value, maximum):
    """`value` (an int, or text in any base Python writes: 10, 0x0A) as an
    int from 0 to `maximum`."""
    if isinstance(value, bool) or not isinstance(value, (int, str)):
        raise SettingError(f"{name} must be a whole number, not {value!r}")
    if isinstance(value, str):
        try:
            value = int(value.strip(), 0)
        except ValueError:
            raise SettingError(f"{name} must be a whole number, not {value!r}") from None
    if not 0 <= value <= maximum:
        raise SettingError(f"{name} must be from 0 to {maximum}, not {value}")
    return value


def as_bool(name, value):
    """`value` (a bool, 0 or 1, or one of the texts 1/0, true/false, yes/no,
    on/off in any case) as a bool."""
    if isinstance(value, bool):
        return value
    if isinstance(value, int) and value in (0, 1):
        return bool(value)
    if isinstance(value, str):
        text = value.strip().lower()
        if text in _TRUE:
            return True
        if text in _FALSE:
            return False
    raise SettingError(f"{name} must be true or false, not {value!r}")


def channel_name(selector):
    return f"{CHANNEL_PREFIX}{selector}"


def selector_of(channel, selector):
    """The selector that `channel` names ("korvane1", 1 or "1"); with no
    channel, `selector` (default 0). Both given must agree."""
    chosen = None if selector is None else as_int("selector", selector, 0xFF)
    if channel is None or channel == "":
        return 0 if chosen is None else chosen
    wrong = SettingError(f"channel must be {CHANNEL_PREFIX}N or N (N the selector, 0 to 255), not {channel!r}")
    if isinstance(channel, bool) or not isinstance(channel, (int, str)):
        raise wrong
    if isinstance(channel, int):
        named = channel
    else:
        match = re.fullmatch(rf"(?:{CHANNEL_PREFIX})?(\d+)", channel.strip())
        if match is None:
            raise wrong
        named = int(match.group(1))
    if not 0 <= named <= 0xFF:
        raise wrong
    if chosen is not None and chosen != named:
        raise SettingError(f"channel {channel!r} names selector {named}, but selector is {chosen}")
    return named
