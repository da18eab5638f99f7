# SPDX-License-Identifier: MIT
"""python-can's command-line tools on the korvane interface: can.logger
writes each log format, can.LogReader reads it back, can.player replays it
onto the bus. The simulated logger returns what it sends, and a second
handle on the device sends messages that the bus reports as received ones,
so a log holds both directions."""

import json
import os
import pathlib
import subprocess
import sys
import time

import can
import pytest
from can.util import channel2int

DRIVER = pathlib.Path(__file__).with_name("can_tool_driver.py")
SELECTOR = 3

# What each format keeps besides identifier, data and time.
FORMATS = [
    pytest.param("asc", {"direction", "channel"}, 1e-3, id="asc"),
    pytest.param("blf", {"direction", "channel"}, 1e-3, id="blf"),  # start time in ms
    pytest.param("csv", set(), 1e-6, id="csv"),
    pytest.param("log", {"direction", "channel"}, 1e-6, id="log"),
    pytest.param("db", set(), 1e-6, id="db"),
]


def drive(mode, out, *arguments):
    environment = dict(os.environ, KORVANE_SIM="logger")
    environment.pop("KORVANE_SIM_CLOCK", None)  # timestamps follow the real clock
    subprocess.run([sys.executable, str(DRIVER), mode, str(out), "--", *arguments], env=environment,
                   check=True, timeout=120, capture_output=True)
    return json.loads(out.read_text())


def read_log(path):
    with can.LogReader(str(path), relative_timestamp=False) as reader:
        return [message for message in reader if not message.is_error_frame]


@pytest.mark.parametrize("suffix, kept, precision", FORMATS)
def test_logger_then_player(tmp_path, suffix, kept, precision):
    log = tmp_path / f"bus.{suffix}"
    began = time.time()
    returned = drive("logger", tmp_path / "returned.json", "-i", "korvane", "-c", f"korvane{SELECTOR}",
                     "-f", str(log), "--receive-own-messages=True")
    ended = time.time()
    directions = [m["is_rx"] for m in returned]
    assert directions.count(False) == 4 and directions.count(True) == 3, "own and other messages both came back"
    assert all(m["channel"] == f"korvane{SELECTOR}" for m in returned)
    assert all(began <= m["timestamp"] <= ended for m in returned), "timestamps are host time since the epoch"

    logged = read_log(log)
    assert [(m.arbitration_id, m.is_extended_id, bytes(m.data).hex()) for m in logged] == \
           [(m["arbitration_id"], m["is_extended_id"], m["data"]) for m in returned]
    for message, original in zip(logged, returned):
        assert message.timestamp == pytest.approx(original["timestamp"], abs=precision)
        if "direction" in kept:
            assert message.is_rx == original["is_rx"]
        if "channel" in kept:
            assert channel2int(message.channel) == SELECTOR

    sent = drive("player", tmp_path / "sent.json", "-i", "korvane", "-c", f"korvane{SELECTOR}", str(log))
    assert [(m["arbitration_id"], m["data"]) for m in sent] == [(m.arbitration_id, bytes(m.data).hex())
                                                                 for m in logged]
    # (The player reads .asc times relative to the log's start.)
    assert [m["timestamp"] - sent[0]["timestamp"] for m in sent] == \
           pytest.approx([m.timestamp - logged[0].timestamp for m in logged], abs=1e-6)
    # The player keeps the log's pace: the replay lasts at least as long as the log.
    assert sent[-1]["asked_at"] - sent[0]["asked_at"] >= logged[-1].timestamp - logged[0].timestamp - 0.002
