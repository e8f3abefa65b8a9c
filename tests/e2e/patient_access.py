#!/usr/bin/python3
"""Patient-access remediation through the real window: the demo administrator signs in, opens the
drawer, Settings and "Patient access remediation", names Ada Example's chart, types an audit reason on
two lines and a ticket, and presses "Load assignments". Her first clinician's card offers "Restrict";
its dialog is answered "Apply" and the screen says "Restriction applied successfully.", the card now
offering "Unrestrict". The backend's record of the audit headers it received shows the reason as one
line, the line break turned into one blank, on the list request and on the restriction. Settings,
the remediation screen with its cards and the restriction dialog are checked for keyboard use,
screen readers and contrast in the four themes (screen_check), switched in place.

  patient_access.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import Failure  # noqa: E402
from sign_in_flows import HOSTED_NAMES, SIGN_IN_BUTTON, walk  # noqa: E402

SETTINGS_TITLE = "Settings"
ENTRY = "Patient access remediation"
SCREEN_TITLE = "Patient Access Remediation"
PATIENT_BOX = "Patient ID or MRN"
REASON_BOX = "Audit reason"
TICKET_BOX = "Audit ticket"
LOAD = "Load assignments"
# Ada Example's chart: the demo clinician with full access, a colleague restricted to history.
PATIENT = "patient-1"
CLINICIAN = "Casey Morgan"
COLLEAGUE = "Robin Hale"
# Typed as a person would, on two lines; the server is to see it on one.
REASON_LINES = ("Clinician left the practice in March", "per the clinic manager's request")
TICKET = "SUP-1042"
DIALOG_TITLE = "Restrict assignment"
APPLIED = "Restriction applied successfully."
# The app bar, over which the page scrolls.
APP_BAR = 80
LOAD_S = 15


def show(app, **selector):
    """Scrolls the page to the control, as the screen check may have left it anywhere."""
    return e2e.reveal(app.session, notches=3, tries=30, covered_top=APP_BAR, **selector)


def open_remediation(run, app):
    app.launch(SIGN_IN_BUTTON)
    run.browser.sign_in_as(run.press_sign_in(app), HOSTED_NAMES["administrator"])
    run.accept_documents(app)
    run.expect_home(app, "administrator")
    s = app.session
    e2e.open_from_menu(s, SETTINGS_TITLE, leaving="Dashboard")
    s.wait_for(role="push button", name=ENTRY, timeout=e2e.SHOWN_S)
    run.shot(app, "settings-administrator")
    e2e.check_screen(app, "settings-administrator")
    show(app, role="push button", name=ENTRY)
    s.click(role="push button", name=ENTRY)
    s.wait_for(role="page tab", name=SETTINGS_TITLE, gone=True, timeout=e2e.SHOWN_S)
    s.wait_for(name=SCREEN_TITLE, timeout=e2e.SHOWN_S)
    # A page that exists to be typed into opens with the keyboard in its first box.
    e2e.keyboard_on(app, timeout=e2e.SHOWN_S, role="text", name=PATIENT_BOX)
    print("  Settings led to the remediation screen")


def load_assignments(run, app):
    s = app.session
    s.type(role="text", name=PATIENT_BOX, text=PATIENT, keys=True)
    # Return in the reason box starts its second line, as in any text editor.
    s.type(name=REASON_BOX, text=REASON_LINES[0], keys=True)
    s.key("Return")
    s.type(name=REASON_BOX, text=REASON_LINES[1], mode="append", keys=True)
    typed = s.find(name=REASON_BOX, timeout=e2e.SHOWN_S).text
    if typed != "\n".join(REASON_LINES):
        raise Failure(f"the reason box holds {typed!r}, not the two lines typed")
    s.type(role="text", name=TICKET_BOX, text=TICKET, keys=True)
    show(app, role="push button", name=LOAD)
    s.click(role="push button", name=LOAD)
    s.wait_for(name=CLINICIAN, timeout=LOAD_S)
    s.wait_for(name=COLLEAGUE, showing=False, timeout=e2e.SHOWN_S)
    s.wait_for(role="push button", name="Restrict", showing=False, timeout=e2e.SHOWN_S)
    run.shot(app, "patient-access-remediation")
    e2e.check_screen(app, "patient-access-remediation")
    print(f"  {PATIENT}'s assignments are listed: {CLINICIAN}, {COLLEAGUE}")


def restrict(run, app):
    s = app.session
    show(app, role="push button", name="Restrict")
    s.click(role="push button", name="Restrict")
    s.wait_for(name=DIALOG_TITLE, timeout=e2e.SHOWN_S)
    s.wait_for(role="push button", name="Apply", timeout=e2e.SHOWN_S)
    run.shot(app, "patient-access-restrict-dialog")
    # Escape closes it as "Cancel" does; it is opened again to go on.
    e2e.check_screen(app, "patient-access-restrict-dialog", dialog=DIALOG_TITLE, cancel="Cancel")
    s.wait_for(name=DIALOG_TITLE, gone=True, timeout=e2e.SHOWN_S)
    show(app, role="push button", name="Restrict")
    s.click(role="push button", name="Restrict")
    s.click(role="push button", name="Apply", timeout=e2e.SHOWN_S)
    s.wait_for(name=DIALOG_TITLE, gone=True, timeout=e2e.SHOWN_S)
    s.wait_for(name=APPLIED, showing=False, timeout=LOAD_S)
    # The card shows the returned assignment: both listed clinicians are now restricted to history.
    s.wait_for(name="Access mode: full", gone=True, showing=False, timeout=e2e.SHOWN_S)
    if len(s.find_all(name="Access mode: historical-only")) != 2:
        raise Failure("the restricted card does not show its new access mode")
    show(app, name=APPLIED)
    run.shot(app, "patient-access-restricted")
    print(f"  {CLINICIAN}'s access was restricted: {APPLIED!r}")


def audit_reached_the_backend_on_one_line(run):
    received = run.backend._call("/contract-control/patient-access/audit")["received"]
    sent = [(entry["method"], entry["path"].rsplit("/", 1)[-1]) for entry in received]
    if sent != [("GET", "assignments"), ("POST", "restrict")]:
        raise Failure(f"the backend received {sent}, not the list and one restriction")
    one_line = " ".join(REASON_LINES)
    for entry in received:
        if entry["reason"] != one_line or entry["ticket"] != TICKET:
            raise Failure(f"{entry['method']} {entry['path']} carried the reason {entry['reason']!r} and the "
                          f"ticket {entry['ticket']!r}, not {one_line!r} and {TICKET!r}")
    print(f"  the backend received the reason as one line: {one_line!r}")


def main():
    def steps(run, app):
        open_remediation(run, app)
        load_assignments(run, app)
        restrict(run, app)
        audit_reached_the_backend_on_one_line(run)
        run.quit_signs_out(app, "administrator")

    return walk("patient-access", steps)


if __name__ == "__main__":
    sys.exit(main())
