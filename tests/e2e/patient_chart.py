#!/usr/bin/python3
"""A patient's chart, through the real window: the clinician signs in, searches Ada Example, whose record
holds hundreds of facts, and opens her chart. A current problem is placed in resolved status through
its card's menu ("Fact updated"; the backend holds it resolved). "Notes" opens her notes workspace.
"Create New Encounter and Note" offers her open encounter ("Resume existing encounter?"); "Start New"
goes through the care-team check to the choice of documentation mode. On Ben Sample's chart, whose
record is short enough for a keyboard walk round the whole of it, "Manage Clinical Data" opens the
full summary: a condition is added with an onset picked in the calendar and is then listed, and the
summary is exported as a PDF, which reaches the desktop's opener as a file. Cleo
Tester's open encounter holds a dictated draft: resumed from the chooser, the dictation workspace
shows the server's text; back on her chart, the partial note is deleted from the chooser ("Partial
note deleted."). Each screen is checked for keyboard
use, screen readers and contrast in the four themes (screen_check), switched in place.

  patient_chart.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import os
import re
import stat
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
import np_ui  # noqa: E402
from e2e_support import Failure  # noqa: E402
from patient_search import SEARCH_BOX, open_patient_search, search_for  # noqa: E402
from sign_in_flows import walk  # noqa: E402

# Ada Example ("patient-1"): hundreds of facts and an open encounter with an unfinished note. Cleo
# Tester ("patient-3"): an open encounter that holds the demo dictated draft.
ADA = ("Ada", "Ada Example")
CLEO = ("Cleo", "Cleo Tester")
# Ben Sample ("patient-2"): a few facts, so a keyboard walk goes round the whole record.
BEN = ("Ben", "Ben Sample")
CREATE = {"role": "push button", "name": "Create New Encounter and Note"}
NOTES_ENTRY = {"role": "push button", "name": "Notes"}
MANAGE = {"role": "push button", "name": "Manage Clinical Data"}
PROBLEM_CARD = {"role": "push button", "name": r"^Problem List \(\d+ current\) collapsed$", "regex": True}
# The demo's problems are named "<problem> (<n>)" for the fact "cond-<n>".
PROBLEM_ACTIONS = r"^Actions for (.+ \((\d+)\))$"
RESOLVE = "Place in resolved status"
CHOOSER = "Resume existing encounter?"
# A chooser row reads its date and type, then its status and when it changed.
ENCOUNTER_ROW = r", Status: OPEN • Updated "
CONDITION = "Walked-in condition"
DICTATED_TEXT = "Follow-up of blood pressure."
DICTATION_EDITOR = "Clinician-authored note"
DELETE_QUESTION = "Delete partial note?"
# The mode banner and the app bar, over which a page scrolls.
APP_BAR = 110
CHART_S = 30
SAVE_S = 15


def press(app, timeout=e2e.SHOWN_S, **selector):
    """Clicks a control once it exists, first scrolling it into view from under the app bar."""
    app.session.find(showing=False, timeout=timeout, **selector)
    e2e.reveal(app.session, notches=2, tries=40, covered_top=APP_BAR, **selector)
    app.session.click(**selector)


def open_chart(run, app, patient, shot=None):
    s = app.session
    query, name = patient
    search_for(app, query)
    s.click(role="push button", name=name, timeout=e2e.SHOWN_S)
    s.wait_for(role="page tab", name=name, timeout=e2e.SHOWN_S)
    s.wait_for(timeout=CHART_S, **CREATE)
    if shot:
        run.shot(app, shot)


def back_to_search(app, leaving):
    e2e.go_back(app.session, leaving)
    app.session.wait_for(role="text", name=SEARCH_BOX, timeout=e2e.SHOWN_S)


def wait_on_server(what, read, want):
    deadline = time.monotonic() + SAVE_S
    while True:
        got = read()
        if got == want:
            return
        if time.monotonic() > deadline:
            raise Failure(f"{what} is {got!r} on the server, not {want!r}")
        time.sleep(0.2)


def resolve_problem(run, app):
    s = app.session
    s.wait_for(timeout=CHART_S, **MANAGE)
    e2e.check_screen(app, "patient-chart")
    press(app, **PROBLEM_CARD)
    actions = s.find(role="push button", name=PROBLEM_ACTIONS, regex=True, showing=False, timeout=e2e.SHOWN_S)
    title, number = re.match(PROBLEM_ACTIONS, actions.name).groups()
    press(app, role="push button", name=actions.name)
    s.click(name=RESOLVE, timeout=e2e.SHOWN_S)
    e2e.wait_for_announcement(app, "Fact updated", SAVE_S)
    fact = f"/contract-control/clinical/facts/conditions/cond-{number}"
    wait_on_server(f"the problem {title!r}",
                   lambda: run.backend._call(fact).get("clinicalStatus", {}).get("coding", [{}])[0].get("code"),
                   "resolved")
    run.shot(app, "patient-chart-resolved")
    print(f"  the problem {title!r} was placed in resolved status")


def add_condition(run, app):
    s = app.session
    press(app, **MANAGE)
    s.wait_for(role="page tab", name="Clinical Summary & Data Management", timeout=e2e.SHOWN_S)
    s.wait_for(role="push button", name="Add Condition", showing=False, timeout=CHART_S)
    e2e.check_screen(app, "full-clinical-summary")
    press(app, role="push button", name="Add Condition")
    s.wait_for(name="Add Problem", timeout=e2e.SHOWN_S)
    s.type(role="text", name="Condition / Diagnosis", text=CONDITION, keys=True)
    s.click(role="push button", name="Onset Date", timeout=e2e.SHOWN_S)
    s.wait_for(name="Select date", timeout=e2e.SHOWN_S)
    # The calendar opens with the keyboard on today: two days back.
    time.sleep(e2e.KEY_S)
    s.key("Left")
    s.key("Left")
    picked = "two days back"
    s.click(role="push button", name="OK")
    s.wait_for(name="Select date", gone=True, timeout=e2e.SHOWN_S)
    onset = s.find(role="push button", name="Onset Date", timeout=e2e.SHOWN_S)
    if not re.match(r"^\d{4}-\d{2}-\d{2}$", onset.description or ""):
        raise Failure(f"the onset reads {onset.description!r} after picking {picked!r}")
    e2e.check_screen(app, "condition-form", dialog="Add Problem", cancel="Cancel",
                     cancelled=e2e.shows(app, name="Add Problem", gone=True))
    if not e2e.shows(app, name="Add Problem")(0):
        # Escape closed it, as it should: open it again with the same entries.
        press(app, role="push button", name="Add Condition")
        s.wait_for(name="Add Problem", timeout=e2e.SHOWN_S)
        s.type(role="text", name="Condition / Diagnosis", text=CONDITION, keys=True)
        s.click(role="push button", name="Onset Date", timeout=e2e.SHOWN_S)
        s.wait_for(name="Select date", timeout=e2e.SHOWN_S)
        time.sleep(e2e.KEY_S)
        s.key("Left")
        s.key("Left")
        s.click(role="push button", name="OK")
        s.wait_for(name="Select date", gone=True, timeout=e2e.SHOWN_S)
    s.click(role="push button", name="Add")
    s.wait_for(name="Add Problem", gone=True, timeout=SAVE_S)
    s.wait_for(name=rf"^{re.escape(CONDITION)}\b", regex=True, showing=False, timeout=SAVE_S)
    run.shot(app, "full-clinical-summary-added")
    print(f"  the condition was added with the onset {onset.description} and is listed")


def export_summary(run, app):
    """The export goes to the desktop's opener as a plain file in a folder only its owner reads."""
    s = app.session
    press(app, role="push button", name="Export Clinical Summary")
    s.wait_for(role="push button", name="PDF Document", timeout=e2e.SHOWN_S)
    e2e.check_screen(app, "export-clinical-summary", dialog="PDF Document", cancel="Cancel",
                     cancelled=e2e.shows(app, role="push button", name="PDF Document", gone=True))
    s.wait_for(role="push button", name="PDF Document", gone=True, timeout=e2e.SHOWN_S)
    s.click(role="push button", name="Export Clinical Summary", timeout=e2e.SHOWN_S)
    s.click(role="push button", name="PDF Document", timeout=e2e.SHOWN_S)
    e2e.wait_for_announcement(app, "Exported as PDF", SAVE_S)
    opened = run.browser.next_opened()
    path = opened[len("file://"):] if opened.startswith("file://") else opened
    info = os.stat(path)
    if not stat.S_ISREG(info.st_mode) or info.st_size == 0:
        raise Failure(f"the opener received {opened!r}, not a plain file with content")
    with open(path, "rb") as f:
        if not f.read(5) == b"%PDF-":
            raise Failure(f"{path} does not begin with %PDF-")
    if os.stat(os.path.dirname(path)).st_mode & 0o077:
        raise Failure("the export's folder is open to others")
    e2e.go_back(s, "Clinical Summary & Data Management")
    s.wait_for(timeout=e2e.SHOWN_S, **CREATE)
    print("  the clinical summary went to the opener as a PDF")


