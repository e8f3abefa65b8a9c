#!/usr/bin/python3
"""Stands in for the desktop's screen saver on the test's session bus: the freedesktop inhibition
interface (bus name and interface org.freedesktop.ScreenSaver, object /org/freedesktop/ScreenSaver),
writing down every Inhibit and UnInhibit it answers.

Run as a child process by ScreenSaver below. It prints "ready" once it owns the bus name and reads
commands from its standard input, one a line, answering each with one line:
  calls             -> a JSON list of the calls so far: "Inhibit <application>", each followed by the
                       "cookie <n>" it was given, and "UnInhibit <cookie>"
It ends when its standard input closes, so it never outlives the test that started it.
"""

import json
import os
import sys
import time

import bus_stand_in

BUS_NAME = "org.freedesktop.ScreenSaver"
OBJECT_PATH = "/org/freedesktop/ScreenSaver"
INTERFACE = "org.freedesktop.ScreenSaver"

INTROSPECTION = f"""
<node>
  <interface name="{INTERFACE}">
    <method name="Inhibit">
      <arg type="s" name="application_name" direction="in"/>
      <arg type="s" name="reason_for_inhibit" direction="in"/>
      <arg type="u" name="cookie" direction="out"/>
    </method>
    <method name="UnInhibit">
      <arg type="u" name="cookie" direction="in"/>
    </method>
  </interface>
</node>
"""


def serve():
    """The screen saver itself: runs until standard input closes."""
    Gio, GLib = bus_stand_in.gi_modules()
    calls = []
    cookies = [1000]

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        if method == "Inhibit":
            application, _reason = parameters.unpack()
            cookies[0] += 1
            calls.extend([f"Inhibit {application}", f"cookie {cookies[0]}"])
            invocation.return_value(GLib.Variant("(u)", (cookies[0],)))
            return
        (cookie,) = parameters.unpack()
        calls.append(f"UnInhibit {cookie}")
        invocation.return_value(None)

    def register(bus):
        node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
        bus.register_object(OBJECT_PATH, node.interfaces[0], on_call, None, None)

    def command(line):
        return json.dumps(calls) if line == "calls" else f"error: unknown command {line!r}"

    return bus_stand_in.serve(BUS_NAME, register, command)


class ScreenSaver:
    """The stand-in screen saver as the test sees it."""

    def __init__(self):
        self._stand_in = bus_stand_in.StandIn([sys.executable, os.path.abspath(__file__)], "stand-in screen saver")

    def calls(self):
        return json.loads(self._stand_in.ask("calls"))

    def wait_for_calls(self, count, timeout):
        """The calls once there are at least `count`, or what there is after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        calls = self.calls()
        while len(calls) < count and time.monotonic() < deadline:
            time.sleep(0.05)
            calls = self.calls()
        return calls

    def stop(self):
        self._stand_in.stop()


if __name__ == "__main__":
    sys.exit(serve())
