#!/usr/bin/python3
"""An ambient encounter, through the real window with the generated tone for a microphone: the clinician
signs in, opens a chart and its encounter without a draft, chooses "Nolder a conversation", starts the
recording, lets it run a few seconds and finishes it; the recording is uploaded to the loopback object
store, the server's note operation runs to its end and the generated draft opens in the clinical note
workspace by itself. Then again with every object-store PUT refused until
the upload's retries are spent (a second run on a fresh backend): the encounter asks to try again, and "Try again" completes it. The screens
on the way are checked for keyboard use, screen readers and contrast in the four themes (screen_check).

  ambient_encounter.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import Failure  # noqa: E402
from note_workspace import open_chart  # noqa: E402
from patient_search import open_patient_search  # noqa: E402
from screen_saver import ScreenSaver  # noqa: E402
from sign_in_flows import Run  # noqa: E402

# The demo clinician's patient whose open encounter has no draft yet; each pass runs on a fresh backend,
# so that the encounter is without a draft again.
PATIENT = ("Cleo", "Cleo Tester")
ENCOUNTER_ROW = r"^Office visit, .*, Open$"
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
# Every PUT of the object store refused, more times than the encounter tries on its own.
REFUSED_PUTS = {"times": 50, "status": 503}


def choose_ambient(run, app, shot):
    s = app.session
    s.click(role="push button", name=ENCOUNTER_ROW, regex=True, timeout=SHOWN_S)
    s.wait_for(name="Choose documentation mode", timeout=SHOWN_S)
    s.click(role="push button", name=AMBIENT, timeout=SHOWN_S)
    s.wait_for(role="push button", name=START, timeout=DRAFT_S)
    run.shot(app, shot)
    e2e.check_screen(app, shot)


def record(run, app, shot):
    s = app.session
    s.click(role="push button", name=START)
    if e2e.shows(app, role="push button", name="Try microphone again")(SHOWN_S / 2):
        # What the capture reported is the only account of why.
        events = run.backend._call("/contract-control/diagnostics").get("events", [])
        raise Failure(f"the tone source did not start; the capture reported {json.dumps(events)}")
    s.wait_for(role="push button", name=FINISH, timeout=SHOWN_S)
    # The recording runs on the window's own clock: a few real seconds of the tone.
    time.sleep(RECORD_S)
    run.shot(app, shot)
    e2e.check_screen(app, shot)
    s.click(role="push button", name=FINISH)
    print(f"  recorded about {RECORD_S} seconds of the tone")


def wait_for_draft(run, app, shot):
    app.session.wait_for(timeout=DRAFT_S, **DRAFT_OPEN)
    run.shot(app, shot)
    print("  the generated draft opened in the note workspace")


def first_encounter(run, app):
    open_chart(app, PATIENT)
    choose_ambient(run, app, "ambient-setup")
    record(run, app, "ambient-recording")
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
