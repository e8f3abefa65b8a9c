#!/usr/bin/python3
"""A dictated note, through the real window with the generated tone for a microphone and the backend's
demo dictation for the speech service: the clinician signs in, opens Cleo Tester's chart and resumes her
open encounter without a draft (through "Create New Encounter and Note" and "Resume existing
encounter?"), chooses "Dictate a note" and a note type, and starts dictation. The spoken
words appear in "Clinician-authored note", shaped by the spoken cues (a heading, with its chip under
"Applied formatting") and with words heard with low confidence offered for review. The backend then
drops the speech stream once: the page reconnects with a fresh stream and the dictation goes on where it
was. Pause, "End dictation and review" answered "Keep dictating", Resume, more dictation, "End
dictation and review" and "End dictation": the note is in review. A word heard with low confidence is
chosen from its review button and typed over, the edit is saved on its own, the attestation is ticked
and "Sign note" signs it: the clinician home says "Dictation signed. Coding and documents continue in the
background." and the backend holds the note signed with the edited text. Each dictation screen (ready,
listening, paused, the question, review) and the announcement are checked for keyboard use, screen
readers and contrast in the four themes (screen_check); the documentation-mode page is checked by the
note workspace walk.

  dictation_encounter.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import Failure, np_ui  # noqa: E402
from note_workspace import choose_encounter, open_chart  # noqa: E402
from patient_search import open_patient_search  # noqa: E402
from sign_in_flows import walk  # noqa: E402

# The demo clinician's patient whose open encounter has no draft; the walk's backend is its own.
PATIENT = ("Cleo", "Cleo Tester")
MODE_TITLE = "Choose documentation mode"
DICTATE = "Dictate a note"
NOTE_TYPE_BOX = "Select Note Type"
NOTE_TYPE = "Consultation Note"
START = "Start dictation"
PAUSE = "Pause"
RESUME = "Resume"
END = "End dictation and review"
QUESTION = "End dictation?"
KEEP = "Keep dictating"
END_CONFIRM = "End dictation"
SIGN = "Sign note"
EDITOR = "Clinician-authored note"
ATTEST = "I reviewed this note and it is accurate"
READY = "Ready. Audio stays in memory and is never recorded to a file."
LISTENING = "Listening — final transcript results are saved continuously."
RECONNECTING = "Reconnecting with a fresh secure stream…"
PAUSED = "Paused. Resume opens a new stream."
REVIEW = "Dictation ended. Review and edit the exact note you will sign."
SIGNED = "Dictation signed. Coding and documents continue in the background."
HOME_TITLE = "Dashboard"
# The demo dictation (SpeechScript::demoDictation): the cue that opens it, and words from each stretch.
FIRST_CHIP = "Next section: Chief Complaint"
BEFORE_DROP = "John Smith, 54, reports pressure on exertion."
AFTER_DROP = "Assessment Plan:"
AFTER_RESUME = "Follow up in two weeks."
# Heard with 62 % confidence; the clinician types the word meant over it.
DOUBTFUL = r'^Review low-confidence word \d+: [“"]Substernal[”"]'
MEANT = "Retrosternal"
# The demo dictation runs at the pace of the tone, in real time: 20 seconds in all, over three streams.
SPOKEN_S = 40
SHOWN_S = 20
SAVE_S = 15
# Saving notices shown while an edit is on its way to the server.
SAVING = ("Saving draft edits…", "Draft edits will be saved automatically.")
# The note type card stays above the page's scrolling part, which scrolls under it.
FIXED_TOP = 340


def reveal(app, tries=20, **selector):
    """Scrolls the page with the mouse wheel until the element is wholly in view below the note type
    card; returns it. The wheel turns beside the dictation card, in the page's margin: over the note
    it would scroll the note's own text instead."""
    s = app.session
    for _ in range(tries):
        element = s.find(showing=False, timeout=SHOWN_S, **selector)
        x, y, width, height = s.find(role="frame").extents
        top = element.extents[1]
        bottom = top + element.extents[3]
        if "showing" in element.states and top >= y + FIXED_TOP and bottom <= y + height:
            # The wheel scrolls smoothly; a click while the page still moves lands beside the control.
            time.sleep(0.3)
            if s.find(showing=False, timeout=SHOWN_S, **selector).extents == element.extents:
                return element
            continue
        wheel = "4" if top < y + FIXED_TOP else "5"
        np_ui._run(["xdotool", "mousemove", str(x + width - 40), str(y + height - 120),
                    "click", "--repeat", "2", wheel], s.env())
        time.sleep(0.1)  # the view settles before the tree is read again
    raise Failure(f"{selector} stayed off screen after scrolling")


