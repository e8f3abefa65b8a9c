#!/usr/bin/python3
"""A patient's notes workspace, through the real window: the clinician signs in, opens Ada Example's chart
and "Notes" from the chart's notes section. The loaded notes are listed by author (the clinician's own,
then the care team's) and by date. A signed note is previewed and saved as a PDF through the desktop's
file chooser into a temporary folder (the file begins "%PDF-"). An older signed note, which has no
canonical revision, opens "Clinical exchange": its FHIR document is prepared, then ready (the backend
finishes the preparation when the page has not seen it finish), is previewed and saved as FHIR JSON. The
signed note is then marked entered in error with a reason, and the backend holds it so. The older draft
is continued in the note editor, which shows the server's text. Cleo Tester's dictated draft is continued
in the dictation workspace, which shows the server's text too; the window is closed with her notes open,
which still ends the session on the server. Each screen is checked for keyboard use, screen readers and
contrast in the four themes (screen_check).

  patient_notes.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import json
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
import np_ui  # noqa: E402
from e2e_support import Failure  # noqa: E402
from note_workspace import open_chart  # noqa: E402
from patient_search import SEARCH_BOX, open_patient_search  # noqa: E402
from sign_in_flows import walk  # noqa: E402

# Ada Example is "patient-1"; Cleo Tester ("patient-3") holds the demo dictation draft.
ADA = ("Ada", "Ada Example")
CLEO = ("Cleo", "Cleo Tester")
NOTES_ENTRY = {"role": "push button", "name": r"^Notes\b", "regex": True}
BY_AUTHOR = "By author"
BY_DATE = "By date"
MINE = "Notes from me"
TEAM = "Notes from care team"
# Tiles read as: title, date, status, author.
SIGNED_NOTE = r"^Progress note: follow-up, "
TEAM_NOTE = r"^Consult note: cardiology, "
LOAD_MORE = "Load more notes"
PREVIEW_FHIR = "Preview FHIR document"
# The wheel turns over the list to scroll it, not the note beside it.
PANEL = {"role": "panel", "name": "Previous notes list"}
OLDER_SIGNED = r"^\w+ note-2, "
OLDER_DRAFT = r"^\w+ note-1, "
DICTATED_DRAFT = r"^Dictation draft dict-0001, "
OLDER_SIGNED_ID = "note-2"
SIGNED_NOTE_ID = "cn-signed"
OLDER_DRAFT_TEXT = "Cough for three days."
DICTATED_TEXT = "Follow-up of blood pressure."
DICTATION_EDITOR = "Clinician-authored note"
REASON = "Documented on the wrong encounter."
ENTERED_IN_ERROR = "Mark entered in error"
QUESTION = "Mark signed note entered in error?"
NOTES_S = 20
SIGNATURE_IMAGE = "Signature image captured when this note was signed"
# The exchange dialog reads the preparation's state again every few seconds.
EXCHANGE_S = 40
SAVE_S = 15


def all_of(session, **selector):
    try:
        return session.find_all(**selector)
    except np_ui.NotFound:
        return []


def tile(app, pattern, timeout=NOTES_S):
    """The note's tile, loading more pages of the list until it is there."""
    s = app.session
    deadline = time.monotonic() + timeout
    while True:
        found = all_of(s, role="push button", name=pattern, regex=True, showing=False)
        if found:
            return found[0]
        more = all_of(s, role="push button", name=LOAD_MORE, showing=False)
        if time.monotonic() > deadline:
            raise Failure(f"no note matches {pattern!r}")
        if more and (more[0].extents or [0, 0, 0, 0])[2] > 0:
            e2e.reveal(s, notches=2, tries=30, covered_top=160, over=PANEL, role="push button", name=LOAD_MORE)
            s.click(role="push button", name=LOAD_MORE)
        time.sleep(0.2)


def choose(app, pattern):
    """Selects a note in the list, scrolling the list to it first."""
    selector = {"role": "push button", "name": pattern, "regex": True}
    tile(app, pattern)
    e2e.reveal(app.session, notches=2, tries=30, covered_top=160, over=PANEL, **selector)
    app.session.click(**selector)


def press_when_enabled(app, name):
    """The dialog's buttons are disabled while it reads the status again: a person waits for them."""
    deadline = time.monotonic() + e2e.SHOWN_S
    while True:
        try:
            app.session.click(role="push button", name=name, timeout=e2e.SHOWN_S)
            return
        except np_ui.NotFound:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def open_notes(run, app, patient, shot):
    s = app.session
    open_chart(app, patient)
    e2e.reveal(s, notches=2, tries=20, **NOTES_ENTRY)
    s.click(**NOTES_ENTRY)
    s.wait_for(role="page tab", name=f"{patient[1]} notes", timeout=NOTES_S)
    s.wait_for(role="push button", name=BY_AUTHOR, timeout=NOTES_S)
    run.shot(app, shot)


