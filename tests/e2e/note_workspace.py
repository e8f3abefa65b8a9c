#!/usr/bin/python3
"""Documenting an encounter, through the real window: the clinician signs in, searches a patient, opens
the chart and resumes its open encounter ("Create New Encounter and Note", then the encounter's row in
"Resume existing encounter?"), whose draft opens in the clinical note workspace; a line typed
into a section is saved on its own ("Saving…", then "Saved"), is there again when the note is opened
anew, and the encounter's history opens beside it. The note is then coded and signed: a suggested code
is accepted under "Coding" (its button named by the code, and listed once it is accepted). Review & sign
is then worked with the keyboard alone: it opens on the billing review, not on the signature, so Return
as it opens signs nothing (the note is still a draft); it takes medical decision making as the billing
basis and a confirmed MDM level, Tab reaches "Confirm review & sign", whose Return signs, and "Note
signed" opens with the keyboard on "Done". Once signed the note is read only with its signature. "Preview
signed note" shows the note's text and its signature image, and "Download as PDF" saves a PDF through the
application's own save dialog (the test's bus offers no file chooser at first); the exchange panel shows
FHIR being prepared, then ready, and the FHIR document is previewed and saved as FHIR JSON through the
desktop's file chooser, which the stand-in portal on the test's bus then offers. Each save names the
folder it went to. Back leads to the chart, and the server holds the note final. Then an encounter
without a draft, resumed the same way: the documentation modes are offered, dictation is chosen, a note
type is picked and "Start dictation" locks it. The
screens on the way are checked for keyboard use, screen readers and contrast in the four themes
(screen_check), which leaves a picture of each theme in the output folder.

  note_workspace.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import glob
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import Failure  # noqa: E402
from patient_search import SEARCH_BOX, open_patient_search, search_for  # noqa: E402
from sign_in_flows import Run  # noqa: E402

# The demo clinician's patient whose open encounter has an ambient draft, and one whose open encounter
# has no draft yet.
WITH_DRAFT = ("Ada", "Ada Example")
WITHOUT_DRAFT = ("Cleo", "Cleo Tester")
NEW_ENCOUNTER = "Create New Encounter and Note"
CHOOSER = "Resume existing encounter?"
# A chooser row reads as the encounter's summary, then its status line.
ENCOUNTER_ROW = r"^\w+ \d+, \d{4} • office visit, Status: OPEN • Updated "
# Field editors are named by their heading: the group, then the section.
SECTION = "Clinical · Assessment"
TYPED = " Typed from the end-to-end walk."
HISTORY = "History"
HISTORY_TEXT = "Hypertension since 2015, controlled."
SAVE_S = 15
NOTE_TYPE = "Consultation Note"
LOCKED = "Note type is locked. To change, start a new note instance."
# The automatic coding assessment finishes after a few background reads, 3 s apart.
CODING_S = 40
# The height of the app bar, over which a page scrolls.
APP_BAR = 60
MDM_BASIS = "Medical decision making"
ACCEPT_COUGH = "Accept R05.9, Cough, unspecified"
COUGH_LINE = "R05.9 · Cough, unspecified"
BILLING = r"^Billing assistance"
CONFIRM = "Confirm review & sign"
# Enough Tab presses to go round the whole Review & sign dialog.
TAB_PRESSES = 80
MDM_SAVED = "This saved, reviewed MDM level will be included when you sign."
SIGNED = "Signed. This note is now immutable. It is eligible for authorized clinical context after processing completes."
DRAFT_NOTE = "cn-ambient-draft"
SIGNATURE_IMAGE = "Signature image captured when this note was signed"
DEMOGRAPHICS = "Include patient demographics"
PREPARING_FHIR = "Preparing FHIR document… Your signature is saved."
STALLED = "Preparation or the connection is taking longer. Check status to continue."
# What follows a save: the folder the file went to.
SAVED_TO = r"^File saved to (.+)\.$"
# The exchange panel reads the status every 5 s while a document is prepared.
EXCHANGE_S = 40


def open_chart(app, patient):
    s = app.session
    query, name = patient
    search_for(app, query)
    s.click(role="push button", name=name, timeout=e2e.SHOWN_S)
    s.wait_for(role="push button", name=NEW_ENCOUNTER, timeout=e2e.SHOWN_S)


def back_to_search(app):
    s = app.session
    s.click(role="push button", name="Back")
    s.wait_for(role="text", name=SEARCH_BOX, timeout=e2e.SHOWN_S)


def choose_encounter(app):
    """Opens the patient's open encounter from the chart: its row in the chooser that "Create New
    Encounter and Note" offers. What opens depends on the encounter's draft."""
    s = app.session
    # Below the patient's header and summary, which may push it under the window's edge.
    e2e.reveal(s, notches=2, tries=20, covered_top=APP_BAR, role="push button", name=NEW_ENCOUNTER)
    s.click(role="push button", name=NEW_ENCOUNTER)
    s.wait_for(role="dialog", name=CHOOSER, timeout=SAVE_S)
    s.click(role="push button", name=ENCOUNTER_ROW, regex=True, timeout=e2e.SHOWN_S)
    s.wait_for(role="dialog", name=CHOOSER, gone=True, timeout=e2e.SHOWN_S)


