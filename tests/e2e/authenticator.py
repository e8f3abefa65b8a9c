#!/usr/bin/python3
"""The account's second factors, through the real window: the demo clinician, who has one passkey, signs
in and is offered a second one on the home page ("Remind me later"); then the drawer, Settings and
"Passkeys & authenticator": the authenticator app is set up by reading the QR code off a screenshot
(zbarimg), computing the six-digit code from its secret as an authenticator app does (RFC 6238) and
confirming it; the secret is then nowhere in the accessibility tree. The passkey is removed, and adding
one opens the hosted page in the browser stand-in. The screen is checked for keyboard use, screen
readers and contrast in the four themes (screen_check).

  authenticator.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import base64
import hashlib
import hmac
import os
import shutil
import struct
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import Failure  # noqa: E402
from sign_in_flows import HOSTED_NAMES, SIGN_IN_BUTTON, Run  # noqa: E402

OFFER = "Add another passkey?"
SCREEN_TITLE = "Security factors"
ENTRY = "Passkeys & authenticator"
ENROLLED = "Authenticator updated. Sign-ins will use the new authenticator app."


def totp(secret_base32, at=None):
    """The code an authenticator app shows for the secret now: HMAC-SHA1 over the 30-second step."""
    padded = secret_base32.upper() + "=" * (-len(secret_base32) % 8)
    key = base64.b32decode(padded)
    step = int((time.time() if at is None else at) // 30)
    mac = hmac.new(key, struct.pack(">Q", step), hashlib.sha1).digest()
    offset = mac[-1] & 0x0F
    value = struct.unpack(">I", mac[offset:offset + 4])[0] & 0x7FFFFFFF
    return f"{value % 1000000:06d}"


def scan_qr_code(run, app):
    """What zbarimg reads off a screenshot of the window."""
    path = os.path.join(run.args.out, "e2e-authenticator-qr.png")
    app.session.screenshot(path, frame=True)
    result = subprocess.run(["zbarimg", "--raw", "-q", path], capture_output=True, text=True, timeout=30)
    uri = result.stdout.strip()
    if not uri.startswith("otpauth://totp/"):
        raise Failure(f"zbarimg read no setup address off the screen (exit {result.returncode}): {uri!r}")
    return uri


def decline_offer(run, app):
    s = app.session
    s.wait_for(name=OFFER, timeout=e2e.SHOWN_S)
    run.shot(app, "second-passkey-offer")
    s.click(role="push button", name="Remind me later")
    s.wait_for(name=OFFER, gone=True, timeout=e2e.SHOWN_S)
    print("  the home offered a second passkey; reminded later")


def open_screen(app):
    s = app.session
    e2e.open_from_menu(s, "Settings", leaving="Dashboard")
    s.click(role="push button", name=ENTRY, timeout=e2e.SHOWN_S)
    s.wait_for(name=SCREEN_TITLE, timeout=e2e.SHOWN_S)
    s.wait_for(name="1 passkey on this account.", timeout=e2e.SHOWN_S)


def enrol_authenticator(run, app):
    s = app.session
    s.click(role="push button", name="Set up authenticator")
    s.wait_for(name="QR code", timeout=e2e.SHOWN_S)
    run.shot(app, "authenticator-qr")
    e2e.check_screen(app, "authenticator")
    uri = scan_qr_code(run, app)
    secret = urllib.parse.parse_qs(urllib.parse.urlparse(uri).query)["secret"][0]
    # Not in the last seconds of a step: the code must still hold when it arrives.
    if time.time() % 30 > 25:
        time.sleep(30 - time.time() % 30 + 0.5)
    s.type(name="6-digit code", text=totp(secret), keys=True)
    s.click(role="push button", name="Confirm authenticator")
    s.wait_for(name=ENROLLED, timeout=e2e.SHOWN_S)
    s.wait_for(name="QR code", gone=True, timeout=e2e.SHOWN_S)
    tree = s.tree_text()
    if secret in tree or "otpauth" in tree:
        raise Failure("the setup address is still in the accessibility tree after enrolment")
    run.shot(app, "authenticator-enrolled")
    print("  the authenticator was enrolled with the code computed from the scanned QR code")


def remove_and_add_passkey(run, app):
    s = app.session
    s.click(role="push button", name="Remove passkey")
    s.wait_for(name="Remove “Work laptop” from this account?", timeout=e2e.SHOWN_S)
    s.click(role="push button", name="Remove")
    s.wait_for(name="Passkey removed.", timeout=e2e.SHOWN_S)
    s.wait_for(name="No passkeys registered yet.", timeout=e2e.SHOWN_S)
    print("  the passkey was removed")
    s.click(role="push button", name="Add a passkey in browser")
    s.wait_for(name="Open passkey enrollment?", timeout=e2e.SHOWN_S)
    s.click(role="push button", name="Continue")
    opened = run.browser.next_opened()
    if urllib.parse.urlparse(opened).path != "/passkeys/add":
        raise Failure(f"adding a passkey opened {opened!r}, not the hosted passkey page")
    print("  adding a passkey opened the hosted page in the browser")


def main():
    a = e2e.parse_arguments()
    e2e.check_prerequisites()
    if shutil.which("zbarimg") is None:
        e2e.skip("zbarimg (zbar-tools) is not installed")
    os.makedirs(a.out, exist_ok=True)
    e2e.clear_findings(a.out)
    run = Run(a)
    app = run.app("authenticator")

    def steps():
        # The shared backend gives the clinician two passkeys; the offer needs one.
        if run.backend.give_demo_passkeys("demo-clinician") != 1:
            raise Failure("the demo clinician did not get back its one passkey")
        app.launch(SIGN_IN_BUTTON)
        run.browser.sign_in_as(run.press_sign_in(app), HOSTED_NAMES["clinician"])
        run.accept_documents(app)
        run.expect_home(app, "clinician")
        decline_offer(run, app)
        open_screen(app)
        enrol_authenticator(run, app)
        remove_and_add_passkey(run, app)
        run.quit_signs_out(app, "clinician")

    status = e2e.with_backend(a, lambda: e2e.run_steps(steps, run.apps, a.out), control=True)
    if status == 0:
        print("authenticator passed")
    return status


if __name__ == "__main__":
    sys.exit(main())
