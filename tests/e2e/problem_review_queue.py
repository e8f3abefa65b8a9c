#!/usr/bin/python3
"""The problem review queue pilot through the real window: the clinician signs in and opens "Problem
Review Queue (Pilot)" from the home. Ben Sample's accepted items are looked at, then Ada Example's
pending queue, whose second page is reached with "Next". The first item of that page opens; "Open
Review Actions", "Defer Review", "72 hours" and "Submit" defer it ("Review action submitted
successfully."), and back on the list the page no longer holds it. Each screen (the list, the item,
the action sheet and the defer dialog) is checked for keyboard use, screen readers and contrast in
the four themes (screen_check), switched in place.

  problem_review_queue.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import Failure  # noqa: E402
from sign_in_flows import HOSTED_NAMES, SIGN_IN_BUTTON, SIGNED_IN_S, walk  # noqa: E402

CARD = {"role": "push button", "name": r"^Problem Review Queue \(Pilot\)", "regex": True}
LIST_TITLE = "Problem Review Queue (Pilot)"
DETAIL_TITLE = "Problem Review Detail"
PATIENT_BOX = "Assigned patient"
ADA = "Ada Example"
BEN = "Ben Sample"
# A queue item reads its label, code, severity and creation time, then its status.
ITEM = r", Created: \d{4}-\d\d-\d\d \d\d:\d\d, Status: "
PENDING_ITEM = {"role": "push button", "name": ITEM + "PENDING", "regex": True}
ACCEPTED_ITEM = {"role": "push button", "name": ITEM + "ACCEPTED", "regex": True}
SUBMITTED = "Review action submitted successfully."
# The app bar, over which the list scrolls.
APP_BAR = 80
LOAD_S = 15


def open_queue(run, app):
    app.launch(SIGN_IN_BUTTON)
    run.browser.sign_in_as(run.press_sign_in(app), HOSTED_NAMES["clinician"])
    run.accept_documents(app)
    run.expect_home(app, "clinician")
    s = app.session
    s.click(timeout=SIGNED_IN_S, **CARD)
    s.wait_for(role="page tab", name=LIST_TITLE, timeout=e2e.SHOWN_S)
    s.wait_for(name="Page 1 of 2", showing=False, timeout=LOAD_S)
    s.wait_for(role="combo box", name=PATIENT_BOX, desc=ADA, timeout=e2e.SHOWN_S)
    run.shot(app, "problem-review-queue")
    e2e.check_screen(app, "problem-review-queue", disabled=("Deferred only", "Previous"))


def show(app, **selector):
    """Scrolls the list to the control, as the screen check may have left the list at its end."""
    e2e.reveal(app.session, notches=10, tries=30, covered_top=APP_BAR, **selector)


def choose_patient(app, name):
    s = app.session
    show(app, role="combo box", name=PATIENT_BOX)
    s.click(role="combo box", name=PATIENT_BOX, timeout=e2e.SHOWN_S)
    s.click(name=name, timeout=e2e.SHOWN_S)
    s.wait_for(role="combo box", name=PATIENT_BOX, desc=name, timeout=e2e.SHOWN_S)


def switch_patient_and_status(run, app):
    s = app.session
    choose_patient(app, BEN)
    show(app, role="push button", name="ACCEPTED")
    s.click(role="push button", name="ACCEPTED", timeout=e2e.SHOWN_S)
    s.wait_for(timeout=LOAD_S, **ACCEPTED_ITEM)
    s.wait_for(name="Page 1 of 1", showing=False, timeout=LOAD_S)
    print("  Ben Sample's accepted items are listed")
    show(app, role="push button", name="PENDING")
    s.click(role="push button", name="PENDING", timeout=e2e.SHOWN_S)
    s.wait_for(timeout=LOAD_S, **PENDING_ITEM)
    choose_patient(app, ADA)
    s.wait_for(name="Page 1 of 2", showing=False, timeout=LOAD_S)


def page_forward(run, app):
    s = app.session
    show(app, role="push button", name="Next")
    s.click(role="push button", name="Next")
    s.wait_for(name="Page 2 of 2", showing=False, timeout=LOAD_S)
    print("  Ada Example's queue is on its second page")


def first_item(app):
    show(app, **PENDING_ITEM)
    return app.session.find(timeout=e2e.SHOWN_S, **PENDING_ITEM)


def defer_item(run, app):
    s = app.session
    item = first_item(app)
    opened = item.name
    s.click(role="push button", name=opened)
    s.wait_for(role="page tab", name=DETAIL_TITLE, timeout=e2e.SHOWN_S)
    s.wait_for(role="push button", name="Open Review Actions", timeout=LOAD_S)
    s.wait_for(name="Specificity Suggestions", timeout=e2e.SHOWN_S)
    run.shot(app, "problem-review-item")
    e2e.check_screen(app, "problem-review-item")

    s.click(role="push button", name="Open Review Actions", timeout=e2e.SHOWN_S)
    s.wait_for(name="Review Actions", timeout=e2e.SHOWN_S)
    e2e.check_screen(app, "problem-review-actions", dialog="Review Actions", cancel="Close")
    s.wait_for(name="Review Actions", gone=True, timeout=e2e.SHOWN_S)
    s.click(role="push button", name="Open Review Actions", timeout=e2e.SHOWN_S)
    s.click(role="push button", name="Defer Review", timeout=e2e.SHOWN_S)
    s.wait_for(role="combo box", name="Defer until", desc="24 hours", timeout=e2e.SHOWN_S)
    e2e.check_screen(app, "problem-review-defer", dialog="Defer until", cancel="Cancel")
    # Cancelled, the dialog gave way to the sheet, which still offers it.
    s.click(role="push button", name="Defer Review", timeout=e2e.SHOWN_S)
    s.click(role="combo box", name="Defer until", timeout=e2e.SHOWN_S)
    s.click(name="72 hours", timeout=e2e.SHOWN_S)
    s.wait_for(role="combo box", name="Defer until", desc="72 hours", timeout=e2e.SHOWN_S)
    run.shot(app, "problem-review-defer")
    s.click(role="push button", name="Submit")
    e2e.wait_for_announcement(app, SUBMITTED, LOAD_S)
    print("  the item was deferred for 72 hours")

    e2e.go_back(s, DETAIL_TITLE)
    s.wait_for(name="Page 2 of 2", showing=False, timeout=LOAD_S)
    s.wait_for(role="push button", name=opened, gone=True, showing=False, timeout=LOAD_S)
    run.shot(app, "problem-review-queue-after")
    print("  back on the list, the deferred item is no longer pending there")


def main():
    def steps(run, app):
        open_queue(run, app)
        switch_patient_and_status(run, app)
        page_forward(run, app)
        defer_item(run, app)
        run.quit_signs_out(app, "clinician")

    return walk("problem-review-queue", steps)


if __name__ == "__main__":
    sys.exit(main())