def list_notes(run, app):
    """By author: the clinician's own notes, then the care team's; by date: one list."""
    s = app.session
    s.wait_for(name=MINE, showing=False, timeout=NOTES_S)
    tile(app, OLDER_DRAFT)
    s.wait_for(name=TEAM, showing=False, timeout=NOTES_S)
    tile(app, TEAM_NOTE)
    e2e.check_screen(app, "patient-notes-by-author")
    e2e.reveal(s, notches=4, tries=30, covered_top=160, over=PANEL, role="push button", name=BY_DATE)
    s.click(role="push button", name=BY_DATE)
    s.wait_for(name=MINE, showing=False, gone=True, timeout=e2e.SHOWN_S)
    tile(app, SIGNED_NOTE)
    tile(app, OLDER_SIGNED)
    run.shot(app, "patient-notes-by-date")
    e2e.check_screen(app, "patient-notes-by-date")
    print("  the notes were listed by author and by date")


def save_through_file_chooser(app, button, pattern):
    """Presses a download button while the test's bus offers the desktop's file chooser, which saves
    under the suggested name in a temporary folder; gives the saved file's content."""
    folder = tempfile.mkdtemp(prefix="patient-notes-", dir=app.out)
    app.desktop.offer_file_chooser(folder)
    try:
        app.session.click(role="push button", name=button, timeout=e2e.SHOWN_S)
        deadline = time.monotonic() + SAVE_S
        while time.monotonic() < deadline:
            found = [f for f in os.listdir(folder) if not f.endswith(".partial")]
            if found:
                break
            time.sleep(0.2)
        else:
            raise Failure(f"{button!r} saved nothing in {folder}")
    finally:
        app.desktop.withdraw_file_chooser()
    if len(found) != 1:
        raise Failure(f"{folder} holds {found}, not one file")
    # The file is complete once renamed from its partial name; give a moment for the last write.
    path = os.path.join(folder, found[0])
    with open(path, "rb") as f:
        return path, f.read()


def preview_and_pdf(run, app):
    s = app.session
    choose(app, SIGNED_NOTE)
    s.click(role="push button", name="Preview", timeout=NOTES_S)
    s.wait_for(name="Download as PDF", timeout=NOTES_S)
    # The signature frozen into the note is drawn, not replaced by its notice.
    s.wait_for(name=SIGNATURE_IMAGE, timeout=e2e.SHOWN_S)
    run.shot(app, "patient-notes-preview")
    e2e.check_screen(app, "patient-notes-preview", dialog="Close preview", cancel="Close preview",
                     cancelled=e2e.shows(app, name="Download as PDF", gone=True))
    s.wait_for(name="Download as PDF", gone=True, timeout=e2e.SHOWN_S)
    s.click(role="push button", name="Preview", timeout=NOTES_S)
    s.wait_for(name="Download as PDF", timeout=NOTES_S)
    path, content = save_through_file_chooser(app, "Download as PDF", "*.pdf")
    if not content.startswith(b"%PDF-"):
        raise Failure(f"{path} does not begin with %PDF-: {content[:16]!r}")
    s.click(role="push button", name="Close preview", timeout=e2e.SHOWN_S)
    s.wait_for(name="Download as PDF", gone=True, timeout=e2e.SHOWN_S)
    print(f"  a signed note was previewed and saved as a PDF ({os.path.basename(path)})")


def exchange(run, app):
    s = app.session
    choose(app, OLDER_SIGNED)
    s.click(role="push button", name="Open Clinical exchange", timeout=NOTES_S)
    s.wait_for(role="push button", name="Close Clinical exchange", timeout=NOTES_S)
    s.wait_for(name=r"FHIR", regex=True, showing=False, timeout=NOTES_S)
    run.shot(app, "patient-notes-exchange-preparing")
    print("  the older signed note's exchange opened with FHIR being prepared")
    deadline = time.monotonic() + EXCHANGE_S
    finished = False
    while not e2e.shows(app, role="push button", name=PREVIEW_FHIR)(0):
        if not finished and time.monotonic() > deadline - EXCHANGE_S / 2:
            run.backend._call(f"/contract-control/patient-notes/notes/{OLDER_SIGNED_ID}/exchange/finish", b"{}")
            finished = True
            if e2e.shows(app, role="push button", name="Check status")(0):
                s.click(role="push button", name="Check status")
        if time.monotonic() > deadline:
            raise Failure("the FHIR document did not become ready")
        time.sleep(0.5)
    press_when_enabled(app, PREVIEW_FHIR)
    s.wait_for(role="push button", name="Download as FHIR JSON", timeout=e2e.SHOWN_S)
    s.wait_for(role="text", content=r'"resourceType"', regex=True, showing=False, timeout=SAVE_S)
    run.shot(app, "patient-notes-exchange-ready")
    e2e.check_screen(app, "patient-notes-exchange", dialog="Close Clinical exchange",
                     cancel="Close Clinical exchange",
                     cancelled=e2e.shows(app, role="push button", name="Close Clinical exchange", gone=True))
    s.wait_for(role="push button", name="Close Clinical exchange", gone=True, timeout=e2e.SHOWN_S)
    s.click(role="push button", name="Open Clinical exchange", timeout=NOTES_S)
    s.wait_for(role="push button", name="Close Clinical exchange", timeout=NOTES_S)
    if not e2e.shows(app, role="push button", name="Download as FHIR JSON")(0):
        press_when_enabled(app, PREVIEW_FHIR)
    path, content = save_through_file_chooser(app, "Download as FHIR JSON", "*.json")
    if json.loads(content).get("resourceType") != "Bundle":
        raise Failure(f"{path} is no FHIR bundle")
    s.click(role="push button", name="Close Clinical exchange", timeout=e2e.SHOWN_S)
    s.wait_for(role="push button", name="Close Clinical exchange", gone=True, timeout=e2e.SHOWN_S)
    print("  the FHIR document became ready, was previewed and saved as FHIR JSON")


