#!/usr/bin/python3
"""The clinician's transient notes through the real window: the clinician signs in and opens "My
Transient Notes" from the home. The notes the backend holds are listed with their templates and
countdowns (hours, minutes in the warning style; the expired one not at all). A note seconds from its
deadline leaves the list at that deadline without a request; "Refresh" reads the list again; "New
Transient Note" opens the editor, and the list is read again on the way back. The list is checked
for keyboard use, screen readers and contrast in the four themes (screen_check), switched in place.

  transient_notes.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import datetime
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import Failure  # noqa: E402
from sign_in_flows import HOSTED_NAMES, SIGN_IN_BUTTON, SIGNED_IN_S, walk  # noqa: E402

ENTRY = {"role": "push button", "name": "My Transient Notes"}
LIST_TITLE = "My Transient Notes"
EDITOR_TITLE = "Transient note"
LOAD_S = 15
# How far ahead of the list's reading the short note's deadline lies: long enough to be seen counting,
# short enough not to slow the walk.
SHORT_NOTE_S = 8


def row(label, countdown):
    return {"role": "push button", "name": rf"^{label}, Expires in {countdown}, Created ", "regex": True}


def instant(at):
    return at.strftime("%Y-%m-%dT%H:%M:%S.") + f"{at.microsecond // 1000:03d}Z"


def notes(now, short_s=None):
    def note(ident, template, due_s, **more):
        return {"id": ident, "status": "draft", "noteTemplate": template,
                "createdAt": instant(now - datetime.timedelta(hours=1)),
                "expiresAt": instant(now + datetime.timedelta(seconds=due_s)), **more}
    listed = [note("tn-hours", "soap", 11 * 3600 + 30 * 60),
              note("tn-minutes", "consult", 20 * 60),
              note("tn-converted", "discharge", 5 * 3600, isConverted=True),
              note("tn-expired", "h&p", -60)]
    if short_s is not None:
        listed.insert(0, note("tn-seconds", "progress-extra", short_s))
    return listed


def control(run, path, body=None):
    return run.backend._call(path, None if body is None else json.dumps(body).encode())


def list_reads(run):
    return control(run, "/contract-control/transient/reads")["listReads"]


def open_list(run, app):
    # The home reads the list as soon as it shows, and the list screen shares what it read.
    control(run, "/contract-control/transient-notes", {"sessions": notes(now())})
    app.launch(SIGN_IN_BUTTON)
    run.browser.sign_in_as(run.press_sign_in(app), HOSTED_NAMES["clinician"])
    run.accept_documents(app)
    run.expect_home(app, "clinician")
    s = app.session
    s.click(timeout=SIGNED_IN_S, **ENTRY)
    s.wait_for(role="page tab", name=LIST_TITLE, timeout=e2e.SHOWN_S)
    s.wait_for(timeout=LOAD_S, **row("Progress Note", r"11h \d+m \d+s"))
    s.wait_for(timeout=e2e.SHOWN_S, **row("Consultation Note", r"(19|20)m \d+s"))
    s.wait_for(timeout=e2e.SHOWN_S, **row("Discharge Summary", r"[45]h \d+m \d+s"))
    if s.find_all(role="push button", name=r"^History & Physical, ", regex=True):
        raise Failure("the expired note is listed")
    run.shot(app, "transient-notes")
    e2e.check_screen(app, "transient-notes")
    print("  the notes are listed with their countdowns; the expired one is not")


def now():
    return datetime.datetime.now(datetime.timezone.utc)


def short_note_leaves(run, app):
    s = app.session
    control(run, "/contract-control/transient-notes", {"sessions": notes(now(), SHORT_NOTE_S)})
    before = list_reads(run)
    s.click(role="push button", name="Refresh", timeout=e2e.SHOWN_S)
    short = row("Transient Note", r"\d+s")
    s.wait_for(timeout=LOAD_S, **short)
    read = list_reads(run)
    if read != before + 1:
        raise Failure(f"\"Refresh\" read the list {read - before} times, not once")
    print("  \"Refresh\" read the list again; the short note counts its seconds")
    s.wait_for(gone=True, timeout=SHORT_NOTE_S + LOAD_S, **short)
    s.find(**row("Progress Note", r"11h \d+m \d+s"))
    if list_reads(run) != read:
        raise Failure("the list was read again when the short note reached its deadline")
    print("  at its deadline the short note left the list without a request")


def new_note(run, app):
    s = app.session
    before = list_reads(run)
    s.click(role="push button", name="New Transient Note", timeout=e2e.SHOWN_S)
    s.wait_for(role="page tab", name=EDITOR_TITLE, timeout=e2e.SHOWN_S)
    e2e.go_back(s, EDITOR_TITLE)
    s.wait_for(role="page tab", name=LIST_TITLE, timeout=e2e.SHOWN_S)
    deadline = time.monotonic() + LOAD_S
    while list_reads(run) == before:
        if time.monotonic() > deadline:
            raise Failure("the list was not read again on the way back from the editor")
        time.sleep(0.1)
    print("  \"New Transient Note\" opened the editor; back on the list, it was read again")


def main():
    def steps(run, app):
        open_list(run, app)
        short_note_leaves(run, app)
        new_note(run, app)
        run.quit_signs_out(app, "clinician")

    return walk("transient-notes", steps)


if __name__ == "__main__":
    sys.exit(main())
