#!/usr/bin/python3
"""The measures of the screen check on made-up screens, where the right answer is known: the
contrast of a button's text among smoothed edges, a focus indicator that is there or is not, the
reading order of rows that are not quite level, and the ways a Tab order goes wrong.

  screen_check_test.py        (no display, no application)
"""

import collections
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "atspi"))

import screen_check as sc  # noqa: E402

WHITE, BLACK = 0xFFFFFF, 0x000000
Control = sc.Control


def control(name, x, y, w=100, h=40, role="push button", parent=(0, 0)):
    return Control(parent + (name,), role, name, (x, y, w, h), frozenset())


def button_pixels(background, text, text_share=0.08, edge_colours=()):
    """A button's text area: mostly background, some pixels in the text colour, and smoothing."""
    n = 2000
    text_count = int(n * text_share)
    pixels = [text] * text_count
    for colour in edge_colours:
        pixels += [colour] * 20
    return pixels + [background] * (n - len(pixels))


class ContrastTest(unittest.TestCase):
    def test_ratios_of_known_pairs(self):
        for a, b, expected in ((BLACK, WHITE, 21.0), (WHITE, WHITE, 1.0), (0x777777, WHITE, 4.48),
                               (0x767676, WHITE, 4.54)):
            with self.subTest(a=hex(a), b=hex(b)):
                self.assertAlmostEqual(sc.contrast(a, b), expected, places=2)
                self.assertAlmostEqual(sc.contrast(b, a), expected, places=2)

    def test_text_contrast_finds_the_text_among_smoothing_and_strays(self):
        dark_blue, light_blue = 0x0B1D51, 0xA8C7FA
        cases = {
            # light text on a light fill: what a dark theme's filled button must not do
            "low on a light fill": (button_pixels(light_blue, WHITE, edge_colours=(0xD0E0FF,)), light_blue, WHITE),
            "dark text on the same fill": (button_pixels(light_blue, dark_blue, edge_colours=(0x5A6F9F,)),
                                           light_blue, dark_blue),
            # a few stray dark pixels (a shadow's corner) are not the text
            "strays ignored": (button_pixels(WHITE, 0xBBBBBB) + [BLACK] * 3, WHITE, 0xBBBBBB),
            # a text smaller than the background but larger than the threshold still counts
            "thin text": (button_pixels(WHITE, 0x555555, text_share=0.01), WHITE, 0x555555),
        }
        for name, (pixels, background, text) in cases.items():
            with self.subTest(name):
                found_background, found_text, ratio = sc.text_contrast(collections.Counter(pixels))
                self.assertEqual((found_background, found_text), (background, text))
                self.assertAlmostEqual(ratio, sc.contrast(text, background))

    def test_focus_indicator_needs_its_area_in_contrast(self):
        area = 200  # half the control's outline
        ring = collections.Counter({(WHITE, 0x1A73E8): 400})
        faint = collections.Counter({(WHITE, 0xE8F0FE): 5000})  # a tint over the whole button
        caret = collections.Counter({(WHITE, BLACK): 30, (WHITE, 0xF0F0F0): 3000})
        self.assertGreater(sc.indicator_contrast(ring, area), 4.5)
        self.assertLess(sc.indicator_contrast(faint, area), 1.2)
        # a caret alone is not an indicator: too few of its pixels stand out
        self.assertLess(sc.indicator_contrast(caret, area), 1.2)
        self.assertEqual(sc.indicator_contrast(collections.Counter(), area), 1.0)


class ReadingOrderTest(unittest.TestCase):
    def test_rows_read_left_to_right_even_when_not_level(self):
        a, b = control("Cancel", 600, 400), control("Open", 720, 396)   # a row, 4 px apart
        c = control("Sign in", 100, 100, 400, 48)
        d = control("Terms", 520, 555, 125, 48)
        e = control("Privacy", 390, 557, 112, 48)
        self.assertEqual([x.name for x in sc.reading_order([a, b, c, d, e])],
                         ["Sign in", "Cancel", "Open", "Privacy", "Terms"])

    def test_a_column_beside_another_is_read_whole(self):
        # the note on the left and a side panel on the right, under a bar: Tab goes down the note,
        # then the panel, though the panel's first control sits level with the note's first
        back = control("Back", 10, 10, parent=(0, 0, 0))
        profile = control("Profile", 300, 80, parent=(0, 0, 1))
        details = control("Details", 20, 140, parent=(0, 0, 1))
        sign = control("Sign", 20, 600, parent=(0, 0, 1))
        history = control("History", 1010, 70, parent=(0, 0, 2))
        notes = control("Notes", 1010, 130, parent=(0, 0, 2))
        self.assertEqual([x.name for x in sc.reading_order([notes, sign, history, details, profile, back])],
                         ["Back", "Profile", "Details", "Sign", "History", "Notes"])

    def test_stacked_controls_stay_in_rows_of_their_own(self):
        tall = control("Agree", 240, 511, 820, 68, role="check box")
        below = control("Authorized", 240, 591, 820, 68, role="check box")
        self.assertEqual([x.name for x in sc.reading_order([below, tall])], ["Agree", "Authorized"])


