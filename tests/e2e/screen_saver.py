#!/usr/bin/python3
"""Stands in for the desktop's screen saver on the test's session bus: the freedesktop inhibition
interface (bus name and interface org.freedesktop.ScreenSaver, object /org/freedesktop/ScreenSaver),
writing down every Inhibit and UnInhibit it answers.

Run as a child process by ScreenSaver below. It prints "ready" once it owns the bus name and reads
commands from its standard input, one a line, answering each with one line:
  calls             -> a JSON list of the calls so far: ["Inhibit <application>", "UnInhibit <cookie>", ...]
                       where an Inhibit's cookie is given back as "cookie <n>" right after it
It ends when its standard input closes, so it never outlives the test that started it.
"""

import json
import os
import subprocess
import sys
import threading
import time

BUS_NAME = "org.freedesktop.ScreenSaver"
OBJECT_PATH = "/org/freedesktop/ScreenSaver"
INTERFACE = "org.freedesktop.ScreenSaver"
READY_S = 10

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
    """The screen saver itself: runs a GLib main loop until standard input closes."""
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib

    calls = []
    cookies = [1000]
    acquired = [False]
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        if method == "Inhibit":
            application, _reason = parameters.unpack()
            cookies[0] += 1
            calls.append(f"Inhibit {application}")
            calls.append(f"cookie {cookies[0]}")
            invocation.return_value(GLib.Variant("(u)", (cookies[0],)))
            return
        (cookie,) = parameters.unpack()
        calls.append(f"UnInhibit {cookie}")
        invocation.return_value(None)

    bus.register_object(OBJECT_PATH, node.interfaces[0], on_call, None, None)

    def on_input(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        print(json.dumps(calls) if words == ["calls"] else f"error: unknown command {line.strip()!r}", flush=True)
        return True

    def on_acquired(connection, name):
        acquired[0] = True
        print("ready", flush=True)
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                          GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)

    def on_lost(connection, name):
        if not acquired[0]:
            print(f"error: could not own {name}", flush=True)
        acquired[0] = False
        loop.quit()

    flags = (Gio.BusNameOwnerFlags.DO_NOT_QUEUE | Gio.BusNameOwnerFlags.REPLACE
             | Gio.BusNameOwnerFlags.ALLOW_REPLACEMENT)
    owner = Gio.bus_own_name_on_connection(bus, BUS_NAME, flags, on_acquired, on_lost)
    loop.run()
    if acquired[0]:
        Gio.bus_unown_name(owner)
    return 0


class ScreenSaver:
    """The stand-in screen saver as the test sees it."""

    def __init__(self):
        self.process = subprocess.Popen([sys.executable, os.path.abspath(__file__)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, start_new_session=True)
        self._lock = threading.Lock()
        answer = self._answer(READY_S)
        if answer != "ready":
            self.stop()
            raise RuntimeError(f"the stand-in screen saver did not start: {answer!r}")

    def _answer(self, timeout):
        result = []
        reader = threading.Thread(target=lambda: result.append(self.process.stdout.readline()), daemon=True)
        reader.start()
        reader.join(timeout)
        return result[0].strip() if result else None

    def calls(self):
        with self._lock:
            if self.process.poll() is not None:
                raise RuntimeError("the stand-in screen saver has ended")
            self.process.stdin.write("calls\n")
            self.process.stdin.flush()
            answer = self._answer(5)
        if answer is None or answer.startswith("error"):
            raise RuntimeError(f"the stand-in screen saver answered {answer!r}")
        return json.loads(answer)

    def wait_for_calls(self, count, timeout):
        """The calls once there are at least `count` entries, or what there is after `timeout`."""
        deadline = time.monotonic() + timeout
        calls = self.calls()
        while len(calls) < count and time.monotonic() < deadline:
            time.sleep(0.05)
            calls = self.calls()
        return calls

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)


if __name__ == "__main__":
    sys.exit(serve())