def open_notes(run, app):
    s = app.session
    press(app, **NOTES_ENTRY)
    s.wait_for(role="page tab", name=f"{ADA[1]} notes", timeout=CHART_S)
    s.wait_for(role="push button", name="By author", timeout=CHART_S)
    run.shot(app, "patient-chart-notes")
    e2e.go_back(s, f"{ADA[1]} notes")
    s.wait_for(timeout=e2e.SHOWN_S, **CREATE)
    print("  \"Notes\" opened the patient's notes workspace")


def open_chooser(app):
    s = app.session
    press(app, **CREATE)
    s.wait_for(name=CHOOSER, timeout=CHART_S)


def start_new(run, app):
    s = app.session
    open_chooser(app)
    run.shot(app, "patient-chart-chooser")
    e2e.check_screen(app, "encounter-chooser", dialog=CHOOSER, cancel="Cancel",
                     cancelled=e2e.shows(app, name=CHOOSER, gone=True))
    s.wait_for(name=CHOOSER, gone=True, timeout=e2e.SHOWN_S)
    open_chooser(app)
    s.click(role="push button", name="Start New", timeout=e2e.SHOWN_S)
    s.wait_for(name="Choose documentation mode", timeout=CHART_S)
    run.shot(app, "patient-chart-new-note")
    e2e.check_screen(app, "new-note")
    e2e.go_back(s, "Choose documentation mode")
    s.wait_for(timeout=e2e.SHOWN_S, **CREATE)
    print("  \"Start New\" went through the care-team check to the choice of documentation mode")


