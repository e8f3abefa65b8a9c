"""The accessibility check of a screen, made where an end-to-end flow reaches it: with the keyboard
alone, as a screen reader reads it, and as it looks in each of the four themes.

check_screen(app, screen, ...) switches the desktop's theme in place through the stand-in settings
portal (light, dark, high-contrast light, high-contrast dark, starting from the current one) and in
each theme reads the window as a person would:

  - every control that takes part in keyboard use (focusable, on the page, in a control's role) has a
    name, and a role a screen reader can announce;
  - Tab reaches every control once per round, in reading order (top to bottom, left to right within a
    row), brings each into view, and with a dialog open stays inside the dialog;
  - each button's text reaches 4.5:1 against the button's own background, and each control's focus
    indicator 3:1 against what it covers (both measured on the screen's pixels);
  - Return presses a focused button, and Escape closes a dialog as its cancelling action does.

What it finds is kept in FINDINGS (screen, theme, control, what, measured value) and the screen
shots it measured are left in the application's output folder as <screen>-<theme>.png. The test
that ran the flow fails when anything was found, unless NP_A11Y_REPORT_ONLY=1 asks only for the list;
NP_A11Y_TRACE=1 prints every measurement and the time each part took.

The screen is read straight from the X server (XGetImage) rather than through ImageMagick: a grab
takes about 15 ms instead of 300 ms, and each screen takes a few dozen of them.
"""

import array
import collections
import concurrent.futures
import ctypes
import os
import struct
import subprocess
import time
import zlib

import np_ui

THEMES = ("light", "dark", "lightHighContrast", "darkHighContrast")
ANY_THEME = "any theme"
MIN_TEXT_CONTRAST = 4.5
MIN_FOCUS_CONTRAST = 3.0
REPORT_ONLY_ENV = "NP_A11Y_REPORT_ONLY"

# Roles of the controls a keyboard user reaches. A Page reports "page tab" like a tab of a tab bar
# does; only the latter, inside a "page tab list", is a control. Scroll bars report focusable but
# never take the focus in Qt Quick: the content scrolls with the keyboard instead.
CONTROL_ROLES = {"push button", "toggle button", "check box", "radio button", "combo box", "text", "password text",
                 "entry", "spin button", "slider", "link", "list item", "menu item", "check menu item",
                 "radio menu item", "tree item", "page tab", "switch", "editbar"}
# Controls whose own text is measured against their own background.
TEXT_ROLES = {"push button", "toggle button", "link", "list item", "menu item", "page tab"}
ANNOUNCEMENT_ROLES = {"alert", "notification"}
# Controls with a blinking caret inside them.
CARET_ROLES = {"text", "password text", "entry", "editbar"}
DIALOG_ROLES = {"dialog", "alert"}

# Waits, all bounded. The window's own colour change on a theme switch lasts 200 ms.
THEME_QUIET_S = 0.3
THEME_CHANGE_S = 3.0
SETTLE_S = 5.0
FOCUS_QUIET_S = 0.1
FOCUS_MOVE_S = 1.0
# The focus shows in the tree at once, its indicator only with the next frame: on a loaded machine
# that frame comes a few hundred milliseconds later.
FOCUS_REPAINT_S = 3.0
PRESS_S = 3.0
GRAB_EVERY_S = 0.03
# Around a focus move only the area of the two controls is read: a few hundred microseconds, so it
# is read often, for the frame the move draws and then for the quiet after it.
REPAINT_EVERY_S = 0.005
AREA_EVERY_S = 0.015
# A change in at most this many 16-pixel tiles is a spinner (48 px: up to 16 tiles) or a caret, not a
# repaint; a theme switch repaints the whole window.
NOISE_TILES = 24
TILE = 16
# A caret is at most this wide (antialiased at a fractional position).
CARET_PX = 4
# How far outside a control its focus indicator may be drawn.
RING_MARGIN = 6
# The text colour is the one at least this many pixels (and this share of the measured area) reach.
TEXT_PIXELS = 6
TEXT_SHARE = 0.002

Finding = collections.namedtuple("Finding", "screen theme control what value")
FINDINGS = []


def report_only():
    return os.environ.get(REPORT_ONLY_ENV) == "1"


TRACE = os.environ.get("NP_A11Y_TRACE") == "1"


def trace(what, since):
    if TRACE:
        print(f"      [{what}: {time.monotonic() - since:.2f} s]", flush=True)


# --------------------------------------------------------------------------------------------------
# Colour

def _linear(channel):
    v = channel / 255.0
    return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4


_LINEAR = [_linear(c) for c in range(256)]
_LUMINANCE = {}


def luminance(rgb):
    """Relative luminance of 0xRRGGBB."""
    value = _LUMINANCE.get(rgb)
    if value is None:
        value = (0.2126 * _LINEAR[(rgb >> 16) & 255] + 0.7152 * _LINEAR[(rgb >> 8) & 255]
                 + 0.0722 * _LINEAR[rgb & 255])
        _LUMINANCE[rgb] = value
    return value


def contrast(a, b):
    """The contrast ratio of two opaque colours (0xRRGGBB), 1 to 21."""
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def text_contrast(counts):
    """(background, text colour, ratio) of a control's text area, from how many of its pixels have
    each colour (Shot.colours): the background is the
    colour most pixels have; the text colour is the one farthest from it in contrast that still covers
    a meaningful share (so that edge smoothing and stray pixels do not count)."""
    if not counts:
        return None, None, 21.0
    background = counts.most_common(1)[0][0]
    enough = max(TEXT_PIXELS, int(sum(counts.values()) * TEXT_SHARE))
    covered = 0
    for colour, count in sorted(counts.items(), key=lambda item: -contrast(item[0], background)):
        covered += count
        if covered >= enough:
            return background, colour, contrast(colour, background)
    return background, background, 1.0


def indicator_contrast(pairs, area):
    """How well a focus indicator shows: `pairs` counts the (unfocused, focused) colours of the pixels
    that changed when the control took the focus; the indicator must cover `area` pixels, so the result
    is the contrast the area-th best of them reaches against what it covered (1 when fewer changed)."""
    covered = 0
    for ratio, count in sorted(((contrast(before, after), count) for (before, after), count in pairs.items()),
                               reverse=True):
        covered += count
        if covered >= area:
            return ratio
    return 1.0


# --------------------------------------------------------------------------------------------------
# Layout and keyboard order

Control = collections.namedtuple("Control", "key role name rect states")


def _row_order(items, rect_of):
    """Top to bottom; items whose vertical middles lie within half the smaller height of each other
    (at least 8 px) share a row, read left to right."""
    rows = []
    for c in sorted(items, key=lambda c: (rect_of(c)[1], rect_of(c)[0])):
        r = rect_of(c)
        middle = r[1] + r[3] / 2
        if rows:
            first = rect_of(rows[-1][0])
            first_middle = first[1] + first[3] / 2
            if abs(middle - first_middle) <= max(8, min(r[3], first[3]) / 2):
                rows[-1].append(c)
                continue
        rows.append([c])
    return [c for row in rows for c in sorted(row, key=lambda c: rect_of(c)[0])]


def _union(rects):
    left, top = min(r[0] for r in rects), min(r[1] for r in rects)
    right, bottom = max(r[0] + r[2] for r in rects), max(r[1] + r[3] for r in rects)
    return (left, top, right - left, bottom - top)