def press(app, name, role="push button", **more):
    """Scrolls the control into view and clicks it, as a person would."""
    reveal(app, role=role, name=name, **more)
    app.session.click(role=role, name=name, **more)


def status(app, text, timeout=SHOWN_S):
    """Waits for the dictation's status line, wherever the page is scrolled."""
    app.session.wait_for(name=text, showing=False, timeout=timeout)


def note_text(app):
    return app.session.find(role="text", name=EDITOR, showing=False, timeout=SHOWN_S).text or ""


def wait_for_note(app, fragment, timeout=SPOKEN_S):
    """Until the note holds `fragment`; the note's text then."""
    deadline = time.monotonic() + timeout
    text = ""
    while time.monotonic() < deadline:
        text = note_text(app)
        if fragment in text:
            return text
        time.sleep(0.2)
    raise Failure(f"the note did not come to hold {fragment!r} within {timeout} s: {text!r}")


def dictated_note(run):
    """The id of the note this dictation writes, from the backend's stream sessions."""
    sessions = run.backend._call("/contract-control/dictation/sessions")["sessions"]
    if not sessions:
        raise Failure("the backend issued no stream session")
    return sessions[0]["noteId"]


def open_dictation(run, app):
    s = app.session
    open_chart(app, PATIENT)
    choose_encounter(app)
    s.wait_for(name=MODE_TITLE, timeout=SHOWN_S)
    s.click(role="push button", name=DICTATE, timeout=SHOWN_S)
    s.wait_for(role="push button", name=START, showing=False, timeout=SAVE_S)
    status(app, READY)
    s.click(role="combo box", name=NOTE_TYPE_BOX, timeout=SAVE_S)
    s.click(name=NOTE_TYPE, timeout=SHOWN_S)
    s.wait_for(role="combo box", name=NOTE_TYPE_BOX, desc=NOTE_TYPE, timeout=SHOWN_S)
    if note_text(app).strip():
        raise Failure(f"an encounter without a draft opened with text in the note: {note_text(app)!r}")
    run.shot(app, "dictation-ready")
    e2e.check_screen(app, "dictation-ready")
    print("  Dictate a note opened the dictation page, ready and empty")


def dictate_through_a_dropped_stream(run, app):
    s = app.session
    press(app, START)
    status(app, LISTENING)
    wait_for_note(app, BEFORE_DROP)
    s.wait_for(name=FIRST_CHIP, showing=False, timeout=SHOWN_S)
    s.wait_for(name=DOUBTFUL, regex=True, showing=False, timeout=SHOWN_S)
    run.shot(app, "dictation-listening")
    print("  the spoken words came into the note, a heading made of a cue and low-confidence words to review")

    dropped = run.backend._call("/contract-control/speech/drop", b"{}")["dropped"]
    if dropped != 1:
        raise Failure(f"the backend dropped {dropped} streams, not the one dictation used")
    # The reconnect shows for a moment only: a fresh stream opens after a quarter of a second.
    seen = e2e.shows(app, name=RECONNECTING, showing=False)(2)
    wait_for_note(app, AFTER_DROP)
    status(app, LISTENING)
    sessions = run.backend._call("/contract-control/dictation/sessions")["sessions"]
    if len(sessions) != 2 or sessions[0]["state"] != "closed" or "reconnect" not in sessions[1]["events"]:
        raise Failure(f"the dropped stream was not replaced by a reconnect: {sessions}")
    print(f"  the backend dropped the stream; a fresh one took over{' (shown reconnecting)' if seen else ''} and "
          "dictation went on")


def pause_while_words_arrive(app):
    """Presses Pause. While words still arrive the card grows under the pointer between finding the
    button and clicking it, so a click that landed beside it, leaving the dictation listening, is made
    again."""
    for _ in range(3):
        press(app, PAUSE)
        if e2e.shows(app, name=PAUSED, showing=False)(5):
            return
        if not e2e.shows(app, name=LISTENING, showing=False)(0.2):
            break
    status(app, PAUSED)