def resume_dictation(run, app):
    s = app.session
    open_chooser(app)
    s.click(role="push button", name=ENCOUNTER_ROW, regex=True, timeout=e2e.SHOWN_S)
    editor = s.find(role="text", name=DICTATION_EDITOR, showing=False, timeout=CHART_S)
    if DICTATED_TEXT not in (editor.text or ""):
        raise Failure("the dictated draft opened without the server's text", text=editor.text)
    run.shot(app, "patient-chart-dictation")
    s.click(role="push button", name="Back", timeout=e2e.SHOWN_S)
    s.wait_for(timeout=CHART_S, **CREATE)
    print("  the encounter with a dictated draft resumed in the dictation workspace with its text")


def delete_partial_note(run, app):
    s = app.session
    open_chooser(app)
    s.click(role="push button", name="Delete partial note", timeout=e2e.SHOWN_S)
    s.wait_for(name=DELETE_QUESTION, timeout=e2e.SHOWN_S)
    e2e.check_screen(app, "delete-partial-note", dialog=DELETE_QUESTION, cancel="Cancel",
                     cancelled=e2e.shows(app, name=DELETE_QUESTION, gone=True))
    s.wait_for(name=DELETE_QUESTION, gone=True, timeout=e2e.SHOWN_S)
    if not e2e.shows(app, name=CHOOSER)(0):
        open_chooser(app)
    s.click(role="push button", name="Delete partial note", timeout=e2e.SHOWN_S)
    s.wait_for(name=DELETE_QUESTION, timeout=e2e.SHOWN_S)
    s.click(role="push button", name="Delete", timeout=e2e.SHOWN_S)
    e2e.wait_for_announcement(app, "Partial note deleted.", SAVE_S)
    s.wait_for(name=CHOOSER, gone=True, timeout=e2e.SHOWN_S)
    print("  the partial note was deleted from the chooser")


def main():
    def steps(run, app):
        open_patient_search(run, app)
        open_chart(run, app, ADA, "patient-chart")
        for flow in (resolve_problem, open_notes, start_new):
            flow(run, app)
        back_to_search(app, ADA[1])
        open_chart(run, app, BEN)
        add_condition(run, app)
        export_summary(run, app)
        back_to_search(app, BEN[1])
        # The demo backend starts without it.
        run.backend._call("/contract-control/dictation/demo-draft", b"{}")
        open_chart(run, app, CLEO)
        resume_dictation(run, app)
        delete_partial_note(run, app)
        run.quit_signs_out(app, "clinician")

    return walk("patient-chart", steps)


if __name__ == "__main__":
    sys.exit(main())