def back_to_chart(app, timeout=e2e.SHOWN_S):
    s = app.session
    s.click(role="push button", name="Back")
    s.wait_for(role="push button", name=NEW_ENCOUNTER, timeout=timeout)


def resume_encounter(app):
    """Resumes the encounter whose canonical draft opens in the clinical note workspace."""
    choose_encounter(app)
    app.session.wait_for(role="text", name=SECTION, timeout=SAVE_S)


def edit_and_leave(run, app):
    s = app.session
    field = s.find(role="text", name=SECTION, timeout=e2e.SHOWN_S)
    before = field.text
    s.type(role="text", name=SECTION, text=TYPED, mode="append", keys=True)
    # "Saving…" lasts as long as one loopback request: a reading of the page on a
    # loaded machine can miss it, so either word shows the save began.
    s.wait_for(name="^(Saving…|Saved)$", regex=True, timeout=SAVE_S)
    s.wait_for(name="Saved", timeout=SAVE_S)
    # The coding panel fills in on its own; a keyboard walk over a screen
    # still growing counts controls that are not there yet.
    s.wait_for(name=r"^R05\.9 · Cough", regex=True, showing=False, timeout=SAVE_S)
    run.shot(app, "note-workspace")
    # Nothing to save until a date is typed.
    e2e.check_screen(app, "note-workspace", disabled=("Save date",))
    print("  the edit was saved on its own")

    back_to_chart(app)
    resume_encounter(app)
    after = s.find(role="text", name=SECTION, timeout=e2e.SHOWN_S).text
    if TYPED.strip() not in after or len(after) <= len(before):
        raise Failure("the saved text is not there when the note opens again", before=before, after=after)
    print("  the note opened again with the saved text")

    s.click(role="push button", name=HISTORY, timeout=e2e.SHOWN_S)
    s.wait_for(name=HISTORY_TEXT, timeout=SAVE_S)
    run.shot(app, "note-workspace-history")
    print("  the encounter's history opened")
    back_to_chart(app)


def bring_into_view(app, timeout=e2e.SHOWN_S, **selector):
    """Waits for a control to exist and scrolls it into view from under the app bar."""
    s = app.session
    s.find(showing=False, timeout=timeout, **selector)
    e2e.reveal(s, notches=2, tries=30, covered_top=APP_BAR, **selector)


def press(app, timeout=e2e.SHOWN_S, **selector):
    """Clicks a control once it exists, first scrolling it into view from under the app bar."""
    bring_into_view(app, timeout=timeout, **selector)
    app.session.click(**selector)


def tab_to(app, timeout=e2e.SHOWN_S, **selector):
    """Presses Tab until the control has the keyboard, as a person without a mouse does."""
    element = app.session.find(timeout=timeout, **selector)
    for _ in range(TAB_PRESSES):
        if e2e.has_keyboard(app, element, timeout=0):
            return element
        app.session.key("Tab")
        if e2e.has_keyboard(app, element, timeout=0.2):
            return element
    raise Failure(f"Tab does not reach {selector} in {TAB_PRESSES} presses")


def note_status(run):
    """Where the draft stands on the server: "draft", or "final" once signed."""
    return run.backend._call(f"/contract-control/workspace/notes/{DRAFT_NOTE}")["status"]


