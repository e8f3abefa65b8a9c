#!/usr/bin/python3
"""Stands in for the desktop's portal on the test's session bus (bus name org.freedesktop.portal.Desktop,
object /org/freedesktop/portal/desktop): its settings interface (org.freedesktop.portal.Settings)
serving the appearance keys "color-scheme" and "contrast" of "org.freedesktop.appearance", switched as
a person switches the desktop's theme; and, only while a test offers it, its file chooser
(org.freedesktop.portal.FileChooser), whose SaveFile a person answers at once by choosing the
suggested name in a given folder. One process serves both, as the portal's name has one owner.

Run as a child process by DesktopSettings below. It prints "ready" once it owns the bus name and
reads commands from its standard input, one a line, answering each with one line:
  set KEY VALUE     stores the value (a D-Bus uint32) and emits SettingChanged -> "ok"
  reads             -> "reads N": how many Read/ReadOne/ReadAll calls it has answered
  chooser FOLDER    offers the file chooser, choosing in FOLDER -> "ok"
  chooser off       withdraws the file chooser -> "ok"
  saves             -> "saves N WINDOW": SaveFile calls so far, and the last one's parent window
It ends when its standard input closes, so it never outlives the test that started it.
"""

import os
import sys
import urllib.parse

import bus_stand_in

APPEARANCE = "org.freedesktop.appearance"
BUS_NAME = "org.freedesktop.portal.Desktop"
OBJECT_PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"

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


CHOOSER_INTERFACE = "org.freedesktop.portal.FileChooser"
REQUEST_INTERFACE = "org.freedesktop.portal.Request"
REQUEST_PREFIX = "/org/freedesktop/portal/desktop/request/"

CHOOSER_INTROSPECTION = f"""
<node>
  <interface name="{CHOOSER_INTERFACE}">
    <method name="SaveFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{{sv}}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""


def serve(initial):
    """The portal itself: runs until standard input closes."""
    Gio, GLib = bus_stand_in.gi_modules()

    values = dict(initial)
    reads = [0]
    registered = {}
    chooser = {"folder": None, "id": None, "saves": 0, "window": ""}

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

    def on_save_file(connection, sender, path, interface, method, parameters, invocation):
        parent_window, _title, options = parameters.unpack()
        chooser["saves"] += 1
        chooser["window"] = parent_window
        handle = REQUEST_PREFIX + sender[1:].replace(".", "_") + "/" + options.get("handle_token", "np")
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        chosen = os.path.join(chooser["folder"], options.get("current_name", "file"))
        uri = "file://" + urllib.parse.quote(chosen)

        # After the handle, as a person's choice comes.
        def respond():
            connection.emit_signal(None, handle, REQUEST_INTERFACE, "Response",
                                   GLib.Variant("(ua{sv})", (0, {"uris": GLib.Variant("as", [uri])})))
            return False
        GLib.idle_add(respond)

    def on_chooser_property(connection, sender, path, interface, name):
        return GLib.Variant("u", 4) if name == "version" else None

    def offer_chooser(folder):
        chooser["folder"] = folder
        if chooser["id"] is None:
            node = Gio.DBusNodeInfo.new_for_xml(CHOOSER_INTROSPECTION)
            chooser["id"] = registered["bus"].register_object(OBJECT_PATH, node.interfaces[0], on_save_file,
                                                              on_chooser_property, None)

    def withdraw_chooser():
        if chooser["id"] is not None:
            registered["bus"].unregister_object(chooser["id"])
            chooser["id"] = None

    def register(bus):
        node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
        bus.register_object(OBJECT_PATH, node.interfaces[0], on_call, on_get_property, None)
        registered["bus"] = bus

    def command(line):
        words = line.split()
        if len(words) == 3 and words[0] == "set":
            _, key, number = words
            values[key] = int(number)
            bus = registered["bus"]
            bus.emit_signal(None, OBJECT_PATH, INTERFACE, "SettingChanged",
                            GLib.Variant("(ssv)", (APPEARANCE, key, GLib.Variant("u", int(number)))))
            bus.flush_sync(None)
            return "ok"
        if words == ["reads"]:
            return f"reads {reads[0]}"
        if words == ["chooser", "off"]:
            withdraw_chooser()
            return "ok"
        if len(words) >= 2 and words[0] == "chooser":
            offer_chooser(line.split(None, 1)[1])
            return "ok"
        if words == ["saves"]:
            return f"saves {chooser['saves']} {chooser['window'] or '-'}"
        return f"error: unknown command {line!r}"

    return bus_stand_in.serve(BUS_NAME, register, command)


class DesktopSettings:
    """The stand-in portal as the test sees it: started before the application, so the
    application's first read is answered, and switched from the test."""

    def __init__(self, theme="light"):
        argv = [sys.executable, os.path.abspath(__file__)]
        argv += [f"{k}={v}" for k, v in THEMES[theme].items()]
        self.values = dict(THEMES[theme])
        self.theme = theme
        self._stand_in = bus_stand_in.StandIn(argv, "stand-in settings portal")

    def set(self, key, value):
        self._stand_in.ask(f"set {key} {int(value)}")
        self.values[key] = int(value)

    def switch(self, theme):
        """Switches to one of THEMES, changing only the keys that differ, as a desktop does."""
        for key, value in THEMES[theme].items():
            if self.values.get(key) != value:
                self.set(key, value)
        self.theme = theme

    def reads(self):
        return int(self._stand_in.ask("reads").split()[1])

    def offer_file_chooser(self, folder):
        """From now on a save asks the file chooser, which chooses the suggested name in `folder`."""
        self._stand_in.ask(f"chooser {folder}")

    def withdraw_file_chooser(self):
        self._stand_in.ask("chooser off")

    def saves(self):
        """(SaveFile calls so far, the last one's parent window or "-")."""
        _, count, window = self._stand_in.ask("saves").split()
        return int(count), window

    def stop(self):
        self._stand_in.stop()


def main(argv):
    initial = {k: int(v) for k, v in (a.split("=", 1) for a in argv)}
    return serve(initial)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
