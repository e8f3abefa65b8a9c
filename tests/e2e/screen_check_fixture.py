#!/usr/bin/python3
"""Tries the screen check on a window of known controls (fixture/ScreenCheckFixture.qml): it must
find the planted faults, in the themes where they show, and nothing about the controls that are
right. The window follows the stand-in settings portal as the application does.

  screen_check_fixture.py --fixture BIN/np_screen_check_fixture --qml FIXTURE.qml --out DIR

Exit codes: 0 passed, 1 failed, 77 skipped (the reason is printed).
"""

import argparse
import collections
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
import screen_check  # noqa: E402

FAULTY_TEXT = "This dialog keeps Escape out and lets Tab out."
ALL = len(screen_check.THEMES)
# (control, what) -> how many times: once for the keyboard and names, once per theme for colours.
EXPECTED = {
    "fixture": {("Faint", "text contrast too low"): ALL,
                ("No ring", "focus indicator contrast too low"): ALL,
                ("(unnamed push button)", "has no name"): 1,
                ("", "Tab order is not the reading order"): 1},
    "fixture-dialog": {},
}
# At least these; how Tab wanders once out of the dialog is the window's business.
FAULTY_AT_LEAST = {(FAULTY_TEXT, "the dialog has no name"), (FAULTY_TEXT, "Escape does not close the dialog"),
                   ("Open dialog", "Tab leaves the open dialog for it")}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fixture", required=True)
    ap.add_argument("--qml", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()

    e2e.check_prerequisites(backend=False)
    os.makedirs(args.out, exist_ok=True)
    app = e2e.App(args.fixture, f"screen-check-{os.getpid()}", {}, args.out, args=[args.qml])
    wrong = []

    def compare(screen, found):
        got = collections.Counter((f.control, f.what) for f in found)
        if screen in EXPECTED and got != collections.Counter(EXPECTED[screen]):
            wrong.append(f"{screen}: expected {dict(EXPECTED[screen])}, found {dict(got)}")
        missing = FAULTY_AT_LEAST - set(got) if screen == "fixture-faulty-dialog" else set()
        if missing:
            wrong.append(f"{screen}: missed {sorted(missing)}; found {dict(got)}")
        for f in found:
            print(f"  {screen_check.format_finding(f)}")

    def steps():
        app.launch({"role": "push button", "name": "Open dialog"})
        dialog_found = []

        def check_dialog():
            dialog_found.extend(e2e.check_screen(app, "fixture-dialog", dialog="Fixture dialog", cancel="Cancel"))

        found = e2e.check_screen(app, "fixture", press=("Open dialog", e2e.shows(app, name="Fixture dialog"),
                                                        check_dialog))
        compare("fixture", found)
        compare("fixture-dialog", dialog_found)
        app.session.click(role="push button", name="Open faulty dialog")
        app.session.wait_for(name=FAULTY_TEXT, timeout=e2e.SHOWN_S)
        compare("fixture-faulty-dialog", e2e.check_screen(app, "fixture-faulty-dialog", dialog=FAULTY_TEXT,
                                                          cancel="Close"))
        # What the check found is what this test expects, not a fault of the test.
        screen_check.FINDINGS.clear()
        if wrong:
            raise e2e.Failure("the screen check did not find what it should:\n  " + "\n  ".join(wrong))
        print("the screen check found the planted faults and nothing else")

    return e2e.run_steps(steps, [app], args.out)


if __name__ == "__main__":
    sys.exit(main())
