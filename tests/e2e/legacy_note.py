#!/usr/bin/python3
"""A note of the older structured form, through the real window: from the chart's "Notes" (the
patient's notes workspace) the clinician continues the older draft, which opens in the older note
editor; edits its narrative and saves it ("Note updated successfully" closes the page), continues it
again, reads the change and reverts it through the version history. The draft is exported as PDF
(the desktop's opener receives a plain file in an owner-only folder) and shared as a secure PDF link,
which is copied. The page's switch keeps the screen awake through the desktop's screen saver, and
leaving the page lets it sleep again. The page is checked for keyboard use, screen readers and
contrast in the four themes (screen_check). A signed note of this form no longer opens in this page:
the notes workspace previews it (patient_notes.py).

  legacy_note.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import os
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import Failure  # noqa: E402
from patient_notes import ADA, BY_AUTHOR, NOTES_ENTRY, NOTES_S, OLDER_DRAFT, choose  # noqa: E402
from patient_search import AWAKE_OFF, AWAKE_ON, NEW_ENCOUNTER, open_patient_search, search_for  # noqa: E402
from screen_saver import ScreenSaver  # noqa: E402
from sign_in_flows import walk  # noqa: E402

TITLE = "progress • OUTPATIENT - Ada Example"
NARRATIVE = "Note narrative"
ADDED = " Wheeze on exhalation."
NOTES_TAB = {"role": "page tab", "name": f"{ADA[1]} notes"}


def open_notes(run, app):
    s = app.session
    query, name = ADA
    search_for(app, query)
    s.click(role="push button", name=name, timeout=e2e.SHOWN_S)
    s.wait_for(timeout=e2e.SHOWN_S, **NEW_ENCOUNTER)
    e2e.reveal(s, notches=2, tries=20, **NOTES_ENTRY)
    s.click(**NOTES_ENTRY)
    s.wait_for(timeout=NOTES_S, **NOTES_TAB)
    s.wait_for(role="push button", name=BY_AUTHOR, timeout=NOTES_S)
    run.shot(app, "legacy-note-workspace")


def open_draft(app):
    s = app.session
    choose(app, OLDER_DRAFT)
    s.click(role="push button", name="Continue editing", timeout=NOTES_S)
    s.wait_for(role="label", name=TITLE, timeout=NOTES_S)
    s.wait_for(role="push button", name="Edit Note", timeout=e2e.SHOWN_S)


def back_in_workspace(app):
    app.session.wait_for(timeout=NOTES_S, **NOTES_TAB)


def edit_and_save(run, app):
    s = app.session
    run.shot(app, "legacy-note-view")
    e2e.check_screen(app, "legacy-note-view")
    # The history as it stands before the edit: one version, closed again.
    s.click(role="push button", name="View Note Version History", timeout=e2e.SHOWN_S)
    s.wait_for(role="push button", name=r"^Actions for Initial", regex=True, timeout=e2e.SHOWN_S)
    s.click(role="push button", name="Close version history")
    s.wait_for(name="Note Version History", gone=True, timeout=e2e.SHOWN_S)
    s.click(role="push button", name="Edit Note")
    s.wait_for(name="Edit Note Narrative", timeout=e2e.SHOWN_S)
    s.click(name=NARRATIVE, timeout=e2e.SHOWN_S)
    s.key("ctrl+End")
    s.type(name=NARRATIVE, text=ADDED, mode="insert", keys=True)
    s.wait_for(name="Unsaved", timeout=e2e.SHOWN_S)
    run.shot(app, "legacy-note-edit")
    s.click(role="push button", name="Save Changes")
    s.wait_for(name="Note updated successfully", timeout=e2e.SHOWN_S)
    back_in_workspace(app)
    print("  the edited draft was saved and the page closed")


def reopen_and_read(run, app):
    s = app.session
    open_draft(app)
    s.wait_for(name=r".*Wheeze on exhalation\..*", regex=True, timeout=e2e.SHOWN_S)
    print("  the reopened draft shows the change")


def revert_through_history(run, app):
    """The first version restored from the history: the page loads the note again at once."""
    s = app.session
    s.click(role="push button", name="View Note Version History", timeout=e2e.SHOWN_S)
    s.wait_for(name="Note Version History", timeout=e2e.SHOWN_S)
    menu = {"role": "push button", "name": r"^Actions for Initial", "regex": True}
    s.wait_for(timeout=e2e.SHOWN_S, **menu)
    run.shot(app, "legacy-note-history")
    s.click(**menu)
    s.click(name="Revert to this version", timeout=e2e.SHOWN_S)
    s.click(role="push button", name="Revert", timeout=e2e.SHOWN_S)
    s.wait_for(name="Note Version History", gone=True, timeout=e2e.SHOWN_S)
    s.wait_for(name=r".*Wheeze on exhalation\..*", regex=True, gone=True, timeout=e2e.SHOWN_S)
    s.wait_for(name=r"^SUBJECTIVE:\nCough for three days\.", regex=True, timeout=e2e.SHOWN_S)
    print("  the first version was restored through the history and shown at once")


def keep_awake_until_leaving(app):
    """Turned on in the page, the screen saver's inhibition ends as the page goes."""
    s = app.session
    saver = ScreenSaver()
    try:
        s.click(**AWAKE_OFF, timeout=e2e.SHOWN_S)
        s.wait_for(timeout=e2e.SHOWN_S, **AWAKE_ON)
        calls = saver.calls()
        if len(calls) != 2 or not calls[0].startswith("Inhibit "):
            raise Failure(f"pressing the switch asked the screen saver {calls}, not one Inhibit")
        cookie = calls[1].split()[1]
        s.click(role="push button", name="Back")
        back_in_workspace(app)
        calls = saver.wait_for_calls(3, e2e.SHOWN_S)
        if calls[2:] != [f"UnInhibit {cookie}"]:
            raise Failure(f"leaving the page asked the screen saver {calls[2:]}, not UnInhibit {cookie}")
    finally:
        saver.stop()
    print("  the page's wake lock ended with the page")