def pause_and_resume(run, app):
    s = app.session
    pause_while_words_arrive(app)
    reveal(app, role="push button", name=RESUME)
    run.shot(app, "dictation-paused")
    e2e.check_screen(app, "dictation-paused")

    press(app, END)
    s.wait_for(name=QUESTION, timeout=SHOWN_S)
    run.shot(app, "dictation-end-question")
    # The check ends with Escape, which answers as "Keep dictating" does: the dictation stays paused.
    e2e.check_screen(app, "dictation-end-question", dialog=QUESTION, cancel=KEEP,
                     cancelled=e2e.shows(app, role="push button", name=RESUME))
    s.wait_for(name=QUESTION, gone=True, timeout=SHOWN_S)
    status(app, PAUSED)
    print("  paused; the question to end was answered Keep dictating")

    press(app, RESUME)
    status(app, LISTENING)
    wait_for_note(app, AFTER_RESUME)
    run.shot(app, "dictation-resumed")
    # The demo has nothing more to say: the page changes only by its clock now.
    e2e.check_screen(app, "dictation-listening")
    print("  resumed on a new stream; the dictation went on to its end")


def end_dictation(run, app):
    s = app.session
    press(app, END)
    s.wait_for(name=QUESTION, timeout=SHOWN_S)
    s.click(role="push button", name=END_CONFIRM)
    status(app, REVIEW)
    s.wait_for(role="push button", name=SIGN, showing=False, timeout=SHOWN_S)
    print("  End dictation put the note in review")


def saved(run, note_id, fragment, timeout=SAVE_S):
    """The note as the backend holds it, once its draft text holds `fragment`."""
    deadline = time.monotonic() + timeout
    held = {}
    while time.monotonic() < deadline:
        held = run.backend._call(f"/contract-control/dictation/notes/{note_id}")
        if fragment in (held.get("draftText") or ""):
            return held
        time.sleep(0.2)
    raise Failure(f"the backend's draft did not come to hold {fragment!r}: {held}")


def edit_a_word(run, app, note_id):
    s = app.session
    press(app, DOUBTFUL, regex=True)
    # The review button selects the word in the note and gives it the keyboard; typing replaces it.
    if not e2e.has_keyboard(app, s.find(role="text", name=EDITOR, showing=False, timeout=SHOWN_S), timeout=5):
        focused = [f"{el.role} {el.name!r}" for el in s.find_all(showing=False) if "focused" in el.states]
        raise Failure(f"the review button did not give the note the keyboard; focused: {focused}")
    np_ui._run(["xdotool", "type", "--delay", "12", "--", MEANT], s.env())
    text = wait_for_note(app, MEANT, timeout=SHOWN_S)
    if "Substernal" in text:
        raise Failure(f"typing after the review button did not replace the doubtful word: {text!r}")
    saved(run, note_id, MEANT)
    for notice in SAVING:
        s.wait_for(name=notice, gone=True, showing=False, timeout=SAVE_S)
    print("  the doubtful word was chosen from its review button and typed over; the edit was saved")
    return text


def sign(run, app, note_id, text):
    s = app.session
    reveal(app, role="check box", name=ATTEST)
    run.shot(app, "dictation-review")
    # "Sign note" waits for the attestation.
    e2e.check_screen(app, "dictation-review", disabled=(SIGN,))
    press(app, ATTEST, role="check box")
    press(app, SIGN)
    e2e.wait_for_announcement(app, SIGNED, timeout=SAVE_S)
    e2e.check_announcement(app, "dictation-signed", SIGNED)
    s.wait_for(name=HOME_TITLE, timeout=SHOWN_S)
    run.shot(app, "dictation-signed-home")
    held = run.backend._call(f"/contract-control/dictation/notes/{note_id}")
    if held["status"] != "final" or held["draftText"] != text:
        raise Failure(f"the backend does not hold the note signed with the text on the screen: {held}, "
                      f"screen: {text!r}")
    print("  Sign note signed the edited text; the clinician home said so")


def main():
    def steps(run, app):
        # The generated tone in place of a microphone.
        app.env["NP_MICROPHONE"] = "tone"
        open_patient_search(run, app)
        open_dictation(run, app)
        dictate_through_a_dropped_stream(run, app)
        note_id = dictated_note(run)
        pause_and_resume(run, app)
        end_dictation(run, app)
        text = edit_a_word(run, app, note_id)
        sign(run, app, note_id, text)
        run.quit_signs_out(app, "clinician")

    return walk("dictation-encounter", steps)


if __name__ == "__main__":
    sys.exit(main())
