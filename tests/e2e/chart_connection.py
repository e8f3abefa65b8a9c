#!/usr/bin/python3
"""Connecting a patient's own account to a chart, through the real window: the clinician signs in,
opens Ben Sample's chart and its "Connect patient portal". The code the demo patient shows is typed,
the three attestations ticked, and "Create review case" opens the case for the first review, which
the clinician approves. Another clinician's independent approval is recorded through the backend's
control route; "Load case for selected chart" shows the case approved, "Activate chart connection"
asks first, and "Activate connection" ends on "Chart connection is active". The review screen's new
case form, the case at its first review and the activation dialog are checked for keyboard use,
screen readers and contrast in the four themes (screen_check), switched in place.

  chart_connection.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import Failure  # noqa: E402
from patient_search import open_patient_search, search_for  # noqa: E402
from sign_in_flows import walk  # noqa: E402

# Ben Sample ("patient-2"): a short chart that opens quickly.
PATIENT = ("Ben", "Ben Sample")
CONNECT = {"role": "push button", "name": "Connect patient portal"}
SCREEN_TITLE = "Connect patient portal"
CODE_BOX = "Patient pairing code"
# The code the demo patient's portal shows; the contract keeps it for every walk.
DEMO_CODE = "NP-4821-7730-KQ2M"
ATTESTATIONS = ("The patient requested or consented to this connection.",
                "I reviewed the selected chart for adult-portal eligibility.",
                "I verified this evidence through the selected governed method.")
CREATE = {"role": "push button", "name": "Create review case"}
CASE_REFERENCE = "Case reference"
LOAD = {"role": "push button", "name": "Load case for selected chart"}
ACTIVATE = {"role": "push button", "name": "Activate chart connection"}
DIALOG_TITLE = "Activate this chart connection?"
ACTIVE = "Chart connection is active"
# The app bar, over which the page scrolls.
APP_BAR = 80
CHART_S = 30
LOAD_S = 15


def show(app, **selector):
    """Scrolls the page to the control, as the screen check may have left it anywhere."""
    return e2e.reveal(app.session, notches=3, tries=30, covered_top=APP_BAR, **selector)


def press(app, **selector):
    show(app, **selector)
    app.session.click(**selector)


def state_shown(app, state):
    app.session.wait_for(name=f"Workflow state: {state}", showing=False, timeout=LOAD_S)


def open_review(run, app):
    open_patient_search(run, app)
    s = app.session
    query, name = PATIENT
    search_for(app, query)
    s.click(role="push button", name=name, timeout=e2e.SHOWN_S)
    s.wait_for(role="page tab", name=name, timeout=e2e.SHOWN_S)
    s.wait_for(timeout=CHART_S, **CONNECT)
    s.click(**CONNECT)
    s.wait_for(role="page tab", name=name, gone=True, timeout=e2e.SHOWN_S)
    s.wait_for(name=SCREEN_TITLE, timeout=e2e.SHOWN_S)
    s.wait_for(role="text", name=CODE_BOX, timeout=e2e.SHOWN_S)
    run.shot(app, "chart-connection")
    e2e.check_screen(app, "chart-connection", disabled=(CREATE["name"],))
    print(f"  {name}'s chart opened the chart-connection review")


def create_case(run, app):
    s = app.session
    show(app, role="text", name=CODE_BOX)
    s.type(role="text", name=CODE_BOX, text=DEMO_CODE, keys=True)
    for attestation in ATTESTATIONS:
        press(app, role="check box", name=attestation)
    press(app, **CREATE)
    state_shown(app, "Review ready")
    # The new case's reference is put in the loader's box, and its card is headed with it.
    case_id = s.find(role="text", name=CASE_REFERENCE, timeout=e2e.SHOWN_S).text
    if not case_id:
        raise Failure("the created case's reference did not reach the loader")
    s.wait_for(name=f"Case {case_id}", showing=False, timeout=e2e.SHOWN_S)
    s.wait_for(role="push button", name="Approve", showing=False, timeout=e2e.SHOWN_S)
    run.shot(app, "chart-connection-first-review")
    e2e.check_screen(app, "chart-connection-first-review")
    print(f"  the demo code opened case {case_id}, ready for its first review")
    return case_id


def approve_both(run, app, case_id):
    press(app, role="push button", name="Approve")
    state_shown(app, "Second review pending")
    print("  the clinician approved; the case waits for an independent reviewer")
    decided = run.backend._call(f"/contract-control/patient-link/cases/{case_id}/review",
                                json.dumps({"outcome": "approved"}).encode())
    if decided.get("state") != "approved":
        raise Failure(f"the other reviewer's approval left the case {decided}")
    press(app, **LOAD)
    state_shown(app, "Approved")
    print("  another reviewer approved; the loaded case offers activation")


def activate(run, app, case_id):
    s = app.session
    press(app, **ACTIVATE)
    s.wait_for(name=DIALOG_TITLE, timeout=e2e.SHOWN_S)
    s.wait_for(role="push button", name="Activate connection", timeout=e2e.SHOWN_S)
    run.shot(app, "chart-connection-activation")
    # Escape closes it as "Cancel" does, sending nothing; it is opened again to go on.
    e2e.check_screen(app, "chart-connection-activation", dialog=DIALOG_TITLE, cancel="Cancel")
    s.wait_for(name=DIALOG_TITLE, gone=True, timeout=e2e.SHOWN_S)
    state_shown(app, "Approved")
    press(app, **ACTIVATE)
    s.click(role="push button", name="Activate connection", timeout=e2e.SHOWN_S)
    s.wait_for(name=DIALOG_TITLE, gone=True, timeout=e2e.SHOWN_S)
    s.wait_for(name=ACTIVE, showing=False, timeout=LOAD_S)
    state_shown(app, "Activated")
    show(app, name=ACTIVE)
    run.shot(app, "chart-connection-active")
    held = run.backend._call(f"/contract-control/patient-link/cases/{case_id}")
    if held.get("state") != "activated":
        raise Failure(f"the backend holds case {case_id} as {held.get('state')!r}, not activated")
    print(f"  case {case_id} was activated: {ACTIVE!r}")


def main():
    def steps(run, app):
        open_review(run, app)
        case_id = create_case(run, app)
        approve_both(run, app, case_id)
        activate(run, app, case_id)
        run.quit_signs_out(app, "clinician")

    return walk("chart-connection", steps)


if __name__ == "__main__":
    sys.exit(main())
