#!/usr/bin/python3
"""An ambient encounter, through the real window with the generated tone for a microphone: the clinician
signs in, opens a chart and resumes its encounter without a draft ("Create New Encounter and Note", then
the encounter's row in "Resume existing encounter?"), chooses "Nolder a conversation", starts the
recording, lets it run a few seconds and finishes it. The object store refuses its PUTs until the
upload's retries are spent, so the recording stays on the device; one byte of that file is then
flipped, and "Try again" finds the recording damaged: the encounter offers "Discard recording", which
is pressed with the keyboard alone, and the confirmation with it; the file is gone and the encounter
starts over. A new recording is uploaded to the loopback object store, the server's note operation runs
to its end and the generated draft opens in the clinical note workspace by itself. Then again with
every object-store PUT refused until the upload's retries are spent (a second run on a fresh backend):
the encounter asks to try again, and "Try again" completes it. The screens on the way are checked for
keyboard use, screen readers and contrast in the four themes (screen_check).

  ambient_encounter.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import glob
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import Failure, np_ui  # noqa: E402
from note_workspace import choose_encounter, open_chart  # noqa: E402
from patient_search import open_patient_search  # noqa: E402
from screen_saver import ScreenSaver  # noqa: E402
from sign_in_flows import Run  # noqa: E402

# The demo clinician's patient whose open encounter has no draft yet; each pass runs on a fresh backend,
# so that the encounter is without a draft again.
PATIENT = ("Cleo", "Cleo Tester")
AMBIENT = "Nolder a conversation"
START = "Start recording"
FINISH = "Finish recording"
# Finishing waits for three seconds of active capture; a little more makes a recording worth a draft.
RECORD_S = 5
# Upload, the operation's polls and the draft's opening.
DRAFT_S = 90
SHOWN_S = 20
# The draft workspace's own action, there once the generated draft is open.
DRAFT_OPEN = {"role": "push button", "name": "Review & sign"}
RETRY_TEXT = "Your recording is retained. Check the connection and try again."
# What the encounter says of a recording that no longer reads as it was captured.
REFUSED_TEXT = ("Check this encounter and its selected profile before continuing. No replacement draft has "
                "been created.")
DISCARD = "Discard recording"
DISCARD_TITLE = "Discard this recording?"
DISCARD_CONFIRM = "Discard"
# Every PUT of the object store refused, more times than the encounter tries on its own.
REFUSED_PUTS = {"times": 50, "status": 503}
# Tab presses allowed to reach a control.
KEY_PRESSES = 30


def choose_ambient(run, app, shot):
    s = app.session
    choose_encounter(app)
    s.wait_for(name="Choose documentation mode", timeout=SHOWN_S)
    s.click(role="push button", name=AMBIENT, timeout=SHOWN_S)
    s.wait_for(role="push button", name=START, timeout=DRAFT_S)
    run.shot(app, shot)
    e2e.check_screen(app, shot)


def wait_for_start(run, app):
    """Until the recording runs (its heading says so), or fails with what the capture reported."""
    deadline = time.monotonic() + SHOWN_S
    while time.monotonic() < deadline:
        if e2e.shows(app, role="push button", name="Try microphone again")(0.2):
            # What the capture reported is the only account of why.
            events = run.backend._call("/contract-control/diagnostics").get("events", [])
            raise Failure(f"the tone source did not start; the capture reported {json.dumps(events)}")
        if e2e.shows(app, role="label", name="Recording")(0.2):
            return
    raise Failure(f"the recording did not start within {SHOWN_S} s")


def record(run, app, shot, check=True):
    s = app.session
    s.click(role="push button", name=START)
    wait_for_start(run, app)
    s.wait_for(role="push button", name=FINISH, timeout=SHOWN_S)
    # The recording runs on the window's own clock: a few real seconds of the tone.
    time.sleep(RECORD_S)
    run.shot(app, shot)
    if check:
        e2e.check_screen(app, shot)
    s.click(role="push button", name=FINISH)
    print(f"  recorded about {RECORD_S} seconds of the tone")


def kept_recordings(app):
    """The encrypted recordings the application keeps on its disk, for every encounter."""
    data = os.path.join(app.session.dir, "home", ".local", "share", "Nolder", "NolderParvex")
    return glob.glob(os.path.join(data, "recordings", "*", "*", "recording_*.wav.enc"))


def focused(app, selector):
    try:
        # Names and states are cached per object; a focus change must be read anew.
        app.session.app().acc.clear_cache()
    except Exception:
        pass
    return "focused" in app.session.find(selector, timeout=SHOWN_S).states


def press_with_keyboard(app, name):
    """Tabs to the button and presses Space, as a keyboard user does."""
    button = np_ui.Selector(role="push button", name=name, showing=True)
    for _ in range(KEY_PRESSES):
        if focused(app, button):
            break
        app.session.key("Tab")
        time.sleep(0.1)  # the focus moves on the next frame
    else:
        raise Failure(f"{name!r} cannot be reached with Tab")
    app.session.key("space")


def discard_damaged_recording(run, app):
    """Damages the recording the refused upload left on the device and discards it through the
    encounter's attention view with the keyboard."""
    s = app.session
    kept = kept_recordings(app)
    if len(kept) != 1:
        raise Failure("one recording should be kept after the refused upload", kept=kept)
    with open(kept[0], "r+b") as f:
        f.seek(-10, os.SEEK_END)
        byte = f.read(1)
        f.seek(-10, os.SEEK_END)
        f.write(bytes([byte[0] ^ 0x01]))
    run.backend._call("/contract-control/uploads/put-failures", json.dumps({"times": 0}).encode())
    s.click(role="push button", name="Try again")
    s.wait_for(name=REFUSED_TEXT, timeout=DRAFT_S)
    s.wait_for(role="push button", name=DISCARD, timeout=SHOWN_S)
    if e2e.shows(app, role="push button", name="Try again")(1):
        raise Failure("a damaged recording is offered to be tried again")
    run.shot(app, "ambient-damaged")
    e2e.check_screen(app, "ambient-damaged")
    print("  the damaged recording is refused for good and may be discarded")

    press_with_keyboard(app, DISCARD)
    s.wait_for(name=DISCARD_TITLE, timeout=SHOWN_S)
    run.shot(app, "ambient-discard-dialog")
    e2e.check_screen(app, "ambient-discard-dialog", dialog=DISCARD_TITLE, cancel="Cancel",
                     cancelled=e2e.shows(app, name=DISCARD_TITLE, gone=True))
    if kept_recordings(app) != kept:
        raise Failure("cancelling the question removed the recording")

    press_with_keyboard(app, DISCARD)
    s.wait_for(name=DISCARD_TITLE, timeout=SHOWN_S)
    press_with_keyboard(app, DISCARD_CONFIRM)
    s.wait_for(role="push button", name=START, timeout=DRAFT_S)
    left = kept_recordings(app)
    if left:
        raise Failure("the discarded recording is still on the device", left=left)
    print("  the recording was discarded with the keyboard; its file is gone and the encounter starts over")