class KeyboardTest(unittest.TestCase):
    def setUp(self):
        self.a, self.b, self.c = control("A", 0, 0), control("B", 0, 50), control("C", 0, 100)
        self.expected = [self.a, self.b, self.c]
        self.seen = {x.key: x for x in self.expected}

    def whats(self, stops, extra=(), in_dialog=None):
        seen = dict(self.seen)
        seen.update({x.key: x for x in extra})
        return [(name, what) for name, what, _ in
                sc.keyboard_findings(self.expected, [s.key if s else None for s in stops], seen, len(stops), in_dialog)]

    def test_cycles_and_lead_ins(self):
        a, b, c = self.a, self.b, self.c
        self.assertEqual(sc.tab_cycle([1, 2, 3, 1, 2]), ([], [1, 2, 3]))
        self.assertEqual(sc.tab_cycle([9, 1, 2, 1, 2]), ([9], [1, 2]))
        self.assertEqual(sc.tab_cycle([1, 1, 1]), ([], [1]))
        self.assertEqual(sc.tab_cycle([1, 2, 3, 4]), ([1, 2, 3, 4], None))
        # any starting point of the round is the same order
        for stops in ([a, b, c, a, b], [b, c, a, b, c], [c, a, b, c, a]):
            with self.subTest(start=stops[0].name):
                self.assertEqual(self.whats(stops), [])

    def test_what_goes_wrong(self):
        a, b, c = self.a, self.b, self.c
        panel = Control((0, 9), "panel", "", (0, 0, 10, 10), frozenset())
        unnamed = Control((0, 8), "push button", "", (0, 0, 10, 10), frozenset())
        behind = control("Behind", 0, 300)
        cases = {
            "out of order": ([a, c, b, a, c], [], None, [("", "Tab order is not the reading order")]),
            "one missed": ([a, b, a, b], [], None, [("C", "Tab does not reach it")]),
            "twice a round": ([a, b, a, c, a, b, a, c], [], None,
                              [("A", "Tab reaches it more than once per round")]),
            "a stop that is no control": ([a, panel, b, c, a], [panel], None, [
                ("(unnamed panel)", "Tab stops on it, but it is not announced as a control")]),
            "a stop without a name": ([a, b, c, unnamed, a], [unnamed], None,
                                      [("(unnamed push button)", "Tab stops on it, but it has no name")]),
            "focus nowhere": ([a, b, c, None, a, b, c, None], [], None,
                              [("", "Tab moves the focus where screen readers do not see it")]),
            "out of the dialog": ([a, b, c, behind, a], [behind], lambda key: key != behind.key,
                                  [("Behind", "Tab leaves the open dialog for it")]),
            "never round": ([a, b, c, behind], [behind], None,
                            [("", "Tab does not come back round")]),
        }
        for name, (stops, extra, in_dialog, expected) in cases.items():
            with self.subTest(name):
                self.assertEqual(self.whats(stops, extra, in_dialog), expected)


def make_shot(colour, width=64, height=32, patches=(), x=100, y=200):
    """A shot at (x, y) on the screen: one colour, with rectangles (x0, y0, x1, y1) of others."""
    pixels = [colour] * (width * height)
    for (x0, y0, x1, y1), patch_colour in patches:
        for py in range(y0, y1):
            for px in range(x0, x1):
                pixels[py * width + px] = patch_colour
    data = b"".join(p.to_bytes(4, "little") for p in pixels)
    return sc.Shot(x, y, width, height, data, 4 * width)


def ring(x0, y0, x1, y1, colour, width=2):
    """The four sides of a rectangular ring, as patches."""
    return [((x0, y0, x1, y0 + width), colour), ((x0, y1 - width, x1, y1), colour),
            ((x0, y0, x0 + width, y1), colour), ((x1 - width, y0, x1, y1), colour)]