def _band_order(parts):
    """Parts of a screen (each with the rectangle around its controls) top to bottom; parts whose
    heights overlap stand side by side, as columns do, and are read left to right."""
    bands = []
    for part in sorted(parts, key=lambda p: (p[0][1], p[0][0])):
        top = part[0][1]
        if bands and top < max(p[0][1] + p[0][3] for p in bands[-1]):
            bands[-1].append(part)
        else:
            bands.append([part])
    return [p for band in bands for p in sorted(band, key=lambda p: p[0][0])]


def reading_order(controls, depth=0):
    """The order a sighted reader takes: the controls of one part of the accessibility tree are read
    together, so a column beside another is read whole before the next (see _band_order); the
    controls within a part go in rows (see _row_order)."""
    controls = list(controls)
    if len(controls) <= 1:
        return controls
    groups = {}
    for c in controls:
        groups.setdefault(c.key[depth] if len(c.key) > depth + 1 else ("leaf", c.key), []).append(c)
    if len(groups) == 1:
        (only,) = groups.values()
        if len(only) == 1 or all(len(c.key) <= depth + 1 for c in only):
            return _row_order(only, lambda c: c.rect)
        return reading_order(only, depth + 1)
    if all(isinstance(k, tuple) and k and k[0] == "leaf" for k in groups):
        return _row_order(controls, lambda c: c.rect)
    parts = [(_union([c.rect for c in members]), members) for members in groups.values()]
    ordered = []
    for _rect, members in _band_order(parts):
        ordered.extend(reading_order(members, depth + 1) if len(members) > 1 else members)
    return ordered


def tab_cycle(stops, most_lead_in=2):
    """Splits the stops that repeated Tab presses went through into (lead-in, round): the round is the
    shortest part that repeats to the end, once it has come back to its first stop; None when it
    never does."""
    n = len(stops)
    for start in range(0, most_lead_in + 1):
        for period in range(1, n - start):
            if all(stops[i] == stops[i + period] for i in range(start, n - period)):
                return stops[:start], stops[start:start + period]
    return stops, None


def rotate_to(sequence, first):
    i = sequence.index(first)
    return sequence[i:] + sequence[:i]


def keyboard_findings(expected, stops, seen, presses, in_dialog=None):
    """What is wrong with the way Tab went through a screen.

    expected: the controls Tab must reach (Control); stops: the key of the focused element after
    each press (None when no element showed the focus); seen: key -> Control for every stop;
    in_dialog: when a dialog is open, tells whether a key lies inside it. Returns (control, what,
    value) triples."""
    found = []
    names = {c.key: c for c in expected}
    lead_in, cycle = tab_cycle(stops)
    visited = cycle if cycle is not None else stops

    def label(key):
        c = seen.get(key) or names.get(key)
        return c.name if c and c.name else (f"(unnamed {c.role})" if c else "(nothing)")

    if cycle is None and stops:
        found.append(("", "Tab does not come back round", f"{presses} presses went through "
                      + " > ".join(label(k) for k in stops)))
    if None in stops and expected:
        found.append(("", "Tab moves the focus where screen readers do not see it", "no focused element"))
    for key in dict.fromkeys(k for k in lead_in + visited if k is not None):
        if key in names:
            continue
        c = seen[key]
        if in_dialog is not None and not in_dialog(key):
            found.append((label(key), "Tab leaves the open dialog for it", c.role))
        elif c.role not in CONTROL_ROLES:
            found.append((label(key), "Tab stops on it, but it is not announced as a control", c.role))
        elif not c.name:
            found.append((label(key), "Tab stops on it, but it has no name", c.role))
    for c in expected:
        if c.key not in visited:
            found.append((c.name or f"(unnamed {c.role})", "Tab does not reach it", c.role))
    if cycle is not None:
        repeated = [k for k, count in collections.Counter(cycle).items() if count > 1]
        for key in repeated:
            found.append((label(key), "Tab reaches it more than once per round", str(cycle.count(key))))
        order = [c.key for c in reading_order(expected) if c.key in cycle]
        tabbed = [k for k in dict.fromkeys(cycle) if k in names]
        if order and len(tabbed) == len(order) and rotate_to(tabbed, order[0]) != order:
            found.append(("", "Tab order is not the reading order",
                          "Tab: " + " > ".join(label(k) for k in rotate_to(tabbed, order[0]))
                          + "; reading: " + " > ".join(label(k) for k in order)))
    return found


# --------------------------------------------------------------------------------------------------
# The screen's pixels

class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Shot:
    """One picture of a screen area: rows of 0xRRGGBB pixels packed as 32-bit words, with the screen
    position of its top left corner."""

    def __init__(self, x, y, width, height, data, stride):
        self.x, self.y, self.width, self.height = x, y, width, height
        self.data = data
        self.stride = stride

    def row(self, y, x0=0, x1=None):
        start = y * self.stride
        return self.data[start + 4 * x0:start + 4 * (self.width if x1 is None else x1)]

    def colours(self, rect):
        """How many pixels of each colour (0xRRGGBB) a screen rectangle holds (clipped to the shot):
        counted on the raw words first, which is many times faster than one by one."""
        x0, y0, x1, y1 = self.clip(rect)
        words = array.array("I")
        for y in range(y0, y1):
            words.frombytes(self.row(y, x0, x1))
        counts = collections.Counter()
        for word, count in collections.Counter(words).items():
            counts[word & 0xFFFFFF] += count
        return counts

    def clip(self, rect):
        x, y, w, h = rect
        x0, y0 = max(0, x - self.x), max(0, y - self.y)
        x1, y1 = min(self.width, x - self.x + w), min(self.height, y - self.y + h)
        return x0, y0, max(x0, x1), max(y0, y1)

    def same(self, other, rect=None):
        if rect is None:
            return self.data == other.data
        x0, y0, x1, y1 = self.clip(rect)
        return all(self.row(y, x0, x1) == other.row(y, x0, x1) for y in range(y0, y1))

    def differs_outside(self, other, rect, left_out):
        """Whether two shots of the same area differ in a screen rectangle anywhere but inside the
        rectangles `left_out`."""
        x0, y0, x1, y1 = self.clip(rect)
        for y in range(y0, y1):
            a, b = self.row(y, x0, x1), other.row(y, x0, x1)
            if a == b:
                continue
            sy = self.y + y
            # The row's stretches between the rectangles left out, compared whole.
            spans = sorted((max(lx - self.x, x0) - x0, min(lx + lw - self.x, x1) - x0)
                           for lx, ly, lw, lh in left_out if ly <= sy < ly + lh)
            start = 0
            for lo, hi in spans + [(x1 - x0, x1 - x0)]:
                if lo > start and a[4 * start:4 * lo] != b[4 * start:4 * lo]:
                    return True
                start = max(start, hi)
        return False

    def changed_width(self, other, rect):
        """How wide the columns span in which two shots of the same area differ inside a screen
        rectangle (0 when they do not)."""
        x0, y0, x1, y1 = self.clip(rect)
        first, last = None, None
        for y in range(y0, y1):
            a, b = self.row(y, x0, x1), other.row(y, x0, x1)
            if a == b:
                continue
            bits = int.from_bytes(a, "little") ^ int.from_bytes(b, "little")
            low, high = ((bits & -bits).bit_length() - 1) // 32, (bits.bit_length() - 1) // 32
            first = low if first is None else min(first, low)
            last = high if last is None else max(last, high)
        return 0 if first is None else last - first + 1

    def changed_tiles(self, other, beyond=None):
        """The 16-pixel tiles in which two shots of the same area differ. With `beyond`, the count
        stops once it passes that many: a theme switch changes every tile, and telling it from a
        spinner needs only the first few rows, not the whole window compared tile by tile."""
        tiles = set()
        for y in range(self.height):
            a, b = self.row(y), other.row(y)
            if a == b:
                continue
            for tx in range(0, self.width, TILE):
                if (y // TILE, tx) not in tiles and a[4 * tx:4 * (tx + TILE)] != b[4 * tx:4 * (tx + TILE)]:
                    tiles.add((y // TILE, tx))
            if beyond is not None and len(tiles) > beyond:
                break
        return tiles

    def changed_much(self, other):
        """Whether two shots of the same area differ in more tiles than a spinner or a caret covers."""
        return len(self.changed_tiles(other, NOISE_TILES)) > NOISE_TILES

    def crop(self, rect):
        """The part of the shot in a screen rectangle."""
        x0, y0, x1, y1 = self.clip(rect)
        data = b"".join(self.row(y, x0, x1) for y in range(y0, y1))
        return Shot(self.x + x0, self.y + y0, x1 - x0, y1 - y0, data, 4 * (x1 - x0))

    def save_png(self, path):
        raw = bytearray()
        for y in range(self.height):
            row = self.row(y)
            rgb = bytearray(3 * self.width)
            rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
            raw += b"\0" + rgb

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)  # 8-bit RGB
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 3))
                    + chunk(b"IEND", b""))