def wait_for_draft(run, app, shot):
    app.session.wait_for(timeout=DRAFT_S, **DRAFT_OPEN)
    run.shot(app, shot)
    print("  the generated draft opened in the note workspace")


def first_encounter(run, app):
    # The first recording stays on the device: the object store refuses it.
    run.backend._call("/contract-control/uploads/put-failures", json.dumps(REFUSED_PUTS).encode())
    open_chart(app, PATIENT)
    choose_ambient(run, app, "ambient-setup")
    record(run, app, "ambient-recording")
    app.session.wait_for(name=RETRY_TEXT, timeout=DRAFT_S)
    discard_damaged_recording(run, app)
    record(run, app, "ambient-recording-after-discard", check=False)
    # The draft is made only from a finalized upload, which needs the object stored.
    wait_for_draft(run, app, "ambient-draft-opened")
    print("  the recording reached the loopback object store")


def encounter_after_failed_upload(run, app):
    run.backend._call("/contract-control/uploads/put-failures", json.dumps(REFUSED_PUTS).encode())
    open_chart(app, PATIENT)
    choose_ambient(run, app, "ambient-setup-second")
    record(run, app, "ambient-recording-second")
    s = app.session
    s.wait_for(name="Encounter needs attention", timeout=DRAFT_S)
    s.wait_for(name=RETRY_TEXT, timeout=SHOWN_S)
    run.shot(app, "ambient-attention")
    e2e.check_screen(app, "ambient-attention")
    print("  the upload's retries were spent and the encounter asks to try again")
    run.backend._call("/contract-control/uploads/put-failures", json.dumps({"times": 0}).encode())
    s.click(role="push button", name="Try again")
    wait_for_draft(run, app, "ambient-draft-after-retry")
    print("  Try again completed the encounter")


def main():
    a = e2e.parse_arguments()
    e2e.check_prerequisites()
    os.makedirs(a.out, exist_ok=True)
    e2e.clear_findings(a.out)
    run = Run(a)

    def walk(name, body):
        app = run.app(name)
        # The generated tone in place of a microphone.
        app.env["NP_MICROPHONE"] = "tone"

        def steps():
            # A recording keeps the screen awake through the desktop's screen saver.
            saver = ScreenSaver()
            try:
                open_patient_search(run, app)
                body(run, app)
                run.quit_signs_out(app, "clinician")
            finally:
                saver.stop()

        return e2e.with_backend(a, lambda: e2e.run_steps(steps, run.apps, a.out), control=True)

    status = walk("ambient-encounter", first_encounter)
    if status == 0:
        status = walk("ambient-encounter-retry", encounter_after_failed_upload)
    if status == 0:
        print("ambient encounter passed")
    return status


if __name__ == "__main__":
    sys.exit(main())