def mark_entered_in_error(run, app):
    """Only a note signed through the clinical workspace can be corrected: its workspace binds the
    correction to the signed revision."""
    s = app.session
    choose(app, SIGNED_NOTE)
    s.click(role="push button", name="More actions", timeout=NOTES_S)
    s.click(name=ENTERED_IN_ERROR, timeout=e2e.SHOWN_S)
    s.wait_for(name=QUESTION, timeout=e2e.SHOWN_S)
    run.shot(app, "patient-notes-entered-in-error")
    e2e.check_screen(app, "patient-notes-entered-in-error", dialog=QUESTION, cancel="Cancel",
                     disabled=(ENTERED_IN_ERROR,),
                     cancelled=e2e.shows(app, name=QUESTION, gone=True))
    s.wait_for(name=QUESTION, gone=True, timeout=e2e.SHOWN_S)
    s.click(role="push button", name="More actions", timeout=NOTES_S)
    s.click(name=ENTERED_IN_ERROR, timeout=e2e.SHOWN_S)
    s.wait_for(name=QUESTION, timeout=e2e.SHOWN_S)
    s.type(role="text", name="Clinical reason", text=REASON, keys=True)
    confirm = s.find_all(role="push button", name=ENTERED_IN_ERROR, showing=True)
    s.click(path=".".join(map(str, confirm[-1].path)))
    s.wait_for(name=QUESTION, gone=True, timeout=SAVE_S)
    deadline = time.monotonic() + SAVE_S
    while True:
        entry = run.backend._call(f"/contract-control/patient-notes/notes/{SIGNED_NOTE_ID}")["entry"]
        status = entry.get("listItem", entry).get("status")
        if status == "enteredInError":
            break
        if time.monotonic() > deadline:
            raise Failure(f"the note is {status!r} on the server after being marked entered in error")
        time.sleep(0.2)
    s.wait_for(role="push button", name=SIGNED_NOTE + r".*[Ee]ntered in error", regex=True, showing=False,
               timeout=SAVE_S)
    print("  the signed note was marked entered in error with a reason")


def continue_older_draft(run, app):
    s = app.session
    choose(app, OLDER_DRAFT)
    s.click(role="push button", name="Continue editing", timeout=NOTES_S)
    s.wait_for(role="text", content=OLDER_DRAFT_TEXT, regex=True, showing=False, timeout=NOTES_S)
    run.shot(app, "patient-notes-older-draft")
    s.click(role="push button", name="Back", timeout=e2e.SHOWN_S)
    s.wait_for(role="page tab", name=f"{ADA[1]} notes", timeout=NOTES_S)
    print("  the older draft opened in the note editor with the server's text")


def continue_dictated_draft(run, app):
    s = app.session
    choose(app, DICTATED_DRAFT)
    s.click(role="push button", name="Continue editing", timeout=NOTES_S)
    editor = s.find(role="text", name=DICTATION_EDITOR, showing=False, timeout=NOTES_S)
    if DICTATED_TEXT not in (editor.text or ""):
        raise Failure("the dictated draft opened without the server's text", text=editor.text)
    run.shot(app, "patient-notes-dictated-draft")
    s.click(role="push button", name="Back", timeout=e2e.SHOWN_S)
    s.wait_for(role="page tab", name=f"{CLEO[1]} notes", timeout=NOTES_S)
    print("  the dictated draft opened in the dictation workspace with the server's text")


def back_to_search(app):
    s = app.session
    for _ in range(3):
        if e2e.shows(app, role="text", name=SEARCH_BOX)(0):
            return
        s.click(role="push button", name="Back", timeout=e2e.SHOWN_S)
        time.sleep(0.5)  # the page slides away before the next Back
    s.wait_for(role="text", name=SEARCH_BOX, timeout=e2e.SHOWN_S)


def main():
    def steps(run, app):
        open_patient_search(run, app)
        open_notes(run, app, ADA, "patient-notes")
        flows = (list_notes, preview_and_pdf, exchange, mark_entered_in_error, continue_older_draft)
        for flow in flows:
            flow(run, app)
        back_to_search(app)
        # The demo backend starts without it, so dictating elsewhere starts a new note.
        run.backend._call("/contract-control/dictation/demo-draft", b"{}")
        open_notes(run, app, CLEO, "patient-notes-cleo")
        continue_dictated_draft(run, app)
        # Closed with a patient's notes open: the session still ends on the server.
        run.quit_signs_out(app, "clinician")

    return walk("patient-notes", steps)


if __name__ == "__main__":
    sys.exit(main())
