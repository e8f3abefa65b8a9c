#!/usr/bin/python3
"""np_ui - drive a desktop (Qt 6 Quick) application as a person would, through AT-SPI.

Each session has its own Xvfb display and, by default, its own D-Bus session bus (dbus-run-session),
its own accessibility bus (at-spi-bus-launcher, activated on that session bus) and its own
XDG_RUNTIME_DIR. With --current-bus (shared_bus=True) it uses the caller's session bus instead, so the
application finds the services running there (a test Secret Service); the application is then found on
the accessibility bus by its pid alone.
Nothing is injected into the application; it only gets QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1,
QT_ACCESSIBILITY=1 and QT_QPA_PLATFORM=xcb in its environment.

CLI (every command prints JSON on stdout, except `tree` without --json):
  np_ui.py launch [--timeout S] [--screen WxHxD] [--env K=V] [--cwd DIR] [--fresh-home] [--current-bus]
                  -- EXE [ARGS...]
  np_ui.py status
  np_ui.py tree [--json] [--max-depth N]
  np_ui.py find     [SELECTOR]          list every match
  np_ui.py click    [SELECTOR] [--mouse|--action]
                    default "auto": Qt app -> mouse click at the element's centre (xdotool) when it is
                    on screen, else its AT-SPI action; other toolkits -> action, else mouse
  np_ui.py action   [SELECTOR] --do NAME   one named AT-SPI action (Increase, Toggle, SetFocus...)
  np_ui.py type     [SELECTOR] --text T [--mode set|append|insert] [--keys]
  np_ui.py key      KEY [KEY...]        xdotool key names, e.g. Return, Escape, ctrl+a
  np_ui.py wait-for [SELECTOR] [--gone] [--timeout S]
  np_ui.py screenshot FILE.png [--frame]
  np_ui.py quit [--timeout S]           WM_DELETE_WINDOW, then SIGTERM, then SIGKILL; then the session
  np_ui.py run STEPS.json|-             a JSON list of steps, e.g. {"do": "click", "name": "Greet"}

SELECTOR (all given parts must hold; strings are exact unless --regex, then re.search):
  NAME (positional) or --name S   accessible name
  --role R        role name as AT-SPI spells it ("push button", "text", "label", "check box"...);
                  aliases: button, entry/textfield, checkbox, radio, combobox, window
  --desc S        accessible description (Qt 6.4 puts a TextField's placeholderText here)
  --content S     content of the Text interface (editable fields; labels in Qt 6.4 give "")
  --any S         name or description or content
  --path P        index path from the application, e.g. 0.3 (see `tree`)
  --index N       the N-th match (0-based) in tree order;  -i: ignore case;  --regex
  --showing / --all-states   only elements with the "showing" state (default for click/type/wait-for)

Sessions: --session NAME (or NP_UI_SESSION), state under $NP_UI_HOME (default /tmp/np_ui)/NAME.
Exit codes: 0 ok, 1 not found / timed out / check failed, 2 usage or session error.

As a library (Debian's /usr/bin/python3, which has python3-gi):
    import np_ui
    s, report = np_ui.Session.launch(["/path/to/app"], name="t1")
    s.type(role="text", desc="Name", text="Ada"); s.click("Greet")
    s.wait_for(role="label", name=r"^Hello, Ada", regex=True); s.screenshot("/tmp/a.png"); s.quit()
One process talks to one accessibility bus, i.e. one launch: libatspi cannot be re-initialised. To
launch more than once from one script (quit and relaunch), use np_ui.step(dict) / np_ui.run_steps(list),
which run every step in its own process, or call the CLI.
"""

import argparse
import ctypes
import json
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import time
import warnings

HOME = os.environ.get("NP_UI_HOME", "/tmp/np_ui")
IMPORT = "/usr/bin/import"      # ImageMagick's; /usr/local/bin/convert on this image is a stand-in
SYSTEM_PYTHON = "/usr/bin/python3"
THIS = os.path.abspath(__file__)

ROLE_ALIASES = {
    "button": "push button", "pushbutton": "push button",
    "entry": "text", "textfield": "text", "field": "text",
    "checkbox": "check box", "radio": "radio button", "radiobutton": "radio button",
    "combobox": "combo box", "combo": "combo box", "window": "frame",
    "spinbox": "spin button", "listitem": "list item", "menuitem": "menu item",
}
# action names tried, in order, for a "click" (Qt uses Press/Toggle/ShowMenu; GTK uses click/activate)
CLICK_ACTIONS = ("Press", "press", "click", "Click", "activate", "Activate", "Toggle", "toggle",
                 "ShowMenu", "jump")


class NpUiError(Exception):
    """Usage or session problem (exit code 2)."""


class NotFound(Exception):
    """Nothing matched, a wait timed out, or a check failed (exit code 1)."""

    def __init__(self, msg, **info):
        super().__init__(msg)
        self.info = info


# --------------------------------------------------------------------------------------------------
# small helpers

def _now():
    return time.monotonic()


def _ms(t0):
    return round((time.monotonic() - t0) * 1000.0, 1)


def _write_json(path, obj):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(obj, f, indent=1)
    os.replace(tmp, path)