class IndicatorPixelsTest(unittest.TestCase):
    """The pixels that make a control's focus indicator, between a shot with the focus on it and one
    without: 100 x 40 px controls at (20, 20) of a 200 x 120 px window at the screen's origin."""

    control = (20, 20, 100, 40)
    neighbour = (20, 68, 100, 40)  # the next control below, 8 px further down

    def measure(self, focused, plain, plain_rect=None, other_rect=None):
        pixels = sc.indicator_pixels(self.control, focused, plain_rect or self.control, plain, other_rect)
        return sc.indicator_contrast(pixels, self.control[2] + self.control[3])

    def test_a_ring_outside_the_control_counts(self):
        focused = make_shot(WHITE, 200, 120, ring(16, 16, 124, 64, BLACK), x=0, y=0)
        self.assertEqual(self.measure(focused, make_shot(WHITE, 200, 120, x=0, y=0)), 21.0)

    def test_the_neighbours_own_ring_does_not_count_for_it(self):
        # Without the focus the neighbour had it: its ring, reaching into the margin, goes away too.
        neighbour_ring = ring(16, 64, 124, 112, BLACK)
        plain = make_shot(WHITE, 200, 120, neighbour_ring, x=0, y=0)
        unchanged = make_shot(WHITE, 200, 120, x=0, y=0)
        self.assertEqual(self.measure(unchanged, plain, other_rect=self.neighbour), 1.0)
        self.assertGreater(self.measure(unchanged, plain), 1.0)  # what it would count without the rule

    def test_a_page_that_scrolled_is_lined_up_on_the_control(self):
        # The plain shot shows the page 30 px higher, with a line under the control that moved along.
        plain = make_shot(WHITE, 200, 120, [((20, 32, 120, 33), 0x888888)], x=0, y=0)
        focused = make_shot(WHITE, 200, 120, [((20, 62, 120, 63), 0x888888)], x=0, y=0)
        self.assertEqual(self.measure(focused, plain, plain_rect=(20, -10, 100, 40)), 1.0)
        with_ring = make_shot(WHITE, 200, 120, [((20, 62, 120, 63), 0x888888)] + ring(16, 16, 124, 64, BLACK),
                              x=0, y=0)
        self.assertEqual(self.measure(with_ring, plain, plain_rect=(20, -10, 100, 40)), 21.0)


class ShotTest(unittest.TestCase):
    def shot(self, colour, width=64, height=32, patch=None):
        return make_shot(colour, width, height, [patch] if patch else ())

    def test_colours_and_changed_tiles_in_screen_coordinates(self):
        plain = self.shot(WHITE)
        changed = self.shot(WHITE, patch=((20, 4, 22, 6), BLACK))
        self.assertEqual(changed.colours((120, 204, 2, 2)), {BLACK: 4})
        self.assertEqual(plain.colours((90, 190, 12, 12)), {WHITE: 4})  # clipped to the shot
        self.assertEqual(plain.changed_tiles(changed), {(0, 16)})
        self.assertTrue(plain.same(changed, (100, 200, 10, 10)))
        self.assertFalse(plain.same(changed))

    def test_a_change_beyond_the_noise_is_told_without_counting_every_tile(self):
        plain = self.shot(WHITE, 64, 64)
        everywhere = self.shot(BLACK, 64, 64)
        self.assertEqual(len(plain.changed_tiles(everywhere)), 16)
        self.assertEqual(len(plain.changed_tiles(everywhere, 3)), 4)  # the first row of tiles already passes 3
        self.assertFalse(plain.changed_much(self.shot(WHITE, 64, 64, patch=((0, 0, 48, 48), BLACK))))
        width = sc.TILE * (sc.NOISE_TILES + 1)
        self.assertTrue(make_shot(WHITE, width, 16).changed_much(make_shot(WHITE, width, 16, [((0, 0, width, 1), BLACK)])))

    def test_png_has_the_shots_size(self):
        path = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"screen-check-test-{os.getpid()}.png")
        try:
            self.shot(0x336699, 5, 3).save_png(path)
            with open(path, "rb") as f:
                head = f.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual((int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")), (5, 3))
        finally:
            if os.path.exists(path):
                os.remove(path)


if __name__ == "__main__":
    unittest.main()
