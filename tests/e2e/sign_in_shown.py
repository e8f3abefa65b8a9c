#!/usr/bin/python3
"""Starts NolderParvex against the contract backend and reads, through the accessibility tree, that
the sign-in page is what a user sees first, then checks that page for keyboard use, screen readers and
contrast in the four themes. Leaves screenshots of the window in the output folder.

  sign_in_shown.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from sign_in_flows import check_sign_in_screen  # noqa: E402


def main():
    a = e2e.parse_arguments()

    e2e.check_prerequisites()
    os.makedirs(a.out, exist_ok=True)
    shot = os.path.join(a.out, "e2e-sign-in.png")
    if os.path.exists(shot):
        os.remove(shot)

    e2e.clear_findings(a.out)
    app = e2e.App(a.app, f"e2e-sign-in-{os.getpid()}", {}, a.out)

    def steps():
        app.launch({"role": "push button", "name": "Sign in"})
        app.session.wait_for(role="push button", name="Switch user", timeout=e2e.SHOWN_S)
        frame = app.session.find(role="frame")
        if frame.name != "Nolder Medical":
            raise e2e.Failure(f"the window is titled {frame.name!r}")
        info = app.session.screenshot(shot, frame=True)
        if not info.get("size"):
            raise e2e.Failure("the screenshot is not a PNG")
        print(f"sign-in page shown; screenshot {shot} {info['size'][0]}x{info['size'][1]}")
        check_sign_in_screen(app, "sign-in")

    return e2e.with_backend(a, lambda: e2e.run_steps(steps, [app], a.out))


if __name__ == "__main__":
    sys.exit(main())