def _read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def _proc_stat(pid):
    """(state, session id, start time in clock ticks) of a pid, or None if it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            s = f.read()
    except OSError:
        return None
    rest = s[s.rfind(")") + 2:].split()
    # rest[0] is field 3 (state); session is field 6, starttime field 22
    return rest[0], int(rest[3]), int(rest[19])


def _alive(pid):
    st = _proc_stat(pid) if pid else None
    return bool(st) and st[0] not in ("Z", "X")


def _boot_ticks_now():
    with open("/proc/uptime") as f:
        up = float(f.read().split()[0])
    return up * os.sysconf("SC_CLK_TCK")


def _png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def _tail(path, n=20):
    try:
        with open(path, errors="replace") as f:
            return f.readlines()[-n:]
    except OSError:
        return []


# --------------------------------------------------------------------------------------------------
# the holder: runs inside dbus-run-session, owns Xvfb and the application

def _hold(sdir, screen, cwd, extra_env, argv):
    from gi.repository import Gio, GLib  # noqa: E402  (python3-gi)

    log = lambda *a: print("[np_ui hold]", *a, flush=True)  # noqa: E731
    rt = os.environ["XDG_RUNTIME_DIR"]
    # 1. Xvfb picks a free display itself and writes its number when it accepts connections.
    #    -noreset: an X server regenerates whenever its last client leaves, and the regeneration
    #    closes every connection it has accepted but not yet set up. Short clients come and go here
    #    (at-spi-bus-launcher sets its root window property and disconnects, the registry, xdotool),
    #    so the application's first connection now and then met that moment and it died with
    #    "could not connect to display" (measured: ECONNRESET right after connect, on a loaded
    #    machine about one run of eight walks in three). A reset would also drop that property.
    rfd, wfd = os.pipe()
    xlog = open(os.path.join(sdir, "xvfb.log"), "wb")
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
                            pass_fds=(wfd,), stdin=subprocess.DEVNULL, stdout=xlog, stderr=xlog)
    os.close(wfd)
    buf = b""
    deadline = _now() + 20
    while b"\n" not in buf and _now() < deadline:
        r, _, _ = select.select([rfd], [], [], 0.5)
        if r:
            chunk = os.read(rfd, 64)
            if not chunk:
                break
            buf += chunk
        if xvfb.poll() is not None:
            break
    os.close(rfd)
    if b"\n" not in buf:
        log("Xvfb did not start; see xvfb.log")
        xvfb.kill()
        _write_json(os.path.join(sdir, "exit.json"), {"error": "Xvfb did not start"})
        return 3
    display = ":" + buf.decode().strip()
    os.environ["DISPLAY"] = display
    log("Xvfb", xvfb.pid, "on", display)

    # 2. the accessibility bus: give the bus our DISPLAY/XDG_RUNTIME_DIR for activated services, then
    #    activate org.a11y.Bus BEFORE the app starts. Qt 6.4 does not start it; it connects once the name
    #    appears. With XDG_RUNTIME_DIR private the bus socket is <dir>/xdg-runtime/at-spi/bus_<display>,
    #    not the shared ~/.cache/at-spi/bus that concurrent sessions would fight over.
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "UpdateActivationEnvironment",
                  GLib.Variant("(a{ss})", ({"DISPLAY": display, "XDG_RUNTIME_DIR": rt},)),
                  None, Gio.DBusCallFlags.NONE, 5000, None)
    a11y = bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                         GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 15000, None).unpack()[0]
    # (org.a11y.Status.IsEnabled is left alone: setting it makes at-spi-bus-launcher write
    #  toolkit-accessibility=true into the user's dconf database, ~/.config/dconf/user)
    log("a11y bus", a11y)
    # On a shared bus the launcher, and so the accessibility bus, may come from an earlier session,
    # and that bus starts its registry with the earlier session's DISPLAY. When this session's Xvfb
    # has another number, the registry cannot open its display and exits at once, again and again,
    # and the application never appears on the bus (measured: every time the number changed). So
    # the accessibility bus gets this session's display too.
    try:
        a11y_bus = Gio.DBusConnection.new_for_address_sync(
            a11y, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        a11y_bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "UpdateActivationEnvironment", GLib.Variant("(a{ss})", ({"DISPLAY": display},)),
                           None, Gio.DBusCallFlags.NONE, 5000, None)
        a11y_bus.close_sync(None)
    except GLib.Error as e:
        log("could not give the accessibility bus this display:", e.message)

    # 3. the application
    env = dict(os.environ)
    env.update({"DISPLAY": display, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1",
                "QT_QPA_PLATFORM": "xcb"})
    env.pop("WAYLAND_DISPLAY", None)
    env.update(extra_env)
    alog = open(os.path.join(sdir, "app.log"), "wb")
    t_app = time.time()
    try:
        app = subprocess.Popen(argv, env=env, cwd=cwd or None, stdin=subprocess.DEVNULL, stdout=alog,
                               stderr=subprocess.STDOUT)
    except OSError as e:
        log("cannot start", argv, e)
        _write_json(os.path.join(sdir, "exit.json"), {"error": f"cannot start {argv[0]}: {e}"})
        xvfb.terminate()
        xvfb.wait(5)
        return 4
    state = _read_json(os.path.join(sdir, "leader.json")) or {}
    state.update({"dir": sdir, "display": display, "dbus_address": os.environ["DBUS_SESSION_BUS_ADDRESS"],
                  "a11y_address": a11y, "xdg_runtime_dir": rt, "holder_pid": os.getpid(),
                  "xvfb_pid": xvfb.pid, "app_pid": app.pid, "argv": argv, "screen": screen,
                  "t_app_started": t_app})
    _write_json(os.path.join(sdir, "state.json"), state)
    log("app", app.pid, argv)

    # 4. wait for the app; on SIGTERM/SIGINT end the app (TERM, then KILL after 5 s)
    stop = {"at": None}

    def on_signal(signum, _frame):
        if stop["at"] is None:
            stop["at"] = _now()
            log("signal", signum, "-> SIGTERM to app", app.pid)
            try:
                app.terminate()
            except OSError:
                pass

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    how = "exited"
    while True:
        try:
            rc = app.wait(timeout=0.2)
            break
        except subprocess.TimeoutExpired:
            if stop["at"] is not None and _now() - stop["at"] > 5:
                log("app ignored SIGTERM for 5 s -> SIGKILL")
                app.kill()
                how = "killed"
    _write_json(os.path.join(sdir, "exit.json"), {"returncode": rc, "t_exit": time.time(), "how": how})
    log("app exited", rc)
    xvfb.terminate()
    try:
        xvfb.wait(5)
    except subprocess.TimeoutExpired:
        xvfb.kill()
    return 0


# --------------------------------------------------------------------------------------------------
# AT-SPI access

_ATSPI = None


def _atspi(state):
    """Import and initialise libatspi for this session's bus (once per process)."""
    global _ATSPI
    if _ATSPI is not None:
        if _ATSPI[1] == state["a11y_address"]:
            return _ATSPI[0]
        # measured: Atspi.exit() + Atspi.init() does not reconnect (GLib assertions, the new app is
        # never seen), so one process serves one session's bus; np_ui.step() runs steps in subprocesses
        raise NpUiError("this process already talks to another session's accessibility bus; "
                        "use np_ui.step()/run_steps() or the CLI, which run each step in its own process")
    os.environ["DISPLAY"] = state["display"]
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = state["dbus_address"]
    os.environ["AT_SPI_BUS_ADDRESS"] = state["a11y_address"]   # read by libatspi before anything else
    warnings.simplefilter("ignore", DeprecationWarning)
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    Atspi.init()
    tmo = int(os.environ.get("NP_UI_CALL_TIMEOUT_MS", "3000"))
    Atspi.set_timeout(tmo, max(tmo, 15000))
    _ATSPI = (Atspi, state["a11y_address"])
    return Atspi


class Element:
    """A snapshot of one accessible object plus the live handle."""

    def __init__(self, acc, path, Atspi):
        self.acc = acc
        self.path = path
        self._A = Atspi
        self._cache = {}

    def _get(self, key, fn, default=None):
        if key not in self._cache:
            try:
                self._cache[key] = fn()
            except Exception:  # GLib.Error: object went away, app busy, interface missing
                self._cache[key] = default
        return self._cache[key]

    @property
    def role(self):
        return self._get("role", lambda: self.acc.get_role_name(), "")

    @property
    def name(self):
        return self._get("name", lambda: self.acc.get_name() or "", "")

    @property
    def description(self):
        return self._get("desc", lambda: self.acc.get_description() or "", "")

    @property
    def interfaces(self):
        return self._get("ifs", lambda: list(self.acc.get_interfaces()), [])

    @property
    def states(self):
        A = self._A
        return self._get("states", lambda: sorted(A.StateType(s).value_nick
                                                  for s in self.acc.get_state_set().get_states()), [])

    @property
    def actions(self):
        A = self._A
        if "Action" not in self.interfaces:
            return []
        return self._get("actions", lambda: [A.Action.get_action_name(self.acc, i)
                                             for i in range(A.Action.get_n_actions(self.acc))], [])

    @property
    def text(self):
        """Content of the Text interface, or None when the object has none."""
        A = self._A
        if "Text" not in self.interfaces:
            return None
        # Qt's TextArea reports line breaks as U+2029 (paragraph separator); give them back as "\n"
        return self._get("text", lambda: A.Text.get_text(self.acc, 0, A.Text.get_character_count(self.acc))
                         .replace("\u2029", "\n"))

    @property
    def value(self):
        A = self._A
        if "Value" not in self.interfaces:
            return None
        return self._get("value", lambda: A.Value.get_current_value(self.acc))

    @property
    def extents(self):
        A = self._A
        # Asked whatever the interface list says: libatspi keeps the list an object had when first
        # seen, and Qt lists no Component for an item that was hidden then (a snack bar's text), so
        # once shown it would seem to have no place. An object without one answers an error: None.

        def f():
            e = A.Component.get_extents(self.acc, A.CoordType.SCREEN)
            return [e.x, e.y, e.width, e.height]
        return self._get("extents", f)

    def child_count(self):
        return self._get("nchildren", lambda: self.acc.get_child_count(), 0)

    def children(self):
        out = []
        for i in range(self.child_count()):
            try:
                c = self.acc.get_child_at_index(i)
            except Exception:
                c = None
            if c is not None:
                out.append(Element(c, self.path + [i], self._A))
        return out

    def to_dict(self):
        d = {"path": ".".join(map(str, self.path)), "role": self.role, "name": self.name}
        if self.description:
            d["description"] = self.description
        if self.text is not None:
            d["text"] = self.text
        if self.value is not None:
            d["value"] = self.value
        d["states"] = self.states
        if self.actions:
            d["actions"] = self.actions
        if self.extents:
            d["extents"] = self.extents
        return d

    def line(self):
        parts = [f"[{self.role}]", repr(self.name)]
        if self.description:
            parts.append(f"desc={self.description!r}")
        if self.text is not None:
            parts.append(f"text={self.text!r}")
        if self.value is not None:
            parts.append(f"value={self.value:g}")
        if self.actions:
            parts.append("actions=" + ",".join(self.actions))
        interesting = [s for s in self.states if s not in ("enabled", "sensitive", "visible", "showing")]
        missing = [s for s in ("enabled", "showing") if s not in self.states]
        if interesting:
            parts.append("states=" + ",".join(interesting))
        if missing:
            parts.append("NOT " + ",".join(missing))
        if self.extents:
            x, y, w, h = self.extents
            parts.append(f"@{x},{y} {w}x{h}")
        return " ".join(parts)