def sign_with_the_keyboard(run, app):
    """Review & sign from the keyboard alone: a stray Return as it opens signs nothing; the billing
    basis and MDM level are chosen and confirmed with keys; Return on "Confirm review & sign" signs and
    "Note signed" has the keyboard on "Done"."""
    s = app.session
    tab_to(app, role="push button", name="Review & sign")
    s.key("Return")
    s.wait_for(role="push button", name=CONFIRM, timeout=SAVE_S)
    billing = e2e.keyboard_on(app, timeout=e2e.SHOWN_S, role="push button", name=BILLING, regex=True, showing=True)
    if e2e.has_keyboard(app, s.find(role="push button", name=CONFIRM), timeout=0):
        raise Failure(f"Review & sign opened with the keyboard on {CONFIRM!r}")
    run.shot(app, "review-and-sign-opened")
    s.key("Return")
    s.wait_for(role="push button", name=BILLING, regex=True, desc="Collapsed", timeout=e2e.SHOWN_S)
    if note_status(run) != "draft" or e2e.shows(app, name="Note signed")(0):
        raise Failure("Return on Review & sign as it opened signed the note")
    print("  Review & sign opened on the billing review; Return there left the note a draft")
    s.key("Return")
    s.wait_for(role="push button", name=BILLING, regex=True, desc="Expanded", timeout=e2e.SHOWN_S)
    if not e2e.has_keyboard(app, billing):
        raise Failure("the billing review lost the keyboard")

    tab_to(app, role="combo box", name="Billing basis")
    s.key("m")
    s.wait_for(role="combo box", name="Billing basis", desc=MDM_BASIS, timeout=e2e.SHOWN_S)
    tab_to(app, name=r"^\w+ \(suggested\)$", regex=True, showing=False)
    s.key("space")
    tab_to(app, role="push button", name="Save & confirm MDM", showing=False)
    s.key("Return")
    s.find(showing=False, name=MDM_SAVED, timeout=SAVE_S)
    run.shot(app, "review-and-sign")
    print("  the billing basis and the MDM level were confirmed with the keyboard")

    # The signed note's exchange documents stay in preparation until released.
    run.backend._call(f"/contract-control/workspace/notes/{DRAFT_NOTE}/exchange/hold", b"{}")
    tab_to(app, role="push button", name=CONFIRM, showing=False)
    s.key("Return")
    s.find(showing=False, name=SIGNED, timeout=SAVE_S)
    s.wait_for(name="Note signed", timeout=e2e.SHOWN_S)
    e2e.keyboard_on(app, timeout=e2e.SHOWN_S, role="push button", name="Done")
    status = note_status(run)
    if status != "final":
        raise Failure(f"the note signed on screen is {status!r} on the server")
    run.shot(app, "note-signed")
    s.key("Return")
    s.wait_for(name="Note signed", gone=True, timeout=e2e.SHOWN_S)
    print("  Return on Confirm review & sign signed the note; Note signed opened on Done")


def code_and_sign(run, app):
    s = app.session
    resume_encounter(app)
    # Each suggestion's button is named by its code; accepted from the keyboard, it goes, and the
    # keyboard goes to the family's header, which says how its review stands.
    tab_to(app, timeout=CODING_S, role="push button", name=ACCEPT_COUGH)
    s.key("Return")
    s.wait_for(name="Accepted by you", timeout=SAVE_S)
    s.wait_for(role="push button", name=ACCEPT_COUGH, gone=True, timeout=e2e.SHOWN_S)
    e2e.keyboard_on(app, timeout=e2e.SHOWN_S, role="push button", name=r"^ICD-10-CM, Accepted by you", regex=True)
    listed = len(s.find_all(name=COUGH_LINE))
    if listed != 1:
        raise Failure(f"the accepted code is listed {listed} times")
    run.shot(app, "note-coding")
    print("  a suggested code was accepted from the keyboard and is listed once")

    sign_with_the_keyboard(run, app)
    s.find(showing=False, name="Signed by", timeout=SAVE_S)
    s.wait_for(role="push button", name="Review & sign", gone=True, timeout=e2e.SHOWN_S)
    run.shot(app, "note-workspace-signed")
    print("  the note was signed and is read only with its signature")

    preview_and_exchange(run, app)

    back_to_chart(app, timeout=SAVE_S)
    status = note_status(run)
    if status != "final":
        raise Failure(f"back on the chart, the signed note is {status!r} on the server")
    print("  back on the chart, the note stays final")


