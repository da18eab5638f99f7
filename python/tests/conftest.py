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
