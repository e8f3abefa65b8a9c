#!/usr/bin/python3
"""The clinician home through the real window: a clinician signs in and lands on the home, whose
notifications card counts the unread notifications; one notification is read on the notifications
screen and the card follows; a recording an older version left queued on the device is retried from
the pending-uploads sheet and leaves the queue; the drawer's "Patients" opens the roster. Each screen
is checked for keyboard use, screen readers and contrast in the four themes (screen_check).

  clinician_home.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import datetime
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import Failure, np_ui  # noqa: E402
from sign_in_flows import CALENDAR_TILE, HOSTED_NAMES, SIGN_IN_BUTTON, SIGNED_IN_S, walk  # noqa: E402

RECORDING = ".local/share/Nolder/NolderParvex/recordings/visit-e2e.wav"
SETTINGS = ".config/Nolder/NolderParvex.conf"
NOTIFICATIONS_CARD = {"role": "push button", "name": r"^Clinician notifications, ", "regex": True}
# The persona banner and the app bar together, which the pages scroll under.
APP_BAR_BOTTOM = 110
BANNER = {"role": "push button", "name": r"^Pending Recording Uploads, ", "regex": True}


def queued_recording(app):
    """The application's home before it starts: a recording in its recordings folder, and the pending
    upload list an older version kept in the preferences naming it."""
    home = os.path.join(np_ui.HOME, app.name, "home")
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z")
    entry = {"filePath": os.path.join(home, RECORDING), "patientId": "patient-1", "scopeId": "scope-1",
             "encounterId": "enc-1", "recordedAt": now, "retryCount": 0, "durationSeconds": 12.5,
             "startedAt": now, "endedAt": now, "updatedAt": now}
    text = json.dumps([entry], separators=(",", ":"))
    quoted = '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'
    return {RECORDING: "RIFF" + "a" * 4096, SETTINGS: f"[General]\npending_upload_queue_v1={quoted}\n"}


def sign_in(run, app):
    app.launch(SIGN_IN_BUTTON, home_files=queued_recording(app))
    run.browser.sign_in_as(run.press_sign_in(app), HOSTED_NAMES["clinician"])
    run.accept_documents(app)
    run.expect_home(app, "clinician")


def home(run, app):
    s = app.session
    s.wait_for(role="push button", name="Clinician notifications, 80 unread updates", timeout=SIGNED_IN_S)
    s.wait_for(timeout=e2e.SHOWN_S, showing=False, **BANNER)
    run.shot(app, "clinician-home")
    # The calendar is not offered yet: its tile is disabled, drawn faded and left out of Tab.
    e2e.check_screen(app, "clinician-home", disabled=(CALENDAR_TILE,))


def read_notification(run, app):
    s = app.session
    s.click(timeout=e2e.SHOWN_S, **NOTIFICATIONS_CARD)
    s.wait_for(name="Clinician notifications (80 unread)", timeout=e2e.SHOWN_S)
    s.wait_for(role="push button", name=r"^Note ready for review 1, .*, Unread$", regex=True,
               timeout=e2e.SHOWN_S)
    run.shot(app, "clinician-notifications")
    e2e.check_screen(app, "clinician-notifications")
    # The check left the list scrolled to its end; the first one is at the top, under the app bar.
    first = {"role": "push button", "name": r"^Note ready for review 1, .*, Unread$", "regex": True}
    e2e.reveal(s, notches=20, tries=20, covered_top=APP_BAR_BOTTOM, **first)
    s.click(**first)
    # 80 unread with 50 listed: one read leaves no more unread than are listed.
    s.wait_for(name="Clinician notifications (50 unread)", timeout=e2e.SHOWN_S)
    s.wait_for(role="push button", name=r"^Note ready for review 1, .*, Read$", regex=True, timeout=e2e.SHOWN_S)
    e2e.go_back(s, "Clinician notifications (50 unread)")
    s.wait_for(role="push button", name="Clinician notifications, 79 unread updates", timeout=e2e.SHOWN_S)
    print("  a notification was read and the home's card counts one fewer")


def retry_upload(run, app):
    s = app.session
    e2e.reveal(s, **BANNER)
    s.click(**BANNER)
    s.wait_for(role="push button", name="Retry All", timeout=e2e.SHOWN_S)
    s.wait_for(name="Patient: patient-1", timeout=e2e.SHOWN_S)
    run.shot(app, "pending-uploads")
    # The check ends by closing the sheet with its own "Close"; it opens again as it was.
    e2e.check_screen(app, "pending-uploads", dialog="Pending Recording Uploads", cancel="Close")
    s.wait_for(role="push button", name="Retry All", gone=True, timeout=e2e.SHOWN_S)
    s.click(timeout=e2e.SHOWN_S, **BANNER)
    s.click(role="push button", name="Retry", timeout=e2e.SHOWN_S)
    s.wait_for(name="No pending uploads remaining.", timeout=e2e.SHOWN_S)
    s.click(role="push button", name="Close")
    s.wait_for(name="Pending Recording Uploads", gone=True, timeout=e2e.SHOWN_S)
    print("  the queued recording was uploaded and left the queue")


def roster_from_drawer(run, app):
    s = app.session
    e2e.open_from_menu(s, "Patients", leaving="Dashboard")
    s.wait_for(name="My Patients", timeout=e2e.SHOWN_S)
    s.wait_for(role="push button", name=r"^Ben Sample\b", regex=True, timeout=e2e.SHOWN_S)
    run.shot(app, "drawer-roster")
    e2e.check_screen(app, "drawer-roster")
    e2e.go_back(s, "My Patients")
    print("  the drawer's Patients opened the roster")


def main():
    def steps(run, app):
        sign_in(run, app)
        home(run, app)
        read_notification(run, app)
        retry_upload(run, app)
        roster_from_drawer(run, app)
        run.quit_signs_out(app, "clinician")

    return walk("clinician-home", steps)


if __name__ == "__main__":
    sys.exit(main())
