# SPDX-License-Identifier: MIT
"""The extension's device selection through the binding."""

import korvane
from korvane import library


def test_select_device_decides_what_a_scan_opens(sim_library):
    lib = korvane.load(sim_library)
    lib.CloseDevice(0)
    try:
        library.select_device(lib, "no-such-serial")
        assert lib.DeviceIsReady() == 0
        library.select_device(lib, "sim1")
        assert lib.DeviceIsReady() != 0
    finally:
        lib.CloseDevice(0)
        library.select_device(lib, None)
    assert lib.DeviceIsReady() != 0
    lib.CloseDevice(0)