def _role_value(name):
    """The AT-SPI role number of a role name ("push button" -> 43)."""
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    for value in range(200):
        try:
            if Atspi.role_get_name(Atspi.Role(value)) == name:
                return value
        except ValueError:
            break
    return None


def _norm_role(r):
    r = r.strip().lower().replace("_", " ").replace("-", " ")
    return ROLE_ALIASES.get(r.replace(" ", ""), ROLE_ALIASES.get(r, r))


class Selector:
    KEYS = ("name", "role", "desc", "content", "any", "path", "index", "regex", "ignore_case", "showing")

    def __init__(self, name=None, role=None, desc=None, content=None, any=None, path=None, index=None,  # noqa: A002
                 regex=False, ignore_case=False, showing=False):
        self.name, self.desc, self.content, self.any = name, desc, content, any
        self.role = _norm_role(role) if role else None
        self.path = [int(p) for p in str(path).split(".") if p != ""] if path not in (None, "") else None
        self.index = index
        self.regex, self.ignore_case, self.showing = regex, ignore_case, showing

    @classmethod
    def from_dict(cls, d):
        return cls(**{k: d[k] for k in cls.KEYS if k in d})

    def describe(self):
        d = {k: getattr(self, k) for k in ("name", "role", "desc", "content", "any", "path", "index")
             if getattr(self, k) is not None}
        if self.regex:
            d["regex"] = True
        if self.showing:
            d["showing"] = True
        return d

    def _m(self, pattern, value):
        if value is None:
            return False
        if self.regex:
            return re.search(pattern, value, re.I if self.ignore_case else 0) is not None
        if self.ignore_case:
            return pattern.casefold() == value.casefold()
        return pattern == value

    def matches(self, el):
        if self.path is not None and el.path != self.path:
            return False
        if self.role is not None and el.role != self.role:
            return False
        if self.name is not None and not self._m(self.name, el.name):
            return False
        if self.desc is not None and not self._m(self.desc, el.description):
            return False
        if self.content is not None and not self._m(self.content, el.text):
            return False
        if self.any is not None and not any(self._m(self.any, v) for v in (el.name, el.description, el.text)):
            return False
        if self.showing and "showing" not in el.states:
            return False
        return True

    def empty(self):
        return all(getattr(self, k) is None for k in ("name", "role", "desc", "content", "any", "path"))


# --------------------------------------------------------------------------------------------------
# X helpers (xdotool, ImageMagick, a WM_DELETE_WINDOW through libX11)

def _as_sel(sel, kw, showing=False):
    """Library convenience: a Selector, a name string, or Selector keyword arguments."""
    if isinstance(sel, Selector):
        return sel
    kw = dict(kw)
    kw.setdefault("showing", showing)
    if isinstance(sel, str):
        kw["name"] = sel
    return Selector(**kw)


def _run(cmd, env, timeout=10, check=True):
    try:
        p = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise NpUiError(f"{' '.join(cmd)} did not finish within {timeout} s") from None
    if check and p.returncode != 0:
        raise NpUiError(f"{' '.join(cmd)} failed ({p.returncode}): {p.stderr.strip() or p.stdout.strip()}")
    return p


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