def choose_from_sheet(app, entry):
    s = app.session
    s.click(role="push button", name="Export / Share", timeout=e2e.SHOWN_S)
    s.click(role="push button", name=entry, timeout=e2e.SHOWN_S)


def export_pdf(run, app):
    """The draft's export goes to the desktop's opener as a plain file in a folder only its owner reads."""
    s = app.session
    choose_from_sheet(app, "Export as PDF")
    s.wait_for(name="Export Options", timeout=e2e.SHOWN_S)
    run.shot(app, "legacy-note-export-options")
    s.click(role="push button", name="Export")
    s.wait_for(name="Note exported as pdf", timeout=e2e.SHOWN_S)
    opened = run.browser.next_opened()
    path = opened[len("file://"):] if opened.startswith("file://") else opened
    info = os.stat(path)
    if not stat.S_ISREG(info.st_mode) or info.st_size == 0:
        raise Failure(f"the opener received {opened!r}, not a plain file with content")
    folder = os.stat(os.path.dirname(path)).st_mode
    if folder & 0o077:
        raise Failure(f"the export's folder is open to others: {oct(folder & 0o777)}")
    print("  the draft went to the opener as a PDF in an owner-only folder")


def share_link(run, app):
    s = app.session
    choose_from_sheet(app, "Share as Secure PDF Link")
    s.click(role="push button", name="Share", timeout=e2e.SHOWN_S)
    s.click(role="push button", name="Copy link", timeout=e2e.SHOWN_S)
    run.shot(app, "legacy-note-share")
    s.click(role="push button", name="Close")
    s.wait_for(name="Secure share link ready for pdf", timeout=e2e.SHOWN_S)
    print("  a secure PDF link was made and copied")


def main():
    def steps(run, app):
        open_patient_search(run, app)
        open_notes(run, app)
        open_draft(app)
        edit_and_save(run, app)
        reopen_and_read(run, app)
        revert_through_history(run, app)
        export_pdf(run, app)
        share_link(run, app)
        keep_awake_until_leaving(app)
        run.quit_signs_out(app, "clinician")

    return walk("legacy-note", steps)


if __name__ == "__main__":
    sys.exit(main())