class _XShmSegmentInfo(ctypes.Structure):
    _fields_ = [("shmseg", ctypes.c_ulong), ("shmid", ctypes.c_int), ("shmaddr", ctypes.c_void_p),
                ("readOnly", ctypes.c_int)]


_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
# Below this many pixels a plain XGetImage is as fast as shared memory.
SHARED_GRAB_PIXELS = 64 * 1024


class Screen:
    """Grabs of one X display, and key presses sent to it (XTest, as xdotool sends them, without a
    process per key). A grab of the whole window goes through shared memory (MIT-SHM) where the
    server offers it: through the socket its megabytes take several times as long, and a screen
    takes a hundred such grabs."""

    def __init__(self, display):
        x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.POINTER(_XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        x11.XStringToKeysym.restype = ctypes.c_ulong
        x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        xtest = ctypes.cdll.LoadLibrary("libXtst.so.6")
        xtest.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.x11, self.xtest = x11, xtest
        self.display = x11.XOpenDisplay(display.encode())
        if not self.display:
            raise np_ui.NpUiError(f"cannot open the display {display}")
        self.root = x11.XDefaultRootWindow(self.display)
        self.shared = {}
        self.xext = self.libc = None
        try:
            xext = ctypes.cdll.LoadLibrary("libXext.so.6")
            xext.XShmQueryExtension.argtypes = [ctypes.c_void_p]
            if xext.XShmQueryExtension(self.display):
                self.xext, self.libc = xext, ctypes.CDLL(None, use_errno=True)
        except OSError:
            pass

    def close(self):
        for image, info in self.shared.values():
            if image:
                self.xext.XShmDetach(self.display, ctypes.byref(info))
                self.x11.XSync(self.display, 0)
                self.libc.shmdt(ctypes.c_void_p(info.shmaddr))
                self.x11.XDestroyImage(image)
        self.shared = {}
        self.x11.XCloseDisplay(self.display)

    def _shared_image(self, width, height):
        """A shared-memory image of that size, made on first use; None when the server refuses it
        (a display on another machine), and plain grabs are made instead."""
        if (width, height) in self.shared:
            return self.shared[(width, height)][0]
        x11, xext, libc = self.x11, self.xext, self.libc
        x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
        x11.XDefaultVisual.restype = ctypes.c_void_p
        x11.XDefaultVisual.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XDefaultDepth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XSetErrorHandler.restype = ctypes.c_void_p
        x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        xext.XShmCreateImage.restype = ctypes.POINTER(_XImage)
        xext.XShmCreateImage.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                         ctypes.c_char_p, ctypes.POINTER(_XShmSegmentInfo), ctypes.c_uint,
                                         ctypes.c_uint]
        xext.XShmAttach.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XShmSegmentInfo)]
        xext.XShmDetach.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XShmSegmentInfo)]
        xext.XShmGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XImage), ctypes.c_int,
                                      ctypes.c_int, ctypes.c_ulong]
        libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
        libc.shmat.restype = ctypes.c_void_p
        libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        libc.shmdt.argtypes = [ctypes.c_void_p]
        libc.shmctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]
        screen = x11.XDefaultScreen(self.display)
        info = _XShmSegmentInfo()
        image = xext.XShmCreateImage(self.display, x11.XDefaultVisual(self.display, screen),
                                     x11.XDefaultDepth(self.display, screen), 2, None, ctypes.byref(info),
                                     width, height)  # ZPixmap
        if not image:
            self.shared[(width, height)] = (None, None)
            return None
        i = image.contents
        info.shmid = libc.shmget(0, i.bytes_per_line * i.height, 0o1600)  # IPC_PRIVATE, IPC_CREAT | 0600
        address = libc.shmat(info.shmid, None, 0) if info.shmid >= 0 else None
        if info.shmid < 0 or address in (None, ctypes.c_void_p(-1).value):
            if info.shmid >= 0:
                libc.shmctl(info.shmid, 0, None)  # IPC_RMID
            x11.XDestroyImage(image)
            self.shared[(width, height)] = (None, None)
            return None
        info.shmaddr = i.data = address
        info.readOnly = 0
        # A server that cannot reach the segment answers with an X error, which by default ends the
        # process: it is caught for the attach alone.
        failed = []
        handler = _X_ERROR_HANDLER(lambda display, event: failed.append(event) or 0)
        previous = x11.XSetErrorHandler(ctypes.cast(handler, ctypes.c_void_p))
        try:
            attached = xext.XShmAttach(self.display, ctypes.byref(info))
            x11.XSync(self.display, 0)
        finally:
            x11.XSetErrorHandler(previous)
        libc.shmctl(info.shmid, 0, None)  # IPC_RMID: gone once both sides let go, whatever happens
        if not attached or failed:
            libc.shmdt(ctypes.c_void_p(address))
            x11.XDestroyImage(image)
            self.shared[(width, height)] = (None, None)
            return None
        self.shared[(width, height)] = (image, info)
        return image

    def key(self, name):
        """Presses and releases one key (an X key name: Tab, Return, Escape)."""
        code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(name.encode()))
        if not code:
            raise np_ui.NpUiError(f"no key {name!r} on this display")
        self.xtest.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xtest.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XSync(self.display, 0)

    def grab(self, rect):
        x, y, w, h = rect
        image = self._shared_image(w, h) if self.xext is not None and w * h >= SHARED_GRAB_PIXELS else None
        if image:
            if not self.xext.XShmGetImage(self.display, self.root, image, x, y, 0xFFFFFFFF):
                raise np_ui.NpUiError(f"could not read the screen at {rect}")
            i = image.contents
            if i.bits_per_pixel != 32 or i.byte_order != 0:
                raise np_ui.NpUiError(f"unexpected screen format: {i.bits_per_pixel} bits, byte order {i.byte_order}")
            return Shot(x, y, i.width, i.height, ctypes.string_at(i.data, i.bytes_per_line * i.height),
                        i.bytes_per_line)
        image = self.x11.XGetImage(self.display, self.root, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            raise np_ui.NpUiError(f"could not read the screen at {rect}")
        try:
            i = image.contents
            if i.bits_per_pixel != 32 or i.byte_order != 0:
                raise np_ui.NpUiError(f"unexpected screen format: {i.bits_per_pixel} bits, byte order {i.byte_order}")
            return Shot(x, y, i.width, i.height, ctypes.string_at(i.data, i.bytes_per_line * i.height),
                        i.bytes_per_line)
        finally:
            self.x11.XDestroyImage(image)


def indicator_pixels(rect, focused, plain_rect, plain, other_rect):
    """Counter of (unfocused, focused) colours of the pixels around a control (at `rect` in the
    focused shot, at `plain_rect` in the plain one) that differ between the two shots, lined up on
    the control; pixels nearer to `other_rect` (the control focused in the plain shot, in its
    coordinates), whose own indicator differs too, are left out."""
    x, y, w, h = rect
    dx, dy = plain_rect[0] - x, plain_rect[1] - y
    area = (x - RING_MARGIN, y - RING_MARGIN, w + 2 * RING_MARGIN, h + 2 * RING_MARGIN)
    if other_rect is not None:
        ox, oy, ow, oh = other_rect
        other_rect = (ox - dx, oy - dy, ow, oh)
        near = (ox - dx - RING_MARGIN < x + w + RING_MARGIN and x - RING_MARGIN < ox - dx + ow + RING_MARGIN
                and oy - dy - RING_MARGIN < y + h + RING_MARGIN and y - RING_MARGIN < oy - dy + oh + RING_MARGIN)
        if not near:
            other_rect = None

    def distance(px, py, r):
        rx, ry, rw, rh = r
        return max(rx - px, 0, px - (rx + rw - 1), ry - py, py - (ry + rh - 1))

    x0, y0, x1, y1 = focused.clip(area)
    width = x1 - x0
    pairs = collections.Counter()
    for row in range(y0, y1):
        sy = focused.y + row
        py = sy + dy - plain.y
        if not 0 <= py < plain.height:
            continue
        px0 = focused.x + x0 + dx - plain.x
        if px0 < 0 or px0 + width > plain.width:
            continue
        a, b = plain.row(py, px0, px0 + width), focused.row(row, x0, x1)
        if a == b:
            continue
        before = struct.unpack(f"<{width}I", a)
        after = struct.unpack(f"<{width}I", b)
        # A ring is a thin line: most of a row is the same, so it is compared a stretch at a time
        # and only the stretches that differ pixel by pixel.
        for start in range(0, width, TILE):
            end = min(width, start + TILE)
            if a[4 * start:4 * end] == b[4 * start:4 * end]:
                continue
            for i in range(start, end):
                if before[i] == after[i]:
                    continue
                if other_rect is not None:
                    sx = focused.x + x0 + i
                    if distance(sx, sy, other_rect) < distance(sx, sy, rect):
                        continue
                pairs[(before[i] & 0xFFFFFF, after[i] & 0xFFFFFF)] += 1
    return pairs


# --------------------------------------------------------------------------------------------------
# The accessibility tree

View = collections.namedtuple("View", "controls focus seen frame elements")


def _rect(el):
    r = el.extents
    return tuple(r) if r and r[2] > 0 and r[3] > 0 else None


def read_view(session):
    """One pass over the tree: the controls on the page (key -> Control, on screen or scrolled out of
    view, not hidden), the deepest focused element, every element read (key -> Control) and the
    window's rectangle."""
    app = session.app()
    try:
        app.acc.clear_cache()
    except Exception:
        pass
    controls, seen, elements = {}, {}, {}
    focus, frame = None, None
    stack = [(c, None) for c in reversed(app.children())]
    while stack:
        el, parent_role = stack.pop()
        states = set(el.states)
        rect = _rect(el)
        # Qt reports a control scrolled out of view neither visible nor showing, but with its place;
        # a hidden one has none.
        if rect is None and not {"showing", "visible"} & states:
            continue
        key = tuple(el.path)
        c = Control(key, el.role, el.name, rect, frozenset(states))
        seen[key] = c
        elements[key] = el
        if frame is None and len(key) == 1 and el.role == "frame" and rect:
            frame = rect
        if "focused" in states and (focus is None or len(key) > len(focus)):
            focus = key
        if ("focusable" in states and el.role in CONTROL_ROLES and rect is not None
                and (el.role != "page tab" or parent_role == "page tab list")):
            controls[key] = c
        stack.extend((child, el.role) for child in reversed(el.children()))
    return View(controls, focus, seen, frame, elements)


def window_frame(session):
    """The window's rectangle, read from the application's own children only."""
    app = session.app()
    try:
        app.acc.clear_cache()
    except Exception:
        pass
    for el in app.children():
        if el.role == "frame":
            rect = _rect(el)
            if rect is not None:
                return rect
    return None


def _fresh(session, view, keys):
    """(key, states, rect) of `keys` read again, or None when one is gone."""
    try:
        session.app().acc.clear_cache()
    except Exception:
        pass
    out = []
    for key in keys:
        old = view.elements[key]
        fresh = np_ui.Element(old.acc, old.path, old._A)
        states = frozenset(fresh.states)
        if not states:
            return None
        out.append((key, states, fresh))
    return out


def focused_control(session, view, likely=None):
    """Which of the view's controls has the focus now, from their states alone (a tenth of a full
    read); None when none of them has. `likely` (the control Tab reached next last round) is asked
    first: once the order is known, one question instead of one per control."""
    if likely in view.controls:
        fresh = _fresh(session, view, [likely])
        if fresh and "focused" in fresh[0][1]:
            return likely
    for key, states, _ in _fresh(session, view, view.controls) or ():
        if "focused" in states:
            return key
    return None


def refresh(session, view, focus):
    """The view with the states and places of its controls and of what holds them read again (what
    a key press changes); a full read when the screen changed under the check."""
    keys = set(view.controls)
    keys.update(key[:depth] for key in view.controls for depth in range(1, len(key)))
    fresh = _fresh(session, view, sorted(keys))
    if fresh is None:
        return read_view(session)
    seen = dict(view.seen)
    for key, states, el in fresh:
        seen[key] = seen[key]._replace(rect=_rect(el), states=states)
    controls = {key: seen[key] for key in view.controls}
    return View(controls, focus, seen, view.frame, view.elements)


def inside(key, container):
    return container is not None and key[:len(container)] == container


def visible_part(view, key):
    """The control's rectangle clipped by every element around it (a scrolled page, a card), or None."""
    if view.seen[key].rect is None:
        return None  # no extent: a control of a closed popup, never on screen
    x, y, w, h = view.seen[key].rect
    x1, y1 = x + w, y + h
    for depth in range(1, len(key)):
        around = view.seen.get(key[:depth])
        if around is None or around.rect is None:
            continue
        ax, ay, aw, ah = around.rect
        x, y, x1, y1 = max(x, ax), max(y, ay), min(x1, ax + aw), min(y1, ay + ah)
    if x1 <= x or y1 <= y:
        return None
    return x, y, x1 - x, y1 - y


def fully_shown(view, key):
    part = visible_part(view, key)
    return part is not None and part == view.seen[key].rect and "showing" in view.seen[key].states


# --------------------------------------------------------------------------------------------------
# The check

class ScreenCheck:
    def __init__(self, app, screen, out):
        self.app = app
        self.s = app.session
        self.screen = screen
        self.out = out
        self.pixels = Screen(self.s.state["display"])
        self.env = self.s.env()
        self.found = []
        self.notes = []
        # What the first Tab round taught (see tab_walk), and the reading order it starts from.
        self.next_stop = {}
        self.single_frame = {}
        self.seen_after = {}
        self.reading_next = {}

    @property
    def theme(self):
        return self.app.desktop.theme

    def finding(self, control, what, value, theme=None):
        """A finding in the theme shown now (or `theme`)."""
        f = Finding(self.screen, theme or self.theme, control, what, value)
        if f not in self.found:
            self.found.append(f)

    def anywhere(self, control, what, value):
        """A finding that holds whatever the theme (names, roles, keys)."""
        self.finding(control, what, value, ANY_THEME)

    def key(self, name):
        self.pixels.key(name)

    def park_pointer(self):
        """Moves the pointer off the window, so no control shows its hover state."""
        width, height = (int(v) for v in self.s.state["screen"].split("x")[:2])
        subprocess.run(["xdotool", "mousemove", str(width - 1), str(height - 1)], env=self.env, check=True,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=10)

    def grab(self):
        self.whole = self.pixels.grab(self.frame)
        return self.whole

    def settle(self, before=None, quiet_s=THEME_QUIET_S, change_s=None, quiet=None):
        """The window once it has stopped changing (a spinner or a caret aside) for quiet_s; with
        `before`, once it has first differed from it; with `quiet` (a shot that ended such a wait, and
        when it was taken), counting the quiet from then when the window still looks the same, so a
        window that was waited out once is not waited out again. Returns (shot, changed)."""
        start = time.monotonic()
        last = self.grab()
        changed = before is None or before.changed_much(last)
        quiet_since = time.monotonic()
        if quiet is not None and not quiet[0].changed_much(last):
            quiet_since = quiet[1]
        while True:
            now = time.monotonic()
            if changed and now - quiet_since >= quiet_s:
                return last, True
            if not changed and change_s is not None and now - start >= change_s:
                return last, False
            if now - start >= SETTLE_S + (change_s or 0):
                self.notes.append(f"the window kept changing for {SETTLE_S} s")
                return last, changed
            time.sleep(GRAB_EVERY_S)
            shot = self.grab()
            if shot.changed_much(last):
                quiet_since = time.monotonic()
            if not changed and before.changed_much(shot):
                changed = True
                quiet_since = time.monotonic()
            last = shot

    def quiet_area(self, rect, meanwhile=None):
        """A shot of the window once `rect` has not changed for FOCUS_QUIET_S (the style's focus
        transition). `meanwhile()` (a read of the tree) is made while the area is quiet, in the time
        the wait would spend idle: made again when the area changes after it, so what it returns
        holds for the shot. Returns (shot, what meanwhile returned, whether the area changed after
        the first grab)."""
        x0, y0, x1, y1 = self.whole.clip(rect)
        area = (self.frame[0] + x0, self.frame[1] + y0, x1 - x0, y1 - y0) if x1 > x0 and y1 > y0 else self.frame
        start = time.monotonic()
        last = self.pixels.grab(area)
        quiet_since = start
        result, pending, still, moved = None, meanwhile is not None, False, False
        while True:
            now = time.monotonic()
            if not pending and (now - quiet_since >= FOCUS_QUIET_S or now - start >= SETTLE_S):
                return self.grab(), result, moved
            if pending and (still or now - start >= SETTLE_S):
                result, pending = meanwhile(), False
            else:
                time.sleep(AREA_EVERY_S)
            shot = self.pixels.grab(area)
            still = shot.same(last)
            if not still:
                moved = True
                quiet_since = time.monotonic()
                # Past SETTLE_S the area is taken as it is, with the last read made.
                pending = pending or (meanwhile is not None and quiet_since - start < SETTLE_S)
            last = shot

    def still(self, shot, rect):
        """Whether a screen rectangle shows now what `shot` (of the whole window) showed there."""
        part = shot.crop(rect)
        if not part.width or not part.height:
            return False
        return self.pixels.grab((part.x, part.y, part.width, part.height)).data == part.data

    def repainted(self, before, view, keys):
        """Waits until the window differs from the shot `before` around the controls `keys` (the one
        that took the focus and the one that lost it), for at most FOCUS_REPAINT_S: their focus
        indicators change on the frame after the focus moved, which may come well after the tree says
        so. A caret blinking inside a field is no such change, but a change wider than a caret inside
        it is (an indicator drawn within the field). False when nothing changed."""
        shown = [view.seen[k] for k in keys if k in view.seen and view.seen[k].rect]
        areas = [self._area(view, c.key, None) for c in shown]
        carets = [c.rect for c in shown if c.role in CARET_ROLES]
        # Only the part of the window around the areas is read again: a whole grab costs several
        # times more, and on a long form there are hundreds of them.
        region = None
        if areas:
            part = before.crop(_union(areas))
            if part.width and part.height:
                before, region = part, (part.x, part.y, part.width, part.height)
        deadline = time.monotonic() + FOCUS_REPAINT_S
        while True:
            shot = self.pixels.grab(region) if region else self.grab()
            if (any(shot.differs_outside(before, area, carets) for area in areas or [self.frame])
                    or any(shot.changed_width(before, r) > CARET_PX for r in carets)):
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(REPAINT_EVERY_S)

    def show(self, theme, quiet=None):
        """The window in `theme`, once it has repainted; `quiet` as for settle."""
        t = time.monotonic()
        shot = self.switch_theme(theme) if theme != self.app.desktop.theme else self.settle(quiet=quiet)[0]
        trace(f"{theme} shown", t)
        return shot

    def switch_theme(self, theme):
        before = self.grab()
        self.app.desktop.switch(theme)
        shot, changed = self.settle(before, change_s=THEME_CHANGE_S)
        if not changed:
            self.finding("", "the window did not change when the desktop switched its theme",
                         f"no repaint within {THEME_CHANGE_S} s")
        return shot

    # ---- one theme ---------------------------------------------------------------------------------

    def tab_walk(self, presses, expected_keys, learn, start=None, shown=None):
        """Presses Tab `presses` times; after each press waits for the focus to move and the area
        around it to settle. Returns the steps: (view, shot) before the first press, then after each.
        With `learn` (the first round) it notes where Tab goes from each control, which focus moves
        show in a single frame and what the tree looked like after each. A later round asks the
        control Tab reached last time first, and where that move was drawn in one frame and the
        control still stands where it stood, takes the window as soon as that frame shows, with the
        tree as it was read then: only the colours differ between rounds. `start` (where the last
        round ended) stands for a whole read of the tree when nothing has moved since; `shown` (the
        window just waited out in this theme) is the first step when the focus area still shows
        the same pixels."""
        view = start
        if (view is None or view.focus not in view.controls or not self._stands(view, (view.focus,))
                or focused_control(self.s, view, view.focus) != view.focus):
            view = read_view(self.s)
        around = self._area(view, view.focus, None)
        if shown is not None and self.still(shown, around):
            steps = [(view, shown)]
        else:
            steps = [(view, self.quiet_area(around)[0])]
        spent = collections.Counter()
        for _ in range(presses):
            previous = view.focus
            before = steps[-1][1]
            t = time.monotonic()
            focus = self.press_tab(view, 0.3 if len(expected_keys) < 2 else FOCUS_MOVE_S,
                                   self.next_stop.get(previous, self.reading_next.get(previous)))
            spent["tab"] += time.monotonic() - t
            t = time.monotonic()
            drawn = True
            if focus is None:
                view = read_view(self.s)  # the focus went to something else than a control, or nowhere
            elif focus != previous and not self.repainted(before, view, (focus, previous)):
                drawn = False
                self.notes.append(f"{self.theme}: no repaint around {self._name(view, focus)!r} within "
                                  f"{FOCUS_REPAINT_S} s of it taking the focus")
            spent["repaint"] += time.monotonic() - t
            t = time.monotonic()
            move = (previous, focus)
            known = self.seen_after.get(move) if drawn and not learn and self.single_frame.get(move) else None
            if known is not None and self._stands(known, move):
                view, shot = known, self.grab()
                spent["taken at once"] += 1
            else:
                # The states and places are read while the focus transition is waited out.
                shot, fresh, moved = self.quiet_area(
                    self._area(view, view.focus if focus is None else focus, previous),
                    None if focus is None else (lambda v=view, f=focus: refresh(self.s, v, f)))
                if fresh is not None:
                    view = fresh
                if focus is not None and fresh is not None:
                    # The latest view of a move: by the second round the page scrolls as it will
                    # in every round after.
                    self.seen_after[move] = view
                if learn and focus is not None:
                    self.next_stop.setdefault(previous, focus)
                    self.single_frame[move] = drawn and not moved and self.single_frame.get(move, True)
            spent["quiet and refresh"] += time.monotonic() - t
            steps.append((view, shot))
        if TRACE:
            print("      [" + ", ".join(f"{k} {v}" if isinstance(v, int) else f"{k} {v:.2f} s"
                                         for k, v in spent.items()) + "]", flush=True)
        return steps

    def _stands(self, view, move):
        """Whether the controls are where `view` saw them: a page scrolled otherwise than in the
        round that read it (a round starts where the last one ended) makes that view wrong. The two
        controls of the move are asked, and one control of each group that moves as one (the
        children of one element)."""
        groups = {}
        for key in view.controls:
            groups.setdefault(key[:-1], key)
        asked = dict.fromkeys([k for k in move if k in view.controls] + list(groups.values()))
        fresh = _fresh(self.s, view, asked)
        return fresh is not None and all(_rect(el) == view.seen[key].rect for key, _, el in fresh)

    def press_tab(self, view, wait_s, likely=None):
        """Presses Tab; the control it moves the focus to (the same one after wait_s), or None when
        no control of the view has it. `likely` is asked first (see focused_control)."""
        previous = view.focus
        self.key("Tab")
        deadline = time.monotonic() + wait_s
        focus = None
        while True:
            if view.controls:
                focus = focused_control(self.s, view, likely)
            if (focus is not None and focus != previous) or time.monotonic() >= deadline:
                return focus
            time.sleep(0.015)

    def _area(self, view, key, other):
        rects = [view.seen[k].rect for k in (key, other) if k is not None and k in view.seen and view.seen[k].rect]
        if not rects:
            return self.frame
        x0 = min(r[0] for r in rects) - RING_MARGIN
        y0 = min(r[1] for r in rects) - RING_MARGIN
        x1 = max(r[0] + r[2] for r in rects) + RING_MARGIN
        y1 = max(r[1] + r[3] for r in rects) + RING_MARGIN
        return x0, y0, x1 - x0, y1 - y0

    def measure(self, steps, expected, theme):
        t = time.monotonic()
        self.measure_text(steps, expected, theme)
        self.measure_focus(steps, expected, theme)
        trace(f"{theme} measured", t)

    def measure_text(self, steps, expected, theme):
        """Each button's text against its background, without the focus and with it (in the first
        shot of each where it is fully shown); the lower of the two counts. The text area leaves out
        the button's edges (its outline, its focus indicator)."""
        for c in expected:
            if c.role not in TEXT_ROLES:
                continue
            worst = None
            for focused in (False, True):
                for view, shot in steps:
                    if (view.focus == c.key) == focused and c.key in view.seen and fully_shown(view, c.key):
                        x, y, w, h = view.seen[c.key].rect
                        dx, dy = min(8, w // 10), int(h * 0.22)
                        measured = text_contrast(shot.colours((x + dx, y + dy, w - 2 * dx, h - 2 * dy)))
                        if TRACE:
                            background, colour, ratio = measured
                            print(f"        {c.name[:40]!r}{' (focused)' if focused else ''}: "
                                  f"#{colour:06x} on #{background:06x} {ratio:.2f}:1")
                        if worst is None or measured[2] < worst[2]:
                            worst = measured + (" (focused)" if focused else "",)
                        break
            if worst is None:
                self.notes.append(f"{theme}: text of {c.name!r} not measured (never fully shown)")
            elif worst[2] < MIN_TEXT_CONTRAST:
                background, colour, ratio, state = worst
                self.finding(c.name, "text contrast too low",
                             f"{ratio:.2f}:1{state} (#{colour:06x} on #{background:06x}; {MIN_TEXT_CONTRAST}:1 needed)",
                             theme)

    def measure_focus(self, steps, expected, theme):
        """Each control's focus indicator: the pixels around it that differ between a step where it
        took the focus and a step where it had not (the nearest with the page where it was, else one
        where it scrolled, lined up on the control), against what they were without the focus."""
        for c in expected:
            shown = [i for i, (view, _) in enumerate(steps) if c.key in view.seen and fully_shown(view, c.key)]
            took = [i for i in shown if i > 0 and steps[i][0].focus == c.key and steps[i - 1][0].focus != c.key]
            pairs = []
            for i in took:
                for j in shown:
                    if steps[j][0].focus == c.key:
                        continue
                    moved = steps[j][0].seen[c.key].rect[:2] != steps[i][0].seen[c.key].rect[:2]
                    if moved and not (self._held(steps[i][0], c.key) and self._held(steps[j][0], c.key)):
                        continue
                    pairs.append((moved, abs(j - i), j > i, i, j))
            if not pairs:
                self.notes.append(f"{theme}: focus of {c.name!r} not measured "
                                  "(never seen focused and unfocused in view)")
                continue
            _, _, _, i, j = min(pairs)
            focused_view, focused_shot = steps[i]
            plain_view, plain_shot = steps[j]
            # The control focused in the plain shot shows its own indicator there, which may reach
            # into the area compared; a page or a card that holds the focus draws none.
            other = plain_view.focus
            other_rect = plain_view.seen[other].rect if other in plain_view.controls else None
            changed = indicator_pixels(focused_view.seen[c.key].rect, focused_shot,
                                       plain_view.seen[c.key].rect, plain_shot, other_rect)
            x, y, w, h = focused_view.seen[c.key].rect
            area = w + h
            ratio = indicator_contrast(changed, area)
            if TRACE:
                print(f"        {c.name[:40]!r} focus: {ratio:.2f}:1 over {area} px")
            if ratio < MIN_FOCUS_CONTRAST and TRACE:
                # The two pictures compared, for a person to look at.
                name = "".join(ch if ch.isalnum() else "-" for ch in c.name[:30])
                for shot, r, state in ((focused_shot, focused_view.seen[c.key].rect, "focused"),
                                       (plain_shot, plain_view.seen[c.key].rect, "unfocused")):
                    around = (r[0] - 2 * RING_MARGIN, r[1] - 2 * RING_MARGIN, r[2] + 4 * RING_MARGIN,
                              r[3] + 4 * RING_MARGIN)
                    shot.crop(around).save_png(os.path.join(self.out, f"{self.screen}-{theme}-{name}-{state}.png"))
            if ratio < MIN_FOCUS_CONTRAST:
                self.finding(c.name, "focus indicator contrast too low",
                             f"{ratio:.2f}:1 over {area} px ({sum(changed.values())} px changed; "
                             f"{MIN_FOCUS_CONTRAST}:1 needed)", theme)

    def _held(self, view, key):
        """Whether the control and the margin around it lie inside everything that holds it, so a
        scrolled page moves them all alike."""
        x, y, w, h = view.seen[key].rect
        x0, y0, x1, y1 = x - RING_MARGIN, y - RING_MARGIN, x + w + RING_MARGIN, y + h + RING_MARGIN
        for depth in range(1, len(key)):
            outer = view.seen.get(key[:depth])
            if outer is not None and outer.rect is not None:
                ox, oy, ow, oh = outer.rect
                if x0 < ox or y0 < oy or x1 > ox + ow or y1 > oy + oh:
                    return False
        return True

    # ---- the whole screen --------------------------------------------------------------------------

    def run(self, dialog, cancel, cancelled, press, links, disabled):
        t0 = time.monotonic()
        self.s.focus_window()
        self.park_pointer()
        self.frame = window_frame(self.s)
        if self.frame is None:
            raise np_ui.NotFound("no window to check")
        settled = self.settle()[0]
        quiet = (settled, time.monotonic())

        view = read_view(self.s)
        container = self._dialog(view, dialog)
        # Qt 6.4 does not tell screen readers that a Qt Quick control is
        # disabled (its accessible state never carries it), so a disabled
        # control is only left out of the keyboard order here.
        expected = [c for c in view.controls.values()
                    if c.name not in disabled and (container is None or inside(c.key, container))]
        for c in expected:
            if not c.name:
                self.anywhere(f"(unnamed {c.role})", "has no name", f"at {c.rect[0]},{c.rect[1]}")
        for name in links:
            for c in expected:
                if c.name == name and c.role != "link":
                    self.anywhere(name, "a link announced as something else", c.role)
        if container is not None and view.focus is not None and not inside(view.focus, container):
            self.anywhere(self._name(view, view.focus), "the open dialog did not take the keyboard focus", "")

        order = [c.key for c in reading_order(expected)]
        self.reading_next = {key: order[(i + 1) % len(order)] for i, key in enumerate(order)}
        themes = list(THEMES[THEMES.index(self.theme):] + THEMES[:THEMES.index(self.theme)])
        # A lone control keeps the focus once it has it: each theme is first seen without it, so
        # its focus indicator has something to be told from.
        unfocused = {}
        if len(expected) == 1 and view.focus != expected[0].key:
            for theme in themes:
                shot = self.show(theme, quiet)
                quiet = None
                unfocused[theme] = (read_view(self.s), shot)
        first = True
        last_view = None
        # A theme's shots are measured (and its picture saved) while the next theme is walked
        # through, which mostly waits for frames.
        measuring = concurrent.futures.ThreadPoolExecutor(max_workers=1)
        measured = []
        for theme in themes:
            shot = self.show(theme, quiet)
            quiet = None
            measured.append(measuring.submit(shot.save_png, os.path.join(self.out, f"{self.screen}-{theme}.png")))
            if not expected and not first:
                continue
            # Once round and back to the first stop (after a lead-in), to learn the order; then once
            # round in each theme, to see every control take the focus and lose it.
            presses = len(expected) + 2 if first else len(expected)
            t = time.monotonic()
            steps = self.tab_walk(presses, [c.key for c in expected], first, last_view, shot)
            last_view = steps[-1][0]
            trace(f"{presses} Tab presses", t)
            if first:
                self._keyboard(steps, expected, container, presses)
            if theme in unfocused:
                steps = [unfocused[theme]] + steps
            measured.append(measuring.submit(self.measure, steps, expected, theme))
            first = False
        try:
            for job in measured:
                job.result()
        finally:
            measuring.shutdown()

        if press is not None:
            t = time.monotonic()
            self._press(press, expected)
            trace("Return", t)
        if container is not None and cancel is not None:
            self._escape(dialog, cancel, cancelled, view, container)
        took = time.monotonic() - t0
        print(f"  a11y {self.screen}: {len(expected)} controls, {len(self.found)} findings, {took:.1f} s", flush=True)
        self.print_results()

    def print_results(self):
        """With NP_A11Y_TRACE=1, what could not be measured and what was found; the findings are
        listed at the end of the test in any case, all together."""
        if not TRACE:
            if self.notes:
                print(f"    ({len(self.notes)} measurements left out; NP_A11Y_TRACE=1 lists them)")
            return
        for note in self.notes:
            print(f"    ({note})")
        for f in self.found:
            print(f"    {format_finding(f)}")

    def _name(self, view, key):
        c = view.seen.get(key)
        return (c.name or f"(unnamed {c.role})") if c else "(nothing)"

    def _dialog(self, view, dialog, judge=True):
        """The open dialog's layer: the element of the window, above the page, that holds the text
        `dialog`. With `judge`, the element around the text that screen readers take for the dialog
        must be announced as one, with a name."""
        if dialog is None:
            return None
        for key, c in view.seen.items():
            if c.name == dialog and "showing" in c.states and len(key) >= 2:
                layer = key[:2]
                around = [view.seen[key[:depth]] for depth in range(len(key), 1, -1) if key[:depth] in view.seen]
                announced = next((a for a in around if a.role in DIALOG_ROLES), None)
                if judge and announced is None:
                    self.anywhere(dialog, "a dialog announced as something else", view.seen[layer].role)
                if judge and announced is not None and not announced.name:
                    self.anywhere(dialog, "the dialog has no name", announced.role)
                return layer
        raise np_ui.NotFound(f"no open dialog shows {dialog!r}")

    def _keyboard(self, steps, expected, container, presses):
        stops = [view.focus for view, _ in steps[1:]]
        if TRACE:
            print("        Tab: " + " > ".join(self._name(steps[0][0], k) if k else "(nothing)"
                                              for k in [steps[0][0].focus] + stops))
        if not expected and all(k == steps[0][0].focus for k in stops):
            return  # nothing to reach, and Tab does not move the focus anywhere
        seen = {}
        for view, _ in steps:
            seen.update(view.seen)
        in_dialog = (lambda key: inside(key, container)) if container is not None else None
        for control, what, value in keyboard_findings(expected, stops, seen, presses, in_dialog):
            self.anywhere(control, what, value)
        for view, _ in steps[1:]:
            if view.focus in view.controls and not fully_shown(view, view.focus):
                self.anywhere(self._name(view, view.focus), "Tab focuses it but leaves it out of view",
                             f"at {view.seen[view.focus].rect}")

    def announcement(self, text):
        """An announcement (a snack bar) is exposed as an alert and readable in every theme. It is up
        for a few seconds only: each theme is measured as soon as the bar around it has repainted."""
        t0 = time.monotonic()
        self.s.focus_window()
        view = read_view(self.s)
        self.frame = view.frame
        found = [(k, c) for k, c in view.seen.items() if c.name == text and "showing" in c.states and c.rect]
        if not found:
            raise np_ui.NotFound(f"no announcement {text!r} on screen")
        key, c = found[0]
        if c.role not in ANNOUNCEMENT_ROLES:
            self.anywhere(text, "an announcement not exposed as an alert", c.role)
        x, y, w, h = c.rect
        bar = (x - 2 * RING_MARGIN, y - 2 * RING_MARGIN, w + 4 * RING_MARGIN, h + 4 * RING_MARGIN)
        start = THEMES.index(self.theme)
        measured = []
        for theme in THEMES[start:] + THEMES[:start]:
            if theme != self.theme:
                before = self.grab()
                self.app.desktop.switch(theme)
                self.settle(before, change_s=THEME_CHANGE_S, quiet_s=0.0)
            shot = self.pixels.grab(self.frame)
            quiet_since = time.monotonic()
            while time.monotonic() - quiet_since < THEME_QUIET_S and time.monotonic() - t0 < SETTLE_S:
                time.sleep(GRAB_EVERY_S)
                again = self.pixels.grab(self.frame)
                if not again.same(shot, bar):
                    quiet_since = time.monotonic()
                shot = again
            still = _fresh(self.s, view, [key])
            if not still or "showing" not in still[0][1]:
                break
            shot.save_png(os.path.join(self.out, f"{self.screen}-announcement-{theme}.png"))
            # The label's own box: the bar's colour shows between the letters.
            background, colour, ratio = text_contrast(shot.colours(c.rect))
            if TRACE:
                print(f"        announcement: #{colour:06x} on #{background:06x} {ratio:.2f}:1")
            measured.append(theme)
            if ratio < MIN_TEXT_CONTRAST:
                self.finding(text, "text contrast too low", f"{ratio:.2f}:1 (#{colour:06x} on #{background:06x}; "
                             f"{MIN_TEXT_CONTRAST}:1 needed)", theme)
        missed = [t for t in THEMES if t not in measured]
        if missed:
            self.notes.append(f"the announcement was gone before {', '.join(missed)} was measured")
        print(f"  a11y {self.screen} announcement: {len(self.found)} findings, {time.monotonic() - t0:.1f} s",
              flush=True)
        self.print_results()

    def _press(self, press, expected):
        name, pressed, undo = press
        target = [c for c in expected if c.name == name]
        if not target:
            raise np_ui.NotFound(f"no control {name!r} to press with Return")
        view = read_view(self.s)
        for _ in range(2 * len(expected) + 2):
            if view.focus == target[0].key:
                break
            view = view._replace(focus=self.press_tab(view, FOCUS_MOVE_S))
        else:
            return  # not reachable with Tab; already a finding
        self.key("Return")
        if not pressed(PRESS_S):
            self.anywhere(name, "Return on the focused button does not press it", "")
            # Pressed with the mouse instead, so what the press leads to is still checked.
            self.s.click(np_ui.Selector(path=".".join(map(str, target[0].key))))
            if not pressed(PRESS_S):
                raise np_ui.NotFound(f"a click on {name!r} did not do what the flow expects either")
        if undo is not None:
            undo()

    def _escape(self, dialog, cancel, cancelled, view, container):
        """Escape must do what the dialog's cancelling button does: close it, and (`cancelled`) undo
        what it was open for. When Escape leaves it open, the button is pressed instead. The button
        must be in the dialog as the check first read it (`view`, `container`); it is looked up
        again only to be pressed."""
        if not any(inside(key, container) and c.name == cancel for key, c in view.controls.items()):
            raise np_ui.NotFound(f"no {cancel!r} in the dialog {dialog!r}")
        self.key("Escape")
        if self._gone(dialog, PRESS_S):
            if cancelled is not None and not cancelled(PRESS_S):
                self.anywhere(dialog, f"Escape closes the dialog without doing what {cancel!r} does", "")
                raise np_ui.NotFound(f"after Escape the screen is not what {cancel!r} leaves; the flow cannot go on")
            return
        self.anywhere(dialog, "Escape does not close the dialog", "")
        button = self._button_in_dialog(dialog, cancel)
        self.s.click(np_ui.Selector(path=".".join(map(str, button))))
        if not self._gone(dialog, PRESS_S) or (cancelled is not None and not cancelled(PRESS_S)):
            raise np_ui.NotFound(f"{cancel!r} did not close the dialog {dialog!r} as the flow expects")

    def _button_in_dialog(self, dialog, name):
        view = read_view(self.s)
        layer = self._dialog(view, dialog, judge=False)
        for key, c in view.controls.items():
            if inside(key, layer) and c.name == name:
                return key
        raise np_ui.NotFound(f"no {name!r} in the dialog {dialog!r}")

    def _gone(self, text, timeout):
        try:
            self.s.wait_for(name=text, gone=True, timeout=timeout)
            return True
        except np_ui.NotFound:
            return False


def format_finding(f):
    value = f" [{f.value}]" if f.value else ""
    name = f.control if len(f.control) <= 60 else f.control[:57] + "..."
    control = f" {name!r}:" if name else ""
    return f"{f.screen} / {f.theme}:{control} {f.what}{value}"


def check_screen(app, screen, dialog=None, cancel=None, cancelled=None, press=None, links=(), disabled=()):
    """Checks the screen the application shows now (see the module's description).

    dialog: a text shown in the open dialog, when one is open; Tab must stay inside it.
    cancel: the name of that dialog's cancelling button; Escape must close the dialog as it does
      (when Escape does not, the button is pressed, so the flow goes on as if it had).
    cancelled(timeout) -> bool: whether what the cancelling button undoes is undone (beyond the
      dialog closing), checked after Escape.
    press: (button name, pressed(timeout) -> bool, undo() or None): Return on that focused button
      must press it, which `pressed` tells; `undo` brings the screen back.
    links: names of controls that must be announced as links.
    disabled: names of controls that are disabled now (left out of the keyboard order).
    Returns the findings of this screen (they are kept in FINDINGS too)."""
    check = ScreenCheck(app, screen, app.out)
    started = time.monotonic()
    try:
        check.run(dialog, cancel, cancelled, press, links, disabled)
    finally:
        check.pixels.close()
        FINDINGS.extend(check.found)
        # What each check costs, so that a slow one shows in every run's output.
        print(f"  screen check {screen!r}: {time.monotonic() - started:.1f} s")
    return check.found


def check_announcement(app, screen, text):
    """Checks the announcement `text` (a snack bar) up on the screen now: announced as an alert, its
    text readable in the four themes. Call it as soon as it shows: it is up for a few seconds."""
    check = ScreenCheck(app, screen, app.out)
    try:
        check.announcement(text)
    finally:
        check.pixels.close()
        FINDINGS.extend(check.found)
    return check.found
