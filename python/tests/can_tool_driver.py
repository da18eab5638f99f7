# SPDX-License-Identifier: MIT
"""Runs python-can's can.logger or can.player in this process, on the
korvane interface, and writes what went through the bus to a JSON file.

  can_tool_driver.py logger OUT.json -- LOGGER-ARGUMENTS
      Once the logger's bus is open, sends OWN messages on that bus and
      OTHER messages through a second handle on the device (so the bus
      cannot know them: they come back as received ones), waits until the
      logger's bus has returned all of them, then stops the logger as Ctrl+C
      does. OUT.json: the messages the bus returned to the logger.
  can_tool_driver.py player OUT.json -- PLAYER-ARGUMENTS
      OUT.json: the messages the player handed to the bus's send(), with
      the host time of each send.
"""

import _thread
import json
import sys
import threading
import time

import can
import can.logger
import can.player

import korvane
import korvane.can

OWN = [bytes([0x10 + n, n, 0xA5]) for n in range(4)]
OTHER = [bytes([0x20 + n]) * (n + 1) for n in range(3)]
SELECTOR = 3


def as_record(message, **extra):
    return dict(timestamp=message.timestamp, arbitration_id=message.arbitration_id,
                is_extended_id=message.is_extended_id, data=bytes(message.data).hex(),
                is_rx=message.is_rx, channel=message.channel, **extra)


def open_bus(deadline_s=10):
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        buses = list(korvane.can._open_buses.values())
        if buses:
            return buses[0]
        time.sleep(0.005)
    raise RuntimeError("the logger opened no korvane bus")


def run_logger(out, arguments):
    returned = []
    failure = []

    def traffic():
        try:
            bus = open_bus()
            receive = bus.recv
            entered = threading.Event()

            def counting_recv(timeout=None):
                entered.set()
                message = receive(timeout)
                if message is not None:
                    returned.append(as_record(message))
                return message

            bus.recv = counting_recv
            # A receive begun before the wrapper would return a message
            # uncounted: send only once the logger receives through it.
            if not entered.wait(10):
                raise RuntimeError("the logger does not receive")
            other = korvane.Device()  # the same device, not through the bus
            for n, data in enumerate(OWN):
                bus.send(can.Message(arbitration_id=0x7E0, is_extended_id=False, data=data))
                if n < len(OTHER):
                    other.can_send(OTHER[n], selector=SELECTOR)
                time.sleep(0.01)  # timestamps apart from each other
            end = time.monotonic() + 10
            while len(returned) < len(OWN) + len(OTHER) and time.monotonic() < end:
                time.sleep(0.01)
        except Exception as error:  # reported by the exit status
            failure.append(repr(error))
        finally:
            _thread.interrupt_main()

    threading.Thread(target=traffic, daemon=True).start()
    sys.argv = ["can.logger", *arguments]
    try:
        can.logger.main()
    except KeyboardInterrupt:  # arrived outside the logger's own loop
        pass
    json.dump(returned, open(out, "w"))
    if failure:
        sys.exit("traffic failed: " + failure[0])


def run_player(out, arguments):
    sent = []
    send = korvane.can.KorvaneBus.send

    def recording_send(bus, message, timeout=None):
        # When the player hands the message over: its pace, whatever the
        # send itself then takes (the first one sets the bus up).
        asked_at = time.time()
        send(bus, message, timeout)
        sent.append(as_record(message, asked_at=asked_at))

    korvane.can.KorvaneBus.send = recording_send
    sys.argv = ["can.player", *arguments]
    can.player.main()
    json.dump(sent, open(out, "w"))


if __name__ == "__main__":
    mode, out, separator, *rest = sys.argv[1:]
    assert separator == "--"
    {"logger": run_logger, "player": run_player}[mode](out, rest)
