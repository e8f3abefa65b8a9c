#!/usr/bin/python3
"""Stands in for the desktop's settings portal on the test's session bus: the freedesktop settings
portal (bus name org.freedesktop.portal.Desktop, object /org/freedesktop/portal/desktop, interface
org.freedesktop.portal.Settings) serving the appearance keys "color-scheme" and "contrast" of
"org.freedesktop.appearance", switched as a person switches the desktop's theme.

Run as a child process by DesktopSettings below. It prints "ready" once it owns the bus name and
reads commands from its standard input, one a line, answering each with one line:
  set KEY VALUE     stores the value (a D-Bus uint32) and emits SettingChanged -> "ok"
  reads             -> "reads N": how many Read/ReadOne/ReadAll calls it has answered
It ends when its standard input closes, so it never outlives the test that started it.
"""

import os
import subprocess
import sys
import threading

APPEARANCE = "org.freedesktop.appearance"
BUS_NAME = "org.freedesktop.portal.Desktop"
OBJECT_PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"
READY_S = 10

# color-scheme: 0 no preference, 1 prefers dark, 2 prefers light; contrast: 0 normal, 1 high.
THEMES = {
    "light": {"color-scheme": 2, "contrast": 0},
    "dark": {"color-scheme": 1, "contrast": 0},
    "lightHighContrast": {"color-scheme": 2, "contrast": 1},
    "darkHighContrast": {"color-scheme": 1, "contrast": 1},
}

INTROSPECTION = f"""
<node>
  <interface name="{INTERFACE}">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{{sa{{sv}}}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""


def serve(initial):
    """The portal itself: runs a GLib main loop until standard input closes."""
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib

    values = dict(initial)
    reads = [0]
    acquired = [False]
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)

    def not_found(invocation):
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        reads[0] += 1
        if method == "ReadAll":
            (namespaces,) = parameters.unpack()
            # An empty list or a pattern ending in "*" that covers the namespace asks for it.
            wanted = not namespaces or any(n == APPEARANCE or (n.endswith("*") and APPEARANCE.startswith(n[:-1]))
                                           for n in namespaces)
            found = {APPEARANCE: {k: GLib.Variant("u", v) for k, v in values.items()}} if wanted else {}
            invocation.return_value(GLib.Variant("(a{sa{sv}})", (found,)))
            return
        namespace, key = parameters.unpack()
        if namespace != APPEARANCE or key not in values:
            not_found(invocation)
            return
        value = GLib.Variant("u", values[key])
        if method == "Read":
            # Read has always answered one variant deeper than the key's own type.
            value = GLib.Variant("v", value)
        invocation.return_value(GLib.Variant("(v)", (value,)))

    def on_get_property(connection, sender, path, interface, name):
        return GLib.Variant("u", 2) if name == "version" else None

    bus.register_object(OBJECT_PATH, node.interfaces[0], on_call, on_get_property, None)

    def command(line):
        words = line.split()
        if len(words) == 3 and words[0] == "set":
            _, key, number = words
            values[key] = int(number)
            bus.emit_signal(None, OBJECT_PATH, INTERFACE, "SettingChanged",
                            GLib.Variant("(ssv)", (APPEARANCE, key, GLib.Variant("u", int(number)))))
            bus.flush_sync(None)
            return "ok"
        if words == ["reads"]:
            return f"reads {reads[0]}"
        return f"error: unknown command {line!r}"

    def on_input(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        print(command(line.strip()), flush=True)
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

    # Takes the name over from a stand-in of an earlier test that is still ending; a name held by
    # anything that does not give it up is an error, not a wait.
    flags = (Gio.BusNameOwnerFlags.DO_NOT_QUEUE | Gio.BusNameOwnerFlags.REPLACE
             | Gio.BusNameOwnerFlags.ALLOW_REPLACEMENT)
    owner = Gio.bus_own_name_on_connection(bus, BUS_NAME, flags, on_acquired, on_lost)
    loop.run()
    if acquired[0]:
        Gio.bus_unown_name(owner)
    return 0


class DesktopSettings:
    """The stand-in portal as the test sees it: started before the application, so the
    application's first read is answered, and switched from the test."""

    def __init__(self, theme="light"):
        argv = [sys.executable, os.path.abspath(__file__)]
        argv += [f"{k}={v}" for k, v in THEMES[theme].items()]
        self.values = dict(THEMES[theme])
        self.theme = theme
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        start_new_session=True)
        self._lock = threading.Lock()
        answer = self._answer(READY_S)
        if answer != "ready":
            self.stop()
            raise RuntimeError(f"the stand-in settings portal did not start: {answer!r}")

    def _answer(self, timeout):
        result = []
        reader = threading.Thread(target=lambda: result.append(self.process.stdout.readline()), daemon=True)
        reader.start()
        reader.join(timeout)
        if not result:
            return None
        return result[0].strip()

    def _ask(self, line):
        with self._lock:
            if self.process.poll() is not None:
                raise RuntimeError("the stand-in settings portal has ended")
            self.process.stdin.write(line + "\n")
            self.process.stdin.flush()
            answer = self._answer(5)
        if answer is None or answer.startswith("error"):
            raise RuntimeError(f"the stand-in settings portal answered {answer!r} to {line!r}")
        return answer

    def set(self, key, value):
        self._ask(f"set {key} {int(value)}")
        self.values[key] = int(value)

    def switch(self, theme):
        """Switches to one of THEMES, changing only the keys that differ, as a desktop does."""
        for key, value in THEMES[theme].items():
            if self.values.get(key) != value:
                self.set(key, value)
        self.theme = theme

    def reads(self):
        return int(self._ask("reads").split()[1])

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)


def main(argv):
    initial = {k: int(v) for k, v in (a.split("=", 1) for a in argv)}
    return serve(initial)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
