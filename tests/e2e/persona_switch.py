#!/usr/bin/python3
"""Switching the account mode through the real window: the demo administrator signs in and the strip above
the page names "Administrative mode"; a recording and an export are left on the device; "Switch" opens the
dialog with clinical mode as the only choice, and "Switch mode" lands on the home in clinical mode with the
snack bar "Now using Clinical mode.", the recording and the export gone. The dialog is checked for keyboard
use, screen readers and contrast in the four themes (screen_check).

  persona_switch.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import Failure  # noqa: E402
from sign_in_flows import HOSTED_NAMES, SIGN_IN_BUTTON, SIGNED_IN_S, Run  # noqa: E402

DIALOG_TITLE = "Switch account mode"
NOW_USING = "Now using Clinical mode."
# The strip's name for screen readers, which announce it when it changes.
MODE = "Current account mode: {}"


def support_folder(app, name):
    home = os.path.join(app.session.dir, "home")
    return os.path.join(home, ".local", "share", "Nolder", "NolderParvex", name)


def leave_clinical_files(app):
    """What a clinical session leaves on the device: a local recording and a decrypted export."""
    placed = []
    for folder, name in (("recordings", "encounter-1.m4a"), ("secure-exports", "note.pdf")):
        path = os.path.join(support_folder(app, folder), name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as file:
            file.write(b"clinical data")
        placed.append(path)
    return placed


def switch_to_clinical(run, app):
    s = app.session
    s.wait_for(name=MODE.format("Administrative mode"), timeout=SIGNED_IN_S)
    placed = leave_clinical_files(app)
    s.click(role="push button", name="Switch", timeout=e2e.SHOWN_S)
    s.wait_for(name=DIALOG_TITLE, timeout=e2e.SHOWN_S)
    s.wait_for(name="Clinical mode", timeout=e2e.SHOWN_S)
    run.shot(app, "persona-switch-dialog")
    # Escape closes it as "Cancel" does; it is opened again to go on.
    e2e.check_screen(app, "persona-switch-dialog", dialog=DIALOG_TITLE, cancel="Cancel")
    s.wait_for(name=DIALOG_TITLE, gone=True, timeout=e2e.SHOWN_S)
    s.click(role="push button", name="Switch", timeout=e2e.SHOWN_S)
    s.wait_for(name=DIALOG_TITLE, timeout=e2e.SHOWN_S)
    # The only other mode is chosen already.
    s.click(role="push button", name="Switch mode", timeout=e2e.SHOWN_S)
    e2e.wait_for_announcement(app, NOW_USING, SIGNED_IN_S)
    s.wait_for(name=DIALOG_TITLE, gone=True, timeout=e2e.SHOWN_S)
    s.wait_for(name=MODE.format("Clinical mode"), timeout=e2e.SHOWN_S)
    run.expect_home(app, "clinician")
    run.shot(app, "persona-switched")
    left = [path for path in placed if os.path.exists(path)]
    if left:
        raise Failure(f"the switch left clinical files on the device: {left}")
    print("  administrator: switched to clinical mode; the recording and the export are gone")


def main():
    a = e2e.parse_arguments()
    e2e.check_prerequisites()
    os.makedirs(a.out, exist_ok=True)
    e2e.clear_findings(a.out)
    run = Run(a)

    def steps():
        app = run.app("persona-switch")
        app.launch(SIGN_IN_BUTTON)
        run.browser.sign_in_as(run.press_sign_in(app), HOSTED_NAMES["administrator"])
        run.accept_documents(app)
        run.expect_home(app, "administrator")
        switch_to_clinical(run, app)
        run.quit_signs_out(app, "administrator")

    status = e2e.with_backend(a, lambda: e2e.run_steps(steps, run.apps, a.out), control=True)
    if status == 0:
        print("persona switch passed")
    return status


if __name__ == "__main__":
    sys.exit(main())
