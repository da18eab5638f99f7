# SPDX-License-Identifier: MIT
import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
HEADER = ROOT / "include" / "korvane.h"


@pytest.fixture(scope="session")
def sim_library():
    path = os.environ.get("KORVANE_LIBRARY")
    if not path:
        pytest.fail("KORVANE_LIBRARY must name libkorvane-sim.so for these tests")
    return path


@pytest.fixture
def device(sim_library):
    # Each test gets the library freshly opened into the same process state:
    # close what an earlier test left open.
    import korvane
    dev = korvane.Device(sim_library)
    dev.close()
    with dev:
        yield dev


@pytest.fixture
def spied(sim_library):
    """The simulated library with some functions recorded: spied(names)
    gives (library, calls), calls a list of (name, arguments) appended while
    the library lock is held, so its order is the order of the calls."""
    from korvane import library

    def make(names):
        lib = library.load(sim_library)
        calls = []
        for name in names:
            raw = getattr(lib.handle, name)

            def recorded(*arguments, _name=name, _raw=raw):
                calls.append((_name, arguments))
                return _raw(*arguments)

            setattr(lib, name, library.SerializedFunction(recorded))
        return lib, calls

    return make


class FakeCanLibrary:
    """The library functions a bus uses, answering from Python: CANRx
    hands out `answers` one by one, each (status, count or None for "not
    written", a record filler), then status 6."""

    def __init__(self, answers=()):
        self.answers = list(answers)
        self.receive_calls = 0

    def DeviceIsReady(self):
        return 4

    def InitBus(self, *parameters):
        return 0

    def DeInitBus(self):
        return 0

    def CloseDevice(self, reserved):
        pass

    def CANTx(self, message):
        return 0

    def CANRx(self, count, message):
        self.receive_calls += 1
        if not self.answers:
            return 6
        status, value, fill = self.answers.pop(0)
        if value is not None:
            count._obj.value = value
        if fill is not None:
            fill(message._obj)
        return status


@pytest.fixture
def fake_can_library():
    return FakeCanLibrary
