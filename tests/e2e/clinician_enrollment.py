#!/usr/bin/python3
"""Clinician setup through the real window: the demo pending account signs in and accepts the legal
documents, lands on clinician setup, verifies a mobile number with the code of the verification text
(read from the backend's control route, as a person would read the text), accepts the registration
agreements, enters its professional details and continues; the backend prepares the private workspace
and, once the session is refreshed, offers clinical mode: "Open clinical workspace" switches the
account to it and lands on the clinician home. Each screen is checked for keyboard use, screen readers and contrast in the four themes (screen_check).

  clinician_enrollment.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import Failure  # noqa: E402
from sign_in_flows import HOSTED_NAMES, SETUP_FORM_WAITING, SIGN_IN_BUTTON, SIGNED_IN_S, walk  # noqa: E402

NUMBER = "+15551234567"
TEXTS_CONSENT = ("I agree to receive Nolder Parvex account verification and sign-in texts at the mobile "
                 "number I provide.")
# Setup's own waits: a registration, the preparation of the workspace and the switch of mode each
# take a request or two.
SETUP_S = 30


def sign_in(run, app):
    # The workspace's preparation ends by asking the device to refresh its session, as the backend
    # does once it has given the account clinical mode.
    run.backend.set_enrollment("demo-pending", afterRegistration="refresh_session")
    app.launch(SIGN_IN_BUTTON)
    run.browser.sign_in_as(run.press_sign_in(app), HOSTED_NAMES["pending"])
    run.accept_documents(app)
    app.session.wait_for(name="Clinician setup", timeout=SIGNED_IN_S)
    app.session.wait_for(name="Finish your clinician setup", timeout=SETUP_S)
    print("  pending: landed on clinician setup")


def verify_phone(run, app):
    s = app.session
    s.wait_for(role="text", name="Mobile phone number", timeout=SETUP_S)
    run.shot(app, "enrollment-phone")
    # The phone form's "Continue" shares its name with the waiting form's.
    e2e.check_screen(app, "enrollment-phone", disabled=SETUP_FORM_WAITING)
    e2e.reveal(s, role="text", name="Mobile phone number")
    s.type(role="text", name="Mobile phone number", text=NUMBER, keys=True)
    e2e.reveal(s, role="check box", name=TEXTS_CONSENT)
    s.click(role="check box", name=TEXTS_CONSENT)
    e2e.reveal(s, role="push button", name="Continue")
    s.click(role="push button", name="Continue")
    s.wait_for(name="A verification code was requested.", timeout=e2e.SHOWN_S)
    code = run.backend.phone_verification_code()
    e2e.reveal(s, role="text", name="Verification code")
    s.type(role="text", name="Verification code", text=code, keys=True)
    run.shot(app, "enrollment-code")
    e2e.check_screen(app, "enrollment-code", disabled=SETUP_FORM_WAITING)
    e2e.reveal(s, role="push button", name="Verify mobile number")
    s.click(role="push button", name="Verify mobile number")
    s.wait_for(role="push button", name="Verify mobile number", gone=True, timeout=e2e.SHOWN_S)
    print("  the mobile number was verified with the texted code")


def accept_agreements(run, app):
    s = app.session
    covered = s.find_all(name="Account requirements checked", showing=False)
    if covered:
        print("  the registration agreements were already covered by the sign-in's acceptance")
        return
    e2e.reveal(s, role="push button", name="Review current agreements")
    s.click(role="push button", name="Review current agreements", timeout=e2e.SHOWN_S)
    run.accept_documents(app)
    s.wait_for(name="Account requirements checked", showing=False, timeout=SETUP_S)
    print("  the registration agreements were accepted")


def enter_details(run, app):
    s = app.session
    s.wait_for(name="Account requirements checked", showing=False, timeout=SETUP_S)
    e2e.reveal(s, role="text", name="First name")
    s.type(role="text", name="First name", text="Dana", keys=True)
    e2e.reveal(s, role="text", name="Last name")
    s.type(role="text", name="Last name", text="Example", keys=True)
    e2e.reveal(s, role="combo box", name="Professional designation")
    s.click(role="combo box", name="Professional designation")
    s.click(name="MD", timeout=e2e.SHOWN_S)
    run.shot(app, "enrollment-details")
    e2e.check_screen(app, "enrollment-details")
    e2e.reveal(s, role="push button", name="Continue")
    s.click(role="push button", name="Continue")
    s.wait_for(name="Your workspace is prepared", timeout=SETUP_S)
    print("  the professional details were saved and the workspace prepared")


def workspace_prepared(run, app):
    s = app.session
    s.wait_for(role="push button", name="Open clinical workspace", timeout=SETUP_S)
    s.wait_for(name="Your private clinical workspace", timeout=e2e.SHOWN_S)
    run.shot(app, "enrollment-prepared")
    e2e.check_screen(app, "enrollment-prepared")
    print("  the workspace is prepared and offers to open it")
    s.click(role="push button", name="Open clinical workspace")
    s.wait_for(role="push button", name="Open clinical workspace", gone=True, timeout=SETUP_S)
    s.wait_for(role="push button", name=r"^Clinician notifications", regex=True, timeout=SETUP_S)
    run.shot(app, "enrollment-home")
    print("  clinical mode opened on the clinician home")


def main():
    def steps(run, app):
        sign_in(run, app)
        verify_phone(run, app)
        accept_agreements(run, app)
        enter_details(run, app)
        workspace_prepared(run, app)

    return walk("clinician-enrollment", steps)


if __name__ == "__main__":
    sys.exit(main())