def saved_file(app, pattern, before, timeout=SAVE_S):
    """The file the save dialog committed: the first new one matching `pattern` in the folders the
    dialog may open in (the application's home or its working folder)."""
    folders = [os.path.join(app.session.dir, "home"), app.cwd]
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for folder in folders:
            for found in glob.glob(os.path.join(folder, "**", pattern), recursive=True):
                if found not in before and not found.endswith(".partial"):
                    return found
        time.sleep(0.2)
    raise Failure(f"no {pattern} was saved in {folders}")


def files_now(app, pattern):
    folders = [os.path.join(app.session.dir, "home"), app.cwd]
    return {f for folder in folders for f in glob.glob(os.path.join(folder, "**", pattern), recursive=True)}


def saved_to(app):
    """The folder the message after a save names."""
    shown = app.session.wait_for(name=SAVED_TO, regex=True, timeout=SAVE_S)
    return re.match(SAVED_TO, shown["element"]["name"]).group(1)


def save_through_dialog(run, app, button, pattern, shot):
    """Presses a download button, accepts the application's save dialog's suggested name and gives
    the saved file."""
    s = app.session
    before = files_now(app, pattern)
    s.click(role="push button", name=button, timeout=e2e.SHOWN_S)
    s.wait_for(name="Save clinical note", timeout=SAVE_S)
    run.shot(app, shot)
    # Named for a screen reader, as the rest of the dialog's controls.
    s.find(role="push button", name="Parent folder", timeout=e2e.SHOWN_S)
    s.find(role="text", name="File name", timeout=e2e.SHOWN_S)
    s.click(role="push button", name="Save", timeout=e2e.SHOWN_S)
    folder = saved_to(app)
    run.shot(app, shot + "-saved")
    saved = saved_file(app, pattern, before)
    if os.path.realpath(folder) != os.path.realpath(os.path.dirname(saved)):
        raise Failure(f"the message names {folder}, the file went to {os.path.dirname(saved)}")
    return saved


def save_through_file_chooser(app, button, pattern):
    """Presses a download button while the test's bus offers the desktop's file chooser, which
    chooses the suggested name in a folder of its own, and gives the saved file."""
    folder = os.path.join(app.out, f"{app.name}-chosen")
    os.makedirs(folder, exist_ok=True)
    saves_before, _ = app.desktop.saves()
    app.desktop.offer_file_chooser(folder)
    try:
        app.session.click(role="push button", name=button, timeout=e2e.SHOWN_S)
        shown = saved_to(app)
    finally:
        app.desktop.withdraw_file_chooser()
    saves, window = app.desktop.saves()
    if saves != saves_before + 1:
        raise Failure(f"the file chooser was asked {saves - saves_before} times for one save")
    if not window.startswith("x11:"):
        raise Failure(f"the file chooser was not told which window it belongs to ({window})")
    if os.path.realpath(shown) != os.path.realpath(folder):
        raise Failure(f"the message names {shown}, the chooser chose {folder}")
    found = glob.glob(os.path.join(folder, pattern))
    if len(found) != 1:
        raise Failure(f"the chooser's folder holds {found}, not one {pattern}")
    return found[0]


def open_signed_preview(app):
    s = app.session
    press(app, role="push button", name="Preview signed note", timeout=SAVE_S)
    s.wait_for(name=r"^Electronically signed by ", regex=True, timeout=SAVE_S)
    s.wait_for(name=SIGNATURE_IMAGE, timeout=e2e.SHOWN_S)


