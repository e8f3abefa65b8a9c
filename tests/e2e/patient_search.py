#!/usr/bin/python3
"""Finding a patient and opening the chart, through the real window: the clinician signs in, presses
"Search Patients" on the home page, which opens with the keyboard in its box, types a name and opens an
authorised chart, which offers "Create New Encounter and Note"; the switch on the chart's app bar keeps
the screen awake through the desktop's screen saver and lets it sleep again; back on the search, a
directory match opens only after the treatment confirmation. The search, the chart and the
confirmation are checked for keyboard use, screen readers and contrast in the four themes
(screen_check), which leaves a picture of each theme in the output folder.

  patient_search.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import Failure  # noqa: E402
from screen_saver import ScreenSaver  # noqa: E402
from sign_in_flows import HOSTED_NAMES, SIGN_IN_BUTTON, SIGNED_IN_S, walk  # noqa: E402

SEARCH_BOX = "Search by name, phone, email..."
PLACEHOLDER = "Search for patients"
CONFIRM_TITLE = "Confirm treatment chart access"
# The demo clinician's own patient and a directory match that is not on the clinician's list yet.
AUTHORISED = ("Ada", "Ada Example")
DIRECTORY = ("Rivera", "Elena Rivera")
NEW_ENCOUNTER = {"role": "push button", "name": "Create New Encounter and Note"}
AWAKE_OFF = {"role": "push button", "name": "Keep screen awake: off"}
AWAKE_ON = {"role": "push button", "name": "Keep screen awake: on"}


def open_patient_search(run, app):
    """Signs the demo clinician in through the window and opens "Search Patients" from the home page."""
    app.launch(SIGN_IN_BUTTON)
    run.browser.sign_in_as(run.press_sign_in(app), HOSTED_NAMES["clinician"])
    run.accept_documents(app)
    run.expect_home(app, "clinician")
    s = app.session
    s.click(role="push button", name="Search Patients", timeout=SIGNED_IN_S)
    s.wait_for(name=PLACEHOLDER, timeout=e2e.SHOWN_S)
    # A page that exists to be typed into opens with the keyboard in its box.
    e2e.keyboard_on(app, timeout=e2e.SHOWN_S, role="text", name=SEARCH_BOX)


def search_for(app, text):
    s = app.session
    s.type(role="text", name=SEARCH_BOX, text=text, keys=True)
    s.key("Return")


def open_authorised_chart(run, app):
    s = app.session
    query, name = AUTHORISED
    search_for(app, query)
    s.wait_for(role="push button", name=name, timeout=e2e.SHOWN_S)
    s.wait_for(name="No directory matches found.", timeout=e2e.SHOWN_S)
    run.shot(app, "patient-search-results")
    e2e.check_screen(app, "patient-search-results")

    s.click(role="push button", name=name)
    s.wait_for(role="label", name=name, timeout=e2e.SHOWN_S)
    s.wait_for(timeout=e2e.SHOWN_S, **NEW_ENCOUNTER)
    run.shot(app, "patient-chart")
    e2e.check_screen(app, "patient-chart")
    print(f"  {name}: the chart opened")
    keep_screen_awake(run, app)

    s.click(role="push button", name="Back")
    s.wait_for(role="text", name=SEARCH_BOX, timeout=e2e.SHOWN_S)


def keep_screen_awake(run, app):
    """The chart's switch: pressed, the desktop's screen saver is inhibited and the switch reads on;
    pressed again, the inhibition is released under its cookie and the switch reads off."""
    s = app.session
    saver = ScreenSaver()
    try:
        s.click(**AWAKE_OFF, timeout=e2e.SHOWN_S)
        s.wait_for(timeout=e2e.SHOWN_S, **AWAKE_ON)
        calls = saver.calls()
        if len(calls) != 2 or not calls[0].startswith("Inhibit "):
            raise Failure(f"pressing the switch asked the screen saver {calls}, not one Inhibit")
        run.shot(app, "patient-chart-awake")
        s.click(**AWAKE_ON)
        s.wait_for(timeout=e2e.SHOWN_S, **AWAKE_OFF)
        cookie = calls[1].split()[1]
        calls = saver.wait_for_calls(3, e2e.SHOWN_S)
        if calls[2:] != [f"UnInhibit {cookie}"]:
            raise Failure(f"pressing the switch again asked the screen saver {calls[2:]}, not UnInhibit {cookie}")
    finally:
        saver.stop()
    print("  the chart's switch kept the screen awake and let it sleep again")


def open_directory_match(run, app):
    s = app.session
    query, name = DIRECTORY
    search_for(app, query)
    s.wait_for(name="No authorized charts found.", timeout=e2e.SHOWN_S)
    card = {"role": "push button", "name": name}
    s.wait_for(timeout=e2e.SHOWN_S, **card)

    # Cancelling opens nothing; the screen is still the search.
    s.click(**card)
    s.wait_for(name=CONFIRM_TITLE, timeout=e2e.SHOWN_S)
    run.shot(app, "treatment-confirmation")
    e2e.check_screen(app, "treatment-confirmation", dialog=CONFIRM_TITLE, cancel="Cancel",
                     cancelled=e2e.shows(app, name=CONFIRM_TITLE, gone=True))
    s.wait_for(role="text", name=SEARCH_BOX, timeout=e2e.SHOWN_S)

    s.click(**card)
    s.wait_for(name=CONFIRM_TITLE, timeout=e2e.SHOWN_S)
    s.click(role="push button", name="Confirm and open")
    s.wait_for(role="label", name=name, timeout=e2e.SHOWN_S)
    s.wait_for(timeout=e2e.SHOWN_S, **NEW_ENCOUNTER)
    print(f"  {name}: the directory match opened after the treatment confirmation")


def main():
    def steps(run, app):
        open_patient_search(run, app)
        run.shot(app, "patient-search")
        e2e.check_screen(app, "patient-search")
        open_authorised_chart(run, app)
        open_directory_match(run, app)
        run.quit_signs_out(app, "clinician")

    return walk("patient-search", steps)


if __name__ == "__main__":
    sys.exit(main())
