#!/usr/bin/python3
"""The clinician's roster, the demographics editor and the new-chart intake, through the real window:
the clinician opens "My Patient List" from the home page, filters it by name, opens a patient's
demographics from the entry's menu, changes a field and leaves with "Save & Exit"; opened again, the
editor shows the stored value. An assignment is removed after its question. From the home page "Add
Patient" creates a chart, and the new chart opens with its way into a first encounter. The pages are checked for keyboard use, screen
readers and contrast in the four themes (screen_check).

  patient_roster.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import Failure, np_ui  # noqa: E402
from patient_search import NEW_ENCOUNTER  # noqa: E402
from sign_in_flows import HOSTED_NAMES, SIGN_IN_BUTTON, SIGNED_IN_S, walk  # noqa: E402

EDITED = "Ben Sample"
REMOVED = "Cleo Tester"
OCCUPATION = "Lighthouse keeper"
NEW_PATIENT = ("Iris", "Newcomb", "03-15-1988")


def sign_in(run, app):
    app.launch(SIGN_IN_BUTTON)
    run.browser.sign_in_as(run.press_sign_in(app), HOSTED_NAMES["clinician"])
    run.accept_documents(app)
    run.expect_home(app, "clinician")


def open_roster(run, app):
    s = app.session
    s.click(role="push button", name="My Patient List", timeout=SIGNED_IN_S)
    s.wait_for(role="push button", name=rf"^{EDITED}\b", regex=True, timeout=e2e.SHOWN_S)
    s.wait_for(role="push button", name=rf"^{REMOVED}\b", regex=True, timeout=e2e.SHOWN_S)
    run.shot(app, "roster")
    e2e.check_screen(app, "roster")


def filter_roster(app):
    s = app.session
    s.type(role="text", name="Filter by Name", text="ben", keys=True)
    s.wait_for(role="push button", name=rf"^{REMOVED}\b", regex=True, gone=True, timeout=e2e.SHOWN_S)
    s.wait_for(role="push button", name=rf"^{EDITED}\b", regex=True, timeout=e2e.SHOWN_S)
    print("  the name filter keeps only the matching patient")


def live_field(app, name):
    """The field of the open page: a closed page's controls can linger in the tree, with no place on
    the screen."""
    s = app.session
    fields = [f for f in s.find_all(role="text", name=name, showing=False) if f.extents[2] > 0]
    if not fields:
        raise Failure(f"no field {name!r} on the page")
    return fields[-1]


def reveal_field(app, name):
    """Scrolls the page with the mouse wheel, as a person would, until the field is on screen."""
    s = app.session
    for _ in range(20):
        field = live_field(app, name)
        if "showing" in field.states:
            return field
        frame = s.find(role="frame")
        x, y, width, height = frame.extents
        wheel = "4" if field.extents[1] < y else "5"
        np_ui._run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2),
                    "click", "--repeat", "3", wheel], s.env())
        time.sleep(0.1)  # the view settles before the tree is read again
    raise Failure(f"the field {name!r} stayed off screen after scrolling")


def open_demographics(app):
    s = app.session
    s.click(role="push button", name=f"Actions for {EDITED}", timeout=e2e.SHOWN_S)
    s.click(name="Edit", timeout=e2e.SHOWN_S)
    s.wait_for(role="label", name="Patient Demographics", timeout=e2e.SHOWN_S)
    s.wait_for(role="text", name="First Name", timeout=e2e.SHOWN_S)


def edit_and_save(run, app):
    s = app.session
    open_demographics(app)
    run.shot(app, "demographics")
    e2e.check_screen(app, "demographics")
    reveal_field(app, "Occupation")
    s.type(role="text", name="Occupation", text=OCCUPATION, keys=True)
    s.click(role="push button", name="Save & Exit")
    s.wait_for(name="Profile updated successfully", timeout=e2e.SHOWN_S)
    s.wait_for(role="push button", name=rf"^{EDITED}\b", regex=True, timeout=e2e.SHOWN_S)
    open_demographics(app)
    shown = reveal_field(app, "Occupation").text
    if shown != OCCUPATION:
        raise Failure(f"the reopened editor shows {shown!r}, not the saved value")
    e2e.go_back(s, "Patient Demographics")
    print("  the changed occupation was saved and shown again")


def remove_assignment(run, app):
    s = app.session
    s.click(role="push button", name="Clear Filters")
    s.click(role="push button", name=f"Actions for {REMOVED}", timeout=e2e.SHOWN_S)
    s.click(name="Remove Assignment", timeout=e2e.SHOWN_S)
    s.wait_for(name="Remove assignment", timeout=e2e.SHOWN_S)
    run.shot(app, "roster-remove")
    s.click(role="push button", name="Remove")
    s.wait_for(name="Assignment removed", timeout=e2e.SHOWN_S)
    s.wait_for(role="push button", name=rf"^{REMOVED}\b", regex=True, gone=True, timeout=e2e.SHOWN_S)
    e2e.go_back(s, "My Patients")
    print("  the assignment was removed and the roster no longer lists the patient")


def add_patient(run, app):
    s = app.session
    first, last, dob = NEW_PATIENT
    s.click(role="push button", name="Add Patient", timeout=e2e.SHOWN_S)
    s.wait_for(role="text", name="First Name *", timeout=e2e.SHOWN_S)
    s.type(role="text", name="First Name *", text=first, keys=True)
    s.type(role="text", name="Last Name *", text=last, keys=True)
    s.type(role="text", name="Date of Birth (MM-DD-YYYY) *", text=dob, keys=True)
    run.shot(app, "intake")
    e2e.check_screen(app, "intake")
    s.click(role="push button", name="Create chart")
    s.wait_for(name="Clinical chart created", timeout=e2e.SHOWN_S)
    e2e.reveal(s, role="push button", name="Open patient dashboard")
    s.click(role="push button", name="Open patient dashboard")
    s.wait_for(role="label", name=f"{first} {last}", timeout=e2e.SHOWN_S)
    s.wait_for(timeout=e2e.SHOWN_S, **NEW_ENCOUNTER)
    run.shot(app, "intake-chart")
    print("  a new chart was created and opened")


def main():
    def steps(run, app):
        sign_in(run, app)
        open_roster(run, app)
        filter_roster(app)
        edit_and_save(run, app)
        remove_assignment(run, app)
        add_patient(run, app)
        run.quit_signs_out(app, "clinician")

    return walk("patient-roster", steps)


if __name__ == "__main__":
    sys.exit(main())