def _send_wm_delete(display, windows):
    """Ask windows to close as a window manager's close button would (ClientMessage WM_DELETE_WINDOW)."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        return False
    try:
        protocols = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        delete = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        for w in windows:
            ev = _XClientMessageEvent()
            ev.type = 33  # ClientMessage
            ev.send_event = 1
            ev.display = dpy
            ev.window = w
            ev.message_type = protocols
            ev.format = 32
            ev.l[0] = delete
            ev.l[1] = 0  # CurrentTime
            x11.XSendEvent(dpy, w, 0, 0, ctypes.byref(ev))
        x11.XFlush(dpy)
        return True
    finally:
        x11.XCloseDisplay(dpy)


def _keysym_for(ch):
    cp = ord(ch)
    return cp if (0x20 <= cp <= 0x7E or 0xA0 <= cp <= 0xFF) else 0x01000000 | cp


def _bind_cased_chars(display, text):
    """Let xdotool type upper-case non-ASCII letters (measured: it types "Å" as "å").

    For a character missing from the keymap xdotool binds its keysym alone to a spare keycode, and the
    X server then treats that key as alphabetic [lower, upper] and sends the lower case. Binding the
    pair [lower, upper] to a spare keycode first lets xdotool find it and hold Shift for the upper case."""
    pairs = []
    for ch in sorted(set(text)):
        lo, up = ch.lower(), ch.upper()
        if ord(ch) < 128 or lo == up or len(lo) != 1 or len(up) != 1:
            continue
        pairs.append((_keysym_for(lo), _keysym_for(up)))
    if not pairs:
        return 0
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
    x11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    x11.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                           ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        return 0
    try:
        lo_kc, hi_kc, per = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        x11.XDisplayKeycodes(dpy, ctypes.byref(lo_kc), ctypes.byref(hi_kc))
        count = hi_kc.value - lo_kc.value + 1
        syms = x11.XGetKeyboardMapping(dpy, lo_kc.value, count, ctypes.byref(per))
        table = [[syms[k * per.value + i] for i in range(per.value)] for k in range(count)]
        x11.XFree(syms)
        present = {ks for row in table for ks in row}
        free = [lo_kc.value + k for k, row in enumerate(table) if not any(row)]
        bound = 0
        for lo, up in pairs:
            if up in present or not free:
                continue
            kc = free.pop()
            arr = (ctypes.c_ulong * 2)(lo, up)
            x11.XChangeKeyboardMapping(dpy, kc, 2, arr, 1)
            present.update((lo, up))
            bound += 1
        x11.XSync(dpy, 0)
        return bound
    finally:
        x11.XCloseDisplay(dpy)


# --------------------------------------------------------------------------------------------------
# the session

class Session:
    def __init__(self, name="default", home=HOME):
        self.name = name
        self.dir = os.path.join(home, name)
        self.state = _read_json(os.path.join(self.dir, "state.json"))

    # ---- life cycle -------------------------------------------------------------------------------
    @classmethod
    def launch(cls, argv, name="default", timeout=30.0, screen="1024x768x24", env=None, cwd=None,
               home=HOME, replace=False, fresh_home=False, shared_bus=False, home_files=None):
        """Start argv in a new private session; returns (Session, launch report).

        fresh_home: give the app an empty HOME (and XDG_CONFIG/DATA/CACHE_HOME) inside the session
        folder, so that settings from earlier runs cannot leak into this one.
        home_files: with fresh_home, {path below HOME: text} written there before the app starts
          (settings an earlier run would have left).
        shared_bus: use the caller's D-Bus session bus (DBUS_SESSION_BUS_ADDRESS) instead of a private one."""
        if not argv:
            raise NpUiError("launch needs an executable")
        exe = argv[0]
        if os.sep not in exe and not shutil.which(exe):
            raise NpUiError(f"executable not found: {exe}")
        if os.sep in exe:
            if not os.access(exe, os.X_OK):
                raise NpUiError(f"not executable: {exe}")
            argv = [os.path.abspath(exe)] + list(argv[1:])
        if shared_bus and not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise NpUiError("shared_bus needs DBUS_SESSION_BUS_ADDRESS")
        for tool in ("dbus-run-session", "Xvfb"):
            if not shutil.which(tool):
                raise NpUiError(f"{tool} not found (apt-get install dbus-daemon xvfb)")
        s = cls(name, home)
        if s.state and s.alive():
            if not replace:
                raise NpUiError(f"session {name!r} is running (app pid {s.state.get('app_pid')}); quit it first")
            s.quit()
        elif os.path.exists(os.path.join(s.dir, "leader.json")):
            s.quit(timeout=3)  # an ended session: only sweeps anything of it that is still running
        if os.path.isdir(s.dir):
            shutil.rmtree(s.dir)
        os.makedirs(s.dir)
        rt = os.path.join(s.dir, "xdg-runtime")
        os.makedirs(rt, mode=0o700)
        env = dict(env or {})
        if fresh_home:
            h = os.path.join(s.dir, "home")
            for sub in ("", ".config", ".local/share", ".cache"):
                os.makedirs(os.path.join(h, sub), exist_ok=True)
            env.update({"HOME": h, "XDG_CONFIG_HOME": h + "/.config", "XDG_DATA_HOME": h + "/.local/share",
                        "XDG_CACHE_HOME": h + "/.cache"})
            for relative, text in (home_files or {}).items():
                path = os.path.join(h, relative)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(text)
        t0 = _now()
        t_wall = time.time()
        dropped = ("DISPLAY", "AT_SPI_BUS_ADDRESS", "WAYLAND_DISPLAY", "XAUTHORITY", "SESSION_MANAGER")
        if not shared_bus:
            dropped += ("DBUS_SESSION_BUS_ADDRESS",)
        penv = {k: v for k, v in os.environ.items() if k not in dropped}
        if not shared_bus or not penv.get("XDG_RUNTIME_DIR"):
            penv["XDG_RUNTIME_DIR"] = rt
        python = sys.executable if _has_gi(sys.executable) else SYSTEM_PYTHON
        cmd = [] if shared_bus else ["dbus-run-session", "--"]
        cmd += [python, THIS, "_hold", "--dir", s.dir, "--screen", screen, "--cwd", cwd or ""]
        for k, v in env.items():
            cmd += ["--env", f"{k}={v}"]
        cmd += ["--"] + list(argv)
        slog = open(os.path.join(s.dir, "session.log"), "wb")
        leader = subprocess.Popen(cmd, env=penv, stdin=subprocess.DEVNULL, stdout=slog, stderr=subprocess.STDOUT,
                                  start_new_session=True, cwd=cwd or None)
        slog.close()
        boot_ticks = _boot_ticks_now()
        _write_json(os.path.join(s.dir, "leader.json"),
                    {"session": name, "leader_pid": leader.pid, "t_launch": t_wall, "launch_ticks": boot_ticks - 100,
                     "shared_bus": shared_bus})
        timings = {}
        s._leader_popen = leader
        try:
            # the holder writes state.json once Xvfb, the buses and the app process exist
            while True:
                s.state = _read_json(os.path.join(s.dir, "state.json"))
                if s.state:
                    break
                if leader.poll() is not None or os.path.exists(os.path.join(s.dir, "exit.json")):
                    raise NpUiError("session ended during start-up: " + "".join(_tail(os.path.join(s.dir, "session.log"))))
                if _now() - t0 > timeout:
                    raise NotFound("timed out starting Xvfb / D-Bus")
                time.sleep(0.02)
            timings["app_spawned_ms"] = _ms(t0)
            s.state["shared_bus"] = shared_bus
            app = s._wait_app(t0, timeout, timings)
        except BaseException:
            try:
                s.quit(timeout=5)
            except Exception:
                pass
            raise
        s.state["timings"] = timings
        _write_json(os.path.join(s.dir, "state.json"), s.state)
        res = {"session": name, "dir": s.dir, "display": s.state["display"], "app_pid": s.state["app_pid"],
               "app_name": app.name, "timings": timings, "windows": [w.line() for w in app.children()]}
        return s, res

    def _wait_app(self, t0, timeout, timings):
        """Wait until the app is on the accessibility bus with a showing window that has children."""
        Atspi = _atspi(self.state)
        last = "no application on the accessibility bus"
        while True:
            exitinfo = _read_json(os.path.join(self.dir, "exit.json"))
            if exitinfo:
                raise NpUiError(f"application exited during start-up: {exitinfo}; app.log: "
                                + "".join(_tail(os.path.join(self.dir, "app.log"))))
            app = self._app_element(Atspi)
            if app is not None:
                timings.setdefault("app_on_bus_ms", _ms(t0))
                for w in app.children():
                    if w.role in ("frame", "window", "dialog") and "showing" in w.states and w.child_count() > 0:
                        timings["window_ready_ms"] = _ms(t0)
                        return app
                last = "application registered, no showing window with content yet"
            if _now() - t0 > timeout:
                raise NotFound(f"timed out after {timeout} s: {last}; app.log: "
                               + "".join(_tail(os.path.join(self.dir, "app.log"))))
            time.sleep(0.05)

    def names_diagnosis(self, role="push button", most=5):
        """When names read empty: what the application itself answers over D-Bus (its cache's
        GetItems and the accessible's Name and GetState of objects of `role`), and what a libatspi
        client started now reads, to tell the application's answer from this process's view."""
        from gi.repository import Gio, GLib  # noqa: E402  (python3-gi)
        st = self._require()
        out = {}
        bus = Gio.DBusConnection.new_for_address_sync(
            st["a11y_address"], Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

        def call(dest, path, iface, method, args=None):
            try:
                return bus.call_sync(dest, path, iface, method, args, None, Gio.DBusCallFlags.NONE, 5000,
                                     None).unpack()
            except GLib.Error as e:
                return f"error: {e.message}"
        try:
            names = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames")
            owner = None
            for n in names[0] if isinstance(names, tuple) else ():
                if n.startswith(":") and call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                              GLib.Variant("(s)", (n,))) == (st["app_pid"],):
                    owner = n
            out["app_bus_name"] = owner
            if owner:
                items = call(owner, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "GetItems")
                out["cache_items"] = len(items[0]) if isinstance(items, tuple) else items
                # The tree read straight from the application, breadth first.
                wanted = _role_value(role)
                direct, queue, read = [], [(owner, "/org/a11y/atspi/accessible/root")], 0
                while queue and read < 2000 and len(direct) < most:
                    dest, path = queue.pop(0)
                    read += 1
                    if call(dest, path, "org.a11y.atspi.Accessible", "GetRole") == (wanted,):
                        name = call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                                    GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", "Name")))
                        state = call(dest, path, "org.a11y.atspi.Accessible", "GetState")
                        direct.append({"path": path, "name": name, "state": state})
                    children = call(dest, path, "org.a11y.atspi.Accessible", "GetChildren")
                    if isinstance(children, tuple):
                        queue.extend(tuple(child) for child in children[0])
                out["direct"] = direct
        finally:
            bus.close_sync(None)
        p = subprocess.run([SYSTEM_PYTHON, THIS, "--session", self.name, "find", "--role", role],
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        try:
            out["fresh_client"] = [(m["name"], m["states"]) for m in json.loads(p.stdout)["matches"]][:most]
        except (ValueError, KeyError):
            out["fresh_client"] = (p.stdout + p.stderr)[-500:]
        out["this_client"] = [(e.name, e.states) for e in self.find_all(role=role)][:most]
        return out

    def _require(self):
        if not self.state:
            raise NpUiError(f"no session {self.name!r} (run launch first); looked in {self.dir}")
        exitinfo = _read_json(os.path.join(self.dir, "exit.json"))
        if exitinfo:
            raise NpUiError(f"the application of session {self.name!r} has exited: {exitinfo}")
        return self.state

    def alive(self):
        return bool(self.state) and _alive(self.state.get("app_pid"))

    def status(self):
        leader = _read_json(os.path.join(self.dir, "leader.json")) or {}
        return {"session": self.name, "dir": self.dir, "state": self.state,
                "leader_alive": _alive(leader.get("leader_pid")), "app_alive": self.alive(),
                "exit": _read_json(os.path.join(self.dir, "exit.json"))}

    def env(self):
        st = self._require()
        e = dict(os.environ)
        e.update({"DISPLAY": st["display"], "DBUS_SESSION_BUS_ADDRESS": st["dbus_address"]})
        return e

    def _session_pids(self):
        """Pids still alive in the process session that launch started (all of them are ours)."""
        leader = _read_json(os.path.join(self.dir, "leader.json")) or {}
        sid = leader.get("leader_pid")
        if not sid:
            return []
        min_ticks = leader.get("launch_ticks", 0)
        out = []
        for d in os.listdir("/proc"):
            if not d.isdigit() or int(d) == os.getpid():
                continue
            st = _proc_stat(int(d))
            if st and st[1] == sid and st[2] >= min_ticks and st[0] not in ("Z", "X"):
                out.append(int(d))
        return out

    def quit(self, timeout=10.0):
        """Close the window (WM_DELETE_WINDOW), then SIGTERM, then SIGKILL; then end the session."""
        leader = _read_json(os.path.join(self.dir, "leader.json")) or {}
        res = {"session": self.name, "steps": []}
        st = self.state or {}
        t0 = _now()
        app_pid = st.get("app_pid")
        if app_pid and _alive(app_pid) and st.get("display"):
            wins = []
            try:
                p = _run(["xdotool", "search", "--onlyvisible", "--pid", str(app_pid)], self.env(), check=False)
                wins = [int(x) for x in p.stdout.split()]
            except Exception:
                pass
            if wins and _send_wm_delete(st["display"], wins):
                res["steps"].append(f"WM_DELETE_WINDOW to {len(wins)} window(s)")
                end = _now() + min(5.0, timeout / 2)
                while _alive(app_pid) and _now() < end:
                    time.sleep(0.05)
        holder = st.get("holder_pid")
        if holder and holder in self._session_pids() and (app_pid is None or _alive(app_pid)):
            res["steps"].append("SIGTERM to holder (it TERMs, then KILLs the app)")
            os.kill(holder, signal.SIGTERM)
        lp = leader.get("leader_pid")
        end = t0 + timeout
        popen = getattr(self, "_leader_popen", None)
        while lp and _alive(lp) and _now() < end:
            if popen is not None:
                popen.poll()  # reap our own child (library use: launch and quit in one process)
            time.sleep(0.05)
        if popen is not None:
            popen.poll()
        grace = _now() + 1.0  # the bus daemons and at-spi services exit by themselves once the bus is gone
        while self._session_pids() and _now() < grace:
            time.sleep(0.05)
        left = self._session_pids()
        if left:
            res["steps"].append(f"SIGTERM to leftovers {left}")
            for pid in left:
                try:
                    os.kill(pid, signal.SIGTERM)
                except OSError:
                    pass
            end = _now() + 3
            while self._session_pids() and _now() < end:
                time.sleep(0.05)
            for pid in self._session_pids():
                res["steps"].append(f"SIGKILL to {pid}")
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        res["exit"] = _read_json(os.path.join(self.dir, "exit.json"))
        res["quit_ms"] = _ms(t0)
        res["left_running"] = self._session_pids()
        return res

    # ---- the accessible tree ----------------------------------------------------------------------
    def _app_element(self, Atspi):
        desk = Atspi.get_desktop(0)
        apps = []
        try:
            n = desk.get_child_count()
        except Exception:
            return None
        for i in range(n):
            try:
                a = desk.get_child_at_index(i)
                if a is not None:
                    apps.append(a)
            except Exception:
                pass
        pid = self.state.get("app_pid")
        for a in apps:
            try:
                if a.get_process_id() == pid:
                    return Element(a, [], Atspi)
            except Exception:
                pass
        if self.state.get("shared_bus"):
            return None  # other applications may be on a shared bus: only our pid counts
        # the bus is private to this session: an app started by a wrapper script is still ours
        return Element(apps[0], [], Atspi) if len(apps) == 1 else None

    def app(self):
        st = self._require()
        Atspi = _atspi(st)
        a = self._app_element(Atspi)
        if a is None:
            raise NotFound("application not on the accessibility bus")
        return a

    def walk(self, max_depth=64, limit=20000):
        """Yield (depth, Element) depth-first, application excluded."""
        stack = [(1, c) for c in reversed(self.app().children())]
        n = 0
        while stack:
            depth, el = stack.pop()
            yield depth, el
            n += 1
            if n >= limit:
                return
            if depth < max_depth:
                stack.extend((depth + 1, c) for c in reversed(el.children()))

    def tree(self, max_depth=64):
        app = self.app()
        out = {"role": app.role, "name": app.name, "pid": self.state["app_pid"], "children": []}
        index = {(): out}
        for depth, el in self.walk(max_depth):
            d = el.to_dict()
            d["children"] = []
            index[tuple(el.path[:-1])]["children"].append(d)
            index[tuple(el.path)] = d
        return out

    def tree_text(self, max_depth=64):
        app = self.app()
        lines = [f"[application] {app.name!r} pid={self.state['app_pid']}"]
        for depth, el in self.walk(max_depth):
            lines.append("  " * depth + ".".join(map(str, el.path)) + " " + el.line())
        return "\n".join(lines)

    def find_all(self, sel=None, **kw):
        sel = _as_sel(sel, kw)
        if sel.path is not None:  # direct descent
            el = self.app()
            for i in sel.path:
                kids = el.children()
                if i >= len(kids):
                    return []
                el = kids[i]
            return [el] if sel.matches(el) else []
        return [el for _, el in self.walk() if sel.matches(el)]

    def find(self, sel=None, timeout=0.0, **kw):
        """One element: the index-th match (default: the first one); waits up to timeout."""
        sel = _as_sel(sel, kw)
        t0 = _now()
        while True:
            try:
                found = self.find_all(sel)
            except NotFound:
                found = []
            if sel.index is not None:
                if sel.index < len(found):
                    return found[sel.index]
            elif found:
                return found[0]
            if _now() - t0 >= timeout:
                raise NotFound("no element matches", selector=sel.describe(), matches=len(found))
            time.sleep(0.1)

    # ---- actions ----------------------------------------------------------------------------------
    def toolkit(self):
        """The application's toolkit name as AT-SPI reports it ("Qt" for Qt 6.4)."""
        if getattr(self, "_toolkit", None) is None:
            try:
                self._toolkit = self.app().acc.get_toolkit_name() or ""
            except Exception:
                self._toolkit = ""
        return self._toolkit

    def _on_screen(self, el):
        ext = el.extents
        if not ext or ext[2] <= 0 or ext[3] <= 0 or "showing" not in el.states:
            return None
        sw, sh = (int(v) for v in self.state.get("screen", "1024x768x24").split("x")[:2])
        cx, cy = ext[0] + ext[2] // 2, ext[1] + ext[3] // 2
        return (cx, cy) if 0 <= cx < sw and 0 <= cy < sh else None

    def click(self, sel=None, how="auto", timeout=2.0, allow_disabled=False, mouse=False, **kw):
        """Click an element. how: "auto" (default), "action" or "mouse".

        auto: for Qt applications a mouse click at the element's centre whenever it is on screen, because
        Qt 6.4's AT-SPI actions bypass the controls' signals (Button "Press" runs no onClicked; CheckBox
        "Toggle"/"Press" flips `checked` without toggled/clicked); for other toolkits the default action.
        The other method is the fallback when the first is impossible (no action / not on screen)."""
        if mouse:
            how = "mouse"
        if how not in ("auto", "action", "mouse"):
            raise NpUiError("how must be auto, action or mouse")
        sel = _as_sel(sel, kw, showing=True)
        el = self.find(sel, timeout)
        A = _atspi(self.state)
        info = {"element": el.to_dict()}
        if not allow_disabled and ("enabled" not in el.states or "sensitive" not in el.states):
            raise NotFound("element is disabled", **info)
        point = self._on_screen(el)
        acts = el.actions
        action = next((a for a in CLICK_ACTIONS if a in acts), None)
        if how == "auto":
            if self.toolkit().lower().startswith("qt"):
                how = "mouse" if point else "action"
            else:
                how = "action" if action else "mouse"
        if how == "action" and action is None:
            if point is None:
                raise NotFound("no click action and not on screen", **info)
            how = "mouse"
        if how == "mouse" and point is None:
            if action is None:
                raise NotFound("not on screen (no showing state or extents) and no click action", **info)
            how = "action"
        if how == "action":
            ok = A.Action.do_action(el.acc, acts.index(action))
            info.update({"how": f"action {action}", "ok": bool(ok)})
            return info
        cx, cy = point
        warn = self._covering_popup(el)
        if warn:
            info["warning"] = warn
        # no --sync: measured, `mousemove --sync` never returns when the pointer is already there
        # (a second click on the same element); XTEST keeps the move and the click in order anyway
        _run(["xdotool", "mousemove", str(cx), str(cy), "click", "1"], self.env())
        info.update({"how": "mouse", "at": [cx, cy], "ok": True})
        return info

    def _covering_popup(self, el):
        """A showing dialog/menu in the same window that does not contain el: a mouse click on el
        may land on it or on its modal overlay, as it would for a person."""
        if not el.path:
            return None
        try:
            win = self.app().children()[el.path[0]]
            for c in win.children():
                if c.role in ("dialog", "popup menu", "alert", "menu") and "showing" in c.states \
                        and el.path[:len(c.path)] != c.path:
                    return f"a {c.role} {c.name!r} is open at path {'.'.join(map(str, c.path))}; " \
                           "the click may land on it or on its modal overlay"
        except (IndexError, NotFound):
            pass
        return None

    def action(self, sel=None, name=None, timeout=2.0, **kw):
        """Run one named AT-SPI action (e.g. Increase, Toggle, SetFocus) on an element."""
        sel = _as_sel(sel, kw, showing=False)
        el = self.find(sel, timeout)
        A = _atspi(self.state)
        info = {"element": el.to_dict()}
        if name not in el.actions:
            raise NotFound(f"element has no action {name!r}", **info)
        info.update({"action": name, "ok": bool(A.Action.do_action(el.acc, el.actions.index(name)))})
        return info

    def _x_windows(self):
        p = _run(["xdotool", "search", "--onlyvisible", "--pid", str(self.state["app_pid"])], self.env(), check=False)
        return [int(x) for x in p.stdout.split()]

    def focus_window(self):
        """Give the app's top-level X window the input focus (there is no window manager to do it)."""
        wins = self._x_windows()
        if not wins:
            return []
        env = self.env()
        t0 = _now()
        while True:  # (no --sync: it can wait forever; poll getwindowfocus for up to 2 s instead)
            if _run(["xdotool", "getwindowfocus"], env, check=False).stdout.strip() == str(wins[0]):
                return wins[:1]
            if _now() - t0 > 2:
                return []
            _run(["xdotool", "windowfocus", str(wins[0])], env, check=False)
            time.sleep(0.02)

    def key(self, *keys, delay_ms=30):
        self._require()
        self.focus_window()
        _run(["xdotool", "key", "--delay", str(delay_ms)] + list(keys), self.env())
        return {"keys": list(keys)}

    def type(self, sel=None, text="", mode="set", keys=False, timeout=2.0, delay_ms=12, **kw):
        """Put text into an editable element. mode: set (replace all), append, insert (at the caret)."""
        sel = _as_sel(sel, kw, showing=True)
        if mode not in ("set", "append", "insert"):
            raise NpUiError("mode must be set, append or insert")
        el = self.find(sel, timeout)
        A = _atspi(self.state)
        before = el.text
        info = {"element": el.to_dict()}
        if "EditableText" in el.interfaces and not keys:
            if mode == "set":
                ok = A.EditableText.set_text_contents(el.acc, text)
            else:
                pos = A.Text.get_character_count(el.acc) if mode == "append" else A.Text.get_caret_offset(el.acc)
                ok = A.EditableText.insert_text(el.acc, pos, text, len(text.encode()))
            info["how"] = "EditableText"
            info["ok"] = bool(ok)
        else:
            # keyboard, as a person: focus the field, then type with XTEST (xdotool)
            self.focus_window()
            how = []
            if "SetFocus" in el.actions:
                A.Action.do_action(el.acc, el.actions.index("SetFocus"))
                how.append("action SetFocus")
            elif "Component" in el.interfaces and A.Component.grab_focus(el.acc):
                how.append("grab_focus")
            if not self._wait_state(sel, el, "focused", 1.0):
                self.click(sel, mouse=True, timeout=0)
                how.append("mouse click")
                if not self._wait_state(sel, el, "focused", 1.0):
                    raise NotFound("could not focus the element", how=how, **info)
            env = self.env()
            if mode == "set":
                _run(["xdotool", "key", "ctrl+a", "BackSpace"], env)
            elif mode == "append":
                _run(["xdotool", "key", "ctrl+End"], env)
            if text:
                if _bind_cased_chars(self.state["display"], text):
                    time.sleep(0.05)  # let the app see the MappingNotify before the keys arrive
                _run(["xdotool", "type", "--delay", str(delay_ms), "--", text], env, timeout=10 + len(text) * 0.1)
            info["how"] = " + ".join(how + ["xdotool type"])
        # read back
        want = text if mode == "set" else None
        t0 = _now()
        now = None
        while _now() - t0 < timeout:
            fresh = self._refetch(sel, el)
            now = fresh.text if fresh else None
            if now is not None and ((want is not None and now == want) or (want is None and now != before)):
                break
            time.sleep(0.05)
        info.update({"before": before, "after": now})
        if want is not None and now != want:
            raise NotFound(f"text is {now!r}, expected {want!r}", **info)
        return info

    def _refetch(self, sel, el):
        try:
            return self.find(Selector(path=".".join(map(str, el.path))))
        except NotFound:
            return None

    def _wait_state(self, sel, el, state, timeout):
        t0 = _now()
        while True:
            fresh = self._refetch(sel, el)
            if fresh is not None and state in fresh.states:
                return True
            if _now() - t0 >= timeout:
                return False
            time.sleep(0.05)

    def wait_for(self, sel=None, gone=False, timeout=10.0, poll=0.1, max_depth=None, **kw):
        """Waits for an element to appear (or go). With max_depth only that many levels below the
        window are read: an announcement of a few seconds, read among the window's own children,
        is not missed behind a whole read of a large page on a loaded machine."""
        sel = _as_sel(sel, kw, showing=True)
        t0 = _now()
        while True:
            try:
                if max_depth is None:
                    found = self.find_all(sel)
                else:
                    found = [el for _, el in self.walk(max_depth) if sel.matches(el)]
            except NotFound:
                found = []
            present = len(found) > (sel.index or 0)
            if present != gone:
                res = {"elapsed_ms": _ms(t0), "gone": gone}
                if present:
                    res["element"] = found[sel.index or 0].to_dict()
                return res
            if _now() - t0 >= timeout:
                raise NotFound(f"timed out after {timeout} s waiting for element to {'go' if gone else 'appear'}",
                               selector=sel.describe(), matches=len(found))
            time.sleep(poll)
            # libatspi keeps names and states per object; a change event
            # missed under load would leave a stale value there for good.
            try:
                self.app().acc.clear_cache()
            except Exception:
                pass

    def screenshot(self, path, frame=False):
        """The whole Xvfb screen (or only the app's first window with frame=True) as PNG."""
        st = self._require()
        if not os.path.exists(IMPORT):
            raise NpUiError(f"{IMPORT} missing: apt-get install imagemagick")
        path = os.path.abspath(path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        cmd = [IMPORT, "-display", st["display"], "-window", "root"]
        info = {"path": path}
        if frame:
            wins = [w for w in self.app().children() if w.extents and "showing" in w.states]
            if wins:
                x, y, w, h = wins[0].extents
                cmd += ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
                info["crop"] = [x, y, w, h]
        t0 = _now()
        _run(cmd + [path], self.env(), timeout=30)
        info["ms"] = _ms(t0)
        info["size"] = _png_size(path)
        return info


def _has_gi(python):
    if os.path.realpath(python) == os.path.realpath(sys.executable):
        try:
            import gi  # noqa: F401
            return True
        except ImportError:
            return False
    return subprocess.run([python, "-c", "import gi"], capture_output=True).returncode == 0


# --------------------------------------------------------------------------------------------------
# scripted mode

def do_step(step, session="default"):
    """Run one step dict in this process; returns its result dict or raises NotFound / NpUiError."""
    step = dict(step)
    do = step.pop("do", None) or step.pop("cmd", None)
    s = Session(session)
    sel = Selector.from_dict(step)
    if do in ("click", "type", "wait-for", "wait_for"):
        sel.showing = not step.get("all_states", False)
    if do == "launch":
        _, r = Session.launch(step["argv"], name=session, timeout=step.get("timeout", 30),
                              screen=step.get("screen", "1024x768x24"), env=step.get("env"),
                              cwd=step.get("cwd"), replace=step.get("replace", False),
                              fresh_home=step.get("fresh_home", False),
                              shared_bus=step.get("shared_bus", False))
        return r
    if do == "status":
        return s.status()
    if do == "tree":
        return {"tree": s.tree()} if step.get("json") else {"text": s.tree_text()}
    if do == "find":
        r = {"matches": [e.to_dict() for e in s.find_all(sel)]}
        if not r["matches"]:
            raise NotFound("no element matches", selector=sel.describe())
        return r
    if do == "click":
        return s.click(sel, how=step.get("how", "auto"), timeout=step.get("timeout", 2.0),
                       allow_disabled=step.get("allow_disabled", False))
    if do == "action":
        return s.action(sel, name=step["action"], timeout=step.get("timeout", 2.0))
    if do == "type":
        return s.type(sel, step["text"], mode=step.get("mode", "set"), keys=step.get("keys", False),
                      timeout=step.get("timeout", 2.0))
    if do == "key":
        return s.key(*step["keys"])
    if do in ("wait-for", "wait_for"):
        if sel.empty():
            raise NpUiError("wait-for needs a selector")
        return s.wait_for(sel, gone=step.get("gone", False), timeout=step.get("timeout", 10))
    if do == "screenshot":
        return s.screenshot(step["file"], frame=step.get("frame", False))
    if do == "sleep":
        time.sleep(step.get("seconds", 1))
        return {}
    if do == "quit":
        return s.quit(timeout=step.get("timeout", 10))
    raise NpUiError(f"unknown step {do!r}")


def step(step, session="default", timeout=300):
    """Run one step dict in a fresh `np_ui.py _step` process; returns {"ok": bool, "result"|"error": ...}.

    A process can talk to only one accessibility bus (libatspi cannot be re-initialised), so anything
    that launches the application more than once (e.g. quit and relaunch to check saved settings)
    should go through here or through the CLI."""
    python = sys.executable if _has_gi(sys.executable) else SYSTEM_PYTHON
    p = subprocess.run([python, THIS, "--session", session, "_step", json.dumps(step)], stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=timeout)
    try:
        return json.loads(p.stdout)
    except ValueError:
        return {"ok": False, "error": f"_step exited {p.returncode}: {p.stderr.strip()[-2000:]}"}


def run_steps(steps, session="default", keep=False, out=sys.stdout):
    """Run a list of step dicts, each in its own process; stop at the first failure.

    Prints one JSON line per step. If a step fails after a launch, the session is quit unless keep.
    Returns (ok, results)."""
    results = []
    launched = False
    ok = True
    for i, st in enumerate(steps):
        t0 = _now()
        res = step(st, session)
        do = st.get("do") or st.get("cmd")
        rec = {"step": i, "do": do, "ms": _ms(t0), **res}
        results.append(rec)
        print(json.dumps(rec, ensure_ascii=False), file=out, flush=True)
        if do == "launch" and res.get("ok"):
            launched = True
        if do == "quit":
            launched = False
        if not res.get("ok"):
            ok = False
            break
    if not ok and launched and not keep:
        print(json.dumps({"cleanup": step({"do": "quit", "timeout": 5}, session)}), file=out, flush=True)
    return ok, results


# --------------------------------------------------------------------------------------------------
# CLI

def _add_selector(p, positional=True):
    if positional:
        p.add_argument("label", nargs="?", help="accessible name (same as --name)")
    p.add_argument("--name")
    p.add_argument("--role")
    p.add_argument("--desc")
    p.add_argument("--content", metavar="S", help="content of the Text interface")
    p.add_argument("--any")
    p.add_argument("--path")
    p.add_argument("--index", type=int)
    p.add_argument("--regex", action="store_true")
    p.add_argument("-i", "--ignore-case", action="store_true")
    p.add_argument("--showing", action="store_true", default=None)
    p.add_argument("--all-states", action="store_true")


def _selector(a, showing_default):
    name = a.name if a.name is not None else getattr(a, "label", None)
    showing = showing_default if a.showing is None else True
    if a.all_states:
        showing = False
    return Selector(name=name, role=a.role, desc=a.desc, content=a.content, any=a.any, path=a.path, index=a.index,
                    regex=a.regex, ignore_case=a.ignore_case, showing=showing)


def _print(obj):
    print(json.dumps(obj, indent=1, ensure_ascii=False))


def main(argv=None):
    ap = argparse.ArgumentParser(prog="np_ui.py", description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--session", default=os.environ.get("NP_UI_SESSION", "default"))
    sub = ap.add_subparsers(dest="cmd", required=True)

    p = sub.add_parser("launch", help="start EXE in a private Xvfb + D-Bus session and wait for its window")
    p.add_argument("--timeout", type=float, default=30.0)
    p.add_argument("--screen", default="1024x768x24")
    p.add_argument("--env", action="append", default=[], metavar="K=V")
    p.add_argument("--cwd")
    p.add_argument("--replace", action="store_true", help="quit a running session of the same name first")
    p.add_argument("--fresh-home", action="store_true", help="empty HOME/XDG_*_HOME for the app, in the session folder")
    p.add_argument("--current-bus", action="store_true", help="use the caller's D-Bus session bus, not a private one")
    p.add_argument("argv", nargs=argparse.REMAINDER)

    sub.add_parser("status")
    p = sub.add_parser("tree")
    p.add_argument("--json", action="store_true")
    p.add_argument("--max-depth", type=int, default=64)
    p = sub.add_parser("find")
    _add_selector(p)
    p = sub.add_parser("click")
    _add_selector(p)
    p.add_argument("--mouse", dest="how", action="store_const", const="mouse", default="auto",
                   help="always click with the mouse (xdotool)")
    p.add_argument("--action", dest="how", action="store_const", const="action",
                   help="always use the AT-SPI action (Press, Toggle...)")
    p.add_argument("--timeout", type=float, default=2.0, help="how long to look for the element")
    p.add_argument("--allow-disabled", action="store_true")
    p = sub.add_parser("action", help="run one named AT-SPI action, e.g. --do Increase")
    _add_selector(p)
    p.add_argument("--do", required=True, metavar="ACTION")
    p.add_argument("--timeout", type=float, default=2.0)
    p = sub.add_parser("type")
    _add_selector(p)
    p.add_argument("--text", required=True, help="what to type")
    p.add_argument("--mode", default="set", choices=("set", "append", "insert"))
    p.add_argument("--keys", action="store_true", help="always use the keyboard")
    p.add_argument("--timeout", type=float, default=2.0)
    p = sub.add_parser("key")
    p.add_argument("keys", nargs="+")
    p = sub.add_parser("wait-for")
    _add_selector(p)
    p.add_argument("--gone", action="store_true", help="wait until no element matches")
    p.add_argument("--timeout", type=float, default=10.0)
    p = sub.add_parser("screenshot")
    p.add_argument("file")
    p.add_argument("--frame", action="store_true", help="crop to the application's window")
    p = sub.add_parser("quit")
    p.add_argument("--timeout", type=float, default=10.0)
    p = sub.add_parser("run", help="run a JSON list of steps")
    p.add_argument("steps")
    p.add_argument("--keep", action="store_true", help="leave the app running when a step fails")
    p = sub.add_parser("_step")
    p.add_argument("json")
    p = sub.add_parser("_hold")
    p.add_argument("--dir")
    p.add_argument("--screen")
    p.add_argument("--cwd", default="")
    p.add_argument("--env", action="append", default=[])
    p.add_argument("argv", nargs=argparse.REMAINDER)

    a = ap.parse_args(argv)
    try:
        if a.cmd == "_hold":
            args = a.argv[1:] if a.argv and a.argv[0] == "--" else a.argv
            return _hold(a.dir, a.screen, a.cwd, dict(kv.split("=", 1) for kv in a.env), args)
        if a.cmd == "launch":
            args = a.argv[1:] if a.argv and a.argv[0] == "--" else a.argv
            env = dict(kv.split("=", 1) for kv in a.env)
            _, res = Session.launch(args, name=a.session, timeout=a.timeout, screen=a.screen, env=env,
                                    cwd=a.cwd, replace=a.replace, fresh_home=a.fresh_home,
                                    shared_bus=a.current_bus)
            _print(res)
            return 0
        if a.cmd == "_step":
            try:
                _print({"ok": True, "result": do_step(json.loads(a.json), a.session)})
                return 0
            except (NotFound, NpUiError):
                raise
            except Exception as e:  # a bug or a bad step: still one JSON answer
                _print({"ok": False, "error": f"{type(e).__name__}: {e}"})
                return 1
        if a.cmd == "run":
            steps = json.load(sys.stdin if a.steps == "-" else open(a.steps))
            ok, _ = run_steps(steps, session=a.session, keep=a.keep)
            return 0 if ok else 1
        s = Session(a.session)
        if a.cmd == "status":
            _print(s.status())
        elif a.cmd == "tree":
            if a.json:
                _print(s.tree(a.max_depth))
            else:
                print(s.tree_text(a.max_depth))
        elif a.cmd == "find":
            sel = _selector(a, False)
            found = s.find_all(sel)
            if sel.index is not None:
                found = found[sel.index:sel.index + 1]
            _print({"matches": [e.to_dict() for e in found]})
            return 0 if found else 1
        elif a.cmd == "click":
            _print(s.click(_selector(a, True), how=a.how, timeout=a.timeout, allow_disabled=a.allow_disabled))
        elif a.cmd == "action":
            _print(s.action(_selector(a, False), name=a.do, timeout=a.timeout))
        elif a.cmd == "type":
            _print(s.type(_selector(a, True), a.text, mode=a.mode, keys=a.keys, timeout=a.timeout))
        elif a.cmd == "key":
            _print(s.key(*a.keys))
        elif a.cmd == "wait-for":
            sel = _selector(a, True)
            if sel.empty():
                raise NpUiError("wait-for needs a selector")
            _print(s.wait_for(sel, gone=a.gone, timeout=a.timeout))
        elif a.cmd == "screenshot":
            _print(s.screenshot(a.file, frame=a.frame))
        elif a.cmd == "quit":
            if not s.state and not os.path.exists(os.path.join(s.dir, "leader.json")):
                raise NpUiError(f"no session {a.session!r}")
            res = s.quit(a.timeout)
            _print(res)
            return 0 if not res["left_running"] else 1
        return 0
    except NotFound as e:
        _print({"ok": False, "error": str(e), **e.info})
        return 1
    except NpUiError as e:
        _print({"ok": False, "error": str(e)})
        return 2


def _reexec_with_system_python():
    """pyenv and venv pythons lack python3-gi: run this file with Debian's python instead."""
    try:
        import gi  # noqa: F401
        return
    except ImportError:
        pass
    if os.path.exists(SYSTEM_PYTHON) and os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON):
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, THIS] + sys.argv[1:])
    sys.exit("np_ui: python3-gi is missing (apt-get install python3-gi gir1.2-atspi-2.0)")


if __name__ == "__main__":
    _reexec_with_system_python()
    sys.exit(main())
