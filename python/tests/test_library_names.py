# SPDX-License-Identifier: MIT
"""The names the binding loads the library by: the run-time names first
(a system with only the runtime package holds just those)."""

import pytest

from korvane import library


@pytest.mark.parametrize("platform, simulated, names", [
    pytest.param("linux", False, ["libkorvane.so.0", "libkorvane.so"], id="linux"),
    pytest.param("linux", True, ["libkorvane-sim.so.0", "libkorvane-sim.so"], id="linux-sim"),
    pytest.param("darwin", False, ["libkorvane.0.dylib", "libkorvane.dylib"], id="macos"),
    pytest.param("win32", False, ["korvane.dll"], id="windows"),
    pytest.param("win32", True, ["korvane-sim.dll"], id="windows-sim"),
])
def test_names_per_platform(monkeypatch, platform, simulated, names):
    monkeypatch.setattr(library.sys, "platform", platform)
    assert library.library_names(simulated) == names


def test_korvane_library_alone_is_tried_when_set(monkeypatch):
    monkeypatch.setenv("KORVANE_LIBRARY", "/opt/korvane/libkorvane-sim.so.0")
    assert library.library_candidates() == ["/opt/korvane/libkorvane-sim.so.0"]


def test_korvane_sim_chooses_the_simulated_library(monkeypatch):
    monkeypatch.delenv("KORVANE_LIBRARY")
    monkeypatch.setattr(library.sys, "platform", "linux")
    monkeypatch.setenv("KORVANE_SIM", "logger")
    assert library.library_candidates()[-2:] == ["libkorvane-sim.so.0", "libkorvane-sim.so"]
    monkeypatch.delenv("KORVANE_SIM")
    assert library.library_candidates()[-2:] == ["libkorvane.so.0", "libkorvane.so"]


def test_load_reports_every_name_it_tried(monkeypatch, tmp_path):
    monkeypatch.delenv("KORVANE_LIBRARY")
    monkeypatch.setattr(library, "library_names", lambda simulated: [str(tmp_path / "a.so"), str(tmp_path / "b.so")])
    with pytest.raises(OSError, match="a.so.*b.so"):
        library.load()