def preview_and_exchange(run, app):
    s = app.session
    open_signed_preview(app)
    run.shot(app, "note-preview-signed")
    # Escape closes the preview as its close button does; it is opened again for the download.
    e2e.check_screen(app, "note-preview-signed", dialog=DEMOGRAPHICS, cancel="Close preview",
                     cancelled=e2e.shows(app, name=DEMOGRAPHICS, gone=True))
    s.wait_for(name=DEMOGRAPHICS, gone=True, timeout=e2e.SHOWN_S)
    open_signed_preview(app)
    pdf = save_through_dialog(run, app, "Download as PDF", "clinical-note-*.pdf", "note-preview-save-dialog")
    # The save dialog gives the keyboard back to the button, which shows it.
    e2e.keyboard_on(app, timeout=e2e.SHOWN_S, role="push button", name="Download as PDF")
    run.shot(app, "note-preview-saved")
    with open(pdf, "rb") as f:
        if not f.read(5) == b"%PDF-":
            raise Failure(f"{pdf} is no PDF")
    print(f"  the signed note was previewed with its signature and saved as a PDF ({os.path.basename(pdf)})")
    s.click(role="push button", name="Close preview", timeout=e2e.SHOWN_S)
    s.wait_for(name=DEMOGRAPHICS, gone=True, timeout=e2e.SHOWN_S)

    bring_into_view(app, name=PREPARING_FHIR, timeout=EXCHANGE_S)
    run.shot(app, "exchange-preparing")
    run.backend._call(f"/contract-control/workspace/notes/{DRAFT_NOTE}/exchange/release", b"{}")
    # Polling goes on by itself unless it gave up meanwhile; then "Check status" starts it again
    # (while it polls, that button may go at any moment).
    if e2e.shows(app, name=STALLED)(0):
        press(app, role="push button", name="Check status")
    bring_into_view(app, role="push button", name="Preview FHIR document", timeout=EXCHANGE_S)
    run.shot(app, "exchange-ready")
    print("  the exchange panel showed FHIR being prepared, then ready")
    # The signed note with its exchange panel, walked by keyboard like every other page.
    e2e.check_screen(app, "note-signed-exchange", disabled=("Save date",))
    s.click(role="push button", name="Preview FHIR document")

    s.wait_for(name="Preview FHIR document", timeout=e2e.SHOWN_S)
    s.wait_for(name=r'"resourceType": "Bundle"', regex=True, timeout=SAVE_S)
    run.shot(app, "note-preview-fhir")
    bundle = save_through_file_chooser(app, "Download as FHIR JSON", "clinical-note-*.json")
    with open(bundle, encoding="utf-8") as f:
        if json.load(f).get("resourceType") != "Bundle":
            raise Failure(f"{bundle} is no FHIR bundle")
    s.click(role="push button", name="Close preview", timeout=e2e.SHOWN_S)
    s.wait_for(name="Download as FHIR JSON", gone=True, timeout=e2e.SHOWN_S)
    print("  the FHIR document was previewed and saved as FHIR JSON through the desktop's file chooser")


def dictate_new_encounter(run, app):
    s = app.session
    choose_encounter(app)
    s.wait_for(name="Choose documentation mode", timeout=SAVE_S)
    run.shot(app, "documentation-mode")
    e2e.check_screen(app, "documentation-mode")
    s.click(role="push button", name="Dictate a note", timeout=e2e.SHOWN_S)
    s.click(role="combo box", name="Select Note Type", timeout=SAVE_S)
    s.click(name=NOTE_TYPE, timeout=e2e.SHOWN_S)
    s.wait_for(role="combo box", name="Select Note Type", desc=NOTE_TYPE, timeout=e2e.SHOWN_S)
    run.shot(app, "dictation-note-type")
    e2e.check_screen(app, "dictation-note-type")
    bring_into_view(app, role="push button", name="Start dictation", timeout=SAVE_S)
    s.click(role="push button", name="Start dictation")
    s.wait_for(name=LOCKED, timeout=SAVE_S)
    s.wait_for(name="Note type " + NOTE_TYPE + ", locked", timeout=e2e.SHOWN_S)
    run.shot(app, "dictation-note-type-locked")
    e2e.check_screen(app, "dictation-note-type-locked")
    print("  dictation locked the encounter's note type")


def main():
    a = e2e.parse_arguments()
    e2e.check_prerequisites()
    os.makedirs(a.out, exist_ok=True)
    e2e.clear_findings(a.out)
    run = Run(a)
    app = run.app("note-workspace")

    def steps():
        open_patient_search(run, app)
        open_chart(app, WITH_DRAFT)
        resume_encounter(app)
        edit_and_leave(run, app)
        code_and_sign(run, app)
        back_to_search(app)
        open_chart(app, WITHOUT_DRAFT)
        dictate_new_encounter(run, app)
        run.quit_signs_out(app, "clinician")

    status = e2e.with_backend(a, lambda: e2e.run_steps(steps, run.apps, a.out), control=True)
    if status == 0:
        print("note workspace passed")
    return status


if __name__ == "__main__":
    sys.exit(main())
