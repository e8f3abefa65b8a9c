#!/usr/bin/python3
"""The clinician's open items through the real window: a clinician signs in and opens "Open items" from
the home's open-items card, which lists the open drafts and the unfinished ambient encounters. Today's
ambient draft is resumed and opens in the clinical note workspace; Back leads to the open items again.
The unfinished ambient encounter is deleted after its question (asked twice: Escape the first time
keeps it), a snack bar tells so and its card leaves the list. The open items, the question and the
snack bar are checked for keyboard use, screen readers and contrast in the four themes (screen_check).

  open_items.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import Failure  # noqa: E402
from sign_in_flows import HOSTED_NAMES, SIGN_IN_BUTTON, SIGNED_IN_S, walk  # noqa: E402

TITLE = "Open items"
OPEN_ITEMS_CARD = {"role": "push button", "name": r"^Open items\b", "regex": True}
# The cards read as their lines: the patient, the kind, the draft's short id, when it started. Today's
# ambient draft is Ada Example's; its id ends in "nt-draft".
AMBIENT_DRAFT = {"name": r"^Ada Example, Nolder · progress, Draft nt-draft, ", "regex": True}
# An encounter of a patient whose chart no walk opens.
UNFINISHED_ENCOUNTER = ("enc-ambient-unfinished", "patient-8", "2026-01-05T10:30:00.000Z")
UNFINISHED = {"name": r"^Ambient encounter, Draft needs attention, ", "regex": True}
DELETE_UNFINISHED = "Delete unfinished encounter"
QUESTION = "Delete unfinished encounter?"
DELETED = "Unfinished encounter deleted."
NO_ATTEMPTS = "No Ambient attempts in progress right now."
# A field of the clinical note workspace, named by its heading: the group, then the section.
WORKSPACE_SECTION = "Clinical · Assessment"
# The persona banner and the app bar together, which the page scrolls under.
APP_BAR_BOTTOM = 110
WORKSPACE_S = 15


def sign_in(run, app):
    # Left unfinished before this sign-in; only this walk's backend has it, so the other walks' homes
    # stay as they are.
    run.backend.put_unfinished_ambient_encounter(*UNFINISHED_ENCOUNTER)
    app.launch(SIGN_IN_BUTTON)
    run.browser.sign_in_as(run.press_sign_in(app), HOSTED_NAMES["clinician"])
    run.accept_documents(app)
    run.expect_home(app, "clinician")


def within(app, outer, **selector):
    """The selector of the one control matching `selector` inside the element `outer` finds: the
    cards' buttons and the dialog's "Delete" share their names with those of the other cards."""
    s = app.session
    container = s.find(showing=False, timeout=e2e.SHOWN_S, **outer)
    depth = len(container.path)
    found = [el for el in s.find_all(showing=False, **selector) if el.path[:depth] == container.path]
    if len(found) != 1:
        raise Failure(f"{len(found)} controls {selector} inside {container.name!r}, not one")
    return {"path": ".".join(str(step) for step in found[0].path)}


def press_within(app, outer, **selector):
    button = within(app, outer, **selector)
    e2e.reveal(app.session, notches=2, tries=30, covered_top=APP_BAR_BOTTOM, **button)
    app.session.click(**button)


def open_items(run, app):
    s = app.session
    s.click(timeout=SIGNED_IN_S, **OPEN_ITEMS_CARD)
    s.wait_for(role="page tab", name=TITLE, timeout=e2e.SHOWN_S)
    s.wait_for(showing=False, timeout=e2e.SHOWN_S, **AMBIENT_DRAFT)
    s.wait_for(showing=False, timeout=e2e.SHOWN_S, **UNFINISHED)
    run.shot(app, "open-items")
    e2e.check_screen(app, "open-items")
    print("  the home's card opened the open items: drafts and the unfinished ambient encounter")


def resume_ambient_draft(run, app):
    s = app.session
    press_within(app, AMBIENT_DRAFT, role="push button", name="Resume note")
    field = s.find(role="text", name=WORKSPACE_SECTION, timeout=WORKSPACE_S)
    if not field.text.strip():
        raise Failure("the resumed draft opened without its text", field=field.name)
    run.shot(app, "open-items-workspace")
    s.click(role="push button", name="Back")
    # The workspace is released once it has slid away; clicks before that land where it was.
    s.wait_for(role="text", name=WORKSPACE_SECTION, showing=False, gone=True, timeout=e2e.SHOWN_S)
    s.wait_for(role="page tab", name=TITLE, timeout=e2e.SHOWN_S)
    s.wait_for(showing=False, timeout=e2e.SHOWN_S, **AMBIENT_DRAFT)
    print("  today's ambient draft opened in the note workspace, and Back showed the open items again")


def delete_unfinished(run, app):
    s = app.session
    press_within(app, UNFINISHED, role="push button", name=DELETE_UNFINISHED)
    dialog = {"role": "dialog", "name": QUESTION}
    s.wait_for(timeout=e2e.SHOWN_S, **dialog)
    run.shot(app, "open-items-delete")
    # The check ends with Escape, which answers as "Cancel" does: nothing is deleted and the card
    # offers its deletion again.
    e2e.check_screen(app, "open-items-delete", dialog=QUESTION, cancel="Cancel",
                     cancelled=e2e.shows(app, role="push button", name=DELETE_UNFINISHED))
    s.wait_for(gone=True, timeout=e2e.SHOWN_S, **dialog)
    press_within(app, UNFINISHED, role="push button", name=DELETE_UNFINISHED)
    s.wait_for(timeout=e2e.SHOWN_S, **dialog)
    s.click(**within(app, dialog, role="push button", name="Delete"))
    e2e.wait_for_announcement(app, DELETED, timeout=e2e.SHOWN_S)
    e2e.check_announcement(app, "open-items-deleted", DELETED)
    s.wait_for(showing=False, gone=True, timeout=e2e.SHOWN_S, **UNFINISHED)
    s.wait_for(name=NO_ATTEMPTS, showing=False, timeout=e2e.SHOWN_S)
    s.wait_for(showing=False, timeout=e2e.SHOWN_S, **AMBIENT_DRAFT)
    run.shot(app, "open-items-deleted")
    print("  the unfinished ambient encounter was deleted and left the list")


def main():
    def steps(run, app):
        sign_in(run, app)
        open_items(run, app)
        resume_ambient_draft(run, app)
        delete_unfinished(run, app)
        run.quit_signs_out(app, "clinician")

    return walk("open-items", steps)


if __name__ == "__main__":
    sys.exit(main())
