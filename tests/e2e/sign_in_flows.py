#!/usr/bin/python3
"""Signs in to NolderParvex against the contract backend as each kind of account, as a person would:
presses Sign In in the window, completes the hosted page in the "browser", accepts the legal documents
and reads, through the accessibility tree, the page the account lands on. Also: a session that ends on
the server while the user works, the switch of user from the sign-in screen, a sign-in completed both by
a link the desktop hands to a second copy of the program and by the sign-in screen's poll (it lands once and
stays signed in), and the sign-out when the application closes.
Each screen on the way is checked for keyboard use, screen readers and contrast in the four themes
(screen_check). Leaves screenshots of each screen in the output folder.

  sign_in_flows.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 77 skipped (the reason is printed).
"""

import argparse
import os
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import Failure, np_ui  # noqa: E402

SIGN_IN_BUTTON = {"role": "push button", "name": "Sign in"}
CONSENT_TITLE = "Create your Nolder Parvex account"
AGREED = ("I have read and agree to the Terms of Service (including the Schedule A Business Associate "
          "Agreement), the Privacy Policy, and the EULA.")
AUTHORISED = ("I am authorized to enter into these agreements — either as an individual practitioner who is "
              "the Covered Entity for my own practice, or on behalf of the organization I am registering, "
              "which I have authority to bind.")
EXPIRED = "Session expired. Please log in again."
WAITING = "Please complete sign-in in your browser..."
SWITCH_USER_TEXT = ("This will clear the local session and open a browser logout page. Complete the browser logout "
                    "to ensure the next user is not signed in automatically on this device.")
LEGAL_LINKS = ("Privacy Policy", "Terms of Service")
DRAWER_ITEM = "Return to dashboard"
# Where each demo account lands once its documents are accepted (the pages of modules not built yet
# are placeholders that carry the page's title).
HOME_TITLES = {"clinician": "Dashboard", "patient": "Patient home",
               "administrator": "Dashboard", "pending": "Clinician setup"}
# Clinician setup's details form, disabled until the account requirements are met (the pending
# account lands there with its mobile number still to verify).
SETUP_FORM_WAITING = ("First name", "Middle initial", "Last name", "Professional designation",
                      "Show additional professional details", "Continue")
# The hosted page's words for each account ("Sign in as ...").
HOSTED_NAMES = {"clinician": "clinician", "patient": "patient", "administrator": "administrator",
                "pending": "pending account"}
# The sign-in waits for the next poll of the session, at most a few seconds apart.
SIGNED_IN_S = 20
# How long the backend sits on the screen's poll while the browser finishes and hands the link over; the
# poll's answer, ready by then, comes after the link has taken the sign-in over.
POLL_HELD_MS = 6000
# How long the link's completion then waits for the account mode, its session already stored: the
# screen's poll answer arrives and the screen ticks on meanwhile.
PERSONA_HELD_MS = 9000
# How long after the landing the walk still watches that nothing moves: a few polls' spacing.
SETTLED_S = 5


def check_sign_in_screen(app, screen):
    """The sign-in screen's accessibility; Return on "Switch user" opens its dialog, which is then
    cancelled."""
    def cancel_switch():
        app.session.click(role="push button", name="Cancel")
        app.session.wait_for(name=SWITCH_USER_TEXT, gone=True, timeout=e2e.SHOWN_S)

    e2e.check_screen(app, screen, links=LEGAL_LINKS,
                     press=("Switch user", e2e.shows(app, name=SWITCH_USER_TEXT), cancel_switch))


CALENDAR_TILE = "Calendar, Coming soon"


def check_home(app, account):
    """A home page's accessibility; Return on the menu button opens the navigation drawer, which
    Escape closes again."""
    def close_drawer():
        app.session.key("Escape")
        app.session.wait_for(name=DRAWER_ITEM, gone=True, timeout=e2e.SHOWN_S)

    # The clinician home's calendar tile is not offered yet: disabled, faded and left out of Tab; the
    # pending account's details form waits for its requirements.
    disabled = SETUP_FORM_WAITING if account == "pending" else (CALENDAR_TILE,)
    e2e.check_screen(app, f"home-{account}", disabled=disabled,
                     press=("Open navigation menu", e2e.shows(app, name=DRAWER_ITEM), close_drawer))


class Run:
    def __init__(self, args, fresh_browser=True):
        self.args = args
        self.browser = e2e.Browser(args.out, args.certs, fresh=fresh_browser)
        self.backend = e2e.Backend(self.browser)
        self.apps = []

    def app(self, name):
        app = e2e.App(self.args.app, f"e2e-{name}-{os.getpid()}", self.browser.app_env(), self.args.out)
        self.apps.append(app)
        return app

    def shot(self, app, name):
        path = os.path.join(self.args.out, f"e2e-{name}.png")
        info = app.session.screenshot(path, frame=True)
        if not info.get("size"):
            raise Failure(f"the screenshot {path} is not a PNG")
        print(f"  screen: {path}")

    # --- What a person does ----------------------------------------------------------------------

    def press_sign_in(self, app):
        app.session.click(**SIGN_IN_BUTTON)
        app.session.wait_for(name="Complete Sign In", timeout=e2e.SHOWN_S)
        return self.browser.next_opened()

    def check_waiting(self, app):
        """The instructions shown while the application waits for the browser: Escape cancels the
        wait, as "Cancel" does."""
        app.session.click(**SIGN_IN_BUTTON)
        app.session.wait_for(name="Complete Sign In", timeout=e2e.SHOWN_S)
        self.browser.next_opened()
        e2e.check_screen(app, "waiting-for-browser", dialog="Complete Sign In", cancel="Cancel",
                         cancelled=e2e.shows(app, name=WAITING, gone=True))

    def check_consent(self, app):
        """The legal documents before anything is ticked; Return on the first document opens it, and
        its viewer is checked too (Escape closes it)."""
        viewer = {"name": r"^Terms of Service \(v", "regex": True}

        def check_viewer():
            title = app.session.find(showing=True, **viewer).name
            e2e.check_screen(app, "legal-document", dialog=title, cancel="Close")

        e2e.check_screen(app, "legal-consent", disabled=("I Agree & Create Account",),
                         press=("Terms of Service", e2e.shows(app, **viewer), check_viewer))

    def accept_documents(self, app):
        s = app.session
        # Shown, though perhaps scrolled out of view by a check that went through the form.
        s.wait_for(name=CONSENT_TITLE, showing=False, timeout=SIGNED_IN_S)
        e2e.reveal(s, role="check box", name=AGREED)
        s.click(role="check box", name=AGREED)
        e2e.reveal(s, role="check box", name=AUTHORISED)
        s.click(role="check box", name=AUTHORISED)
        e2e.reveal(s, name="Accepting party name")
        s.type(name="Accepting party name", text="Dana Example", keys=True)
        e2e.reveal(s, name="Accepting party title")
        s.type(name="Accepting party title", text="Physician", keys=True)
        e2e.reveal(s, role="push button", name="I Agree & Create Account")
        s.click(role="push button", name="I Agree & Create Account", timeout=e2e.SHOWN_S)

    def expect_home(self, app, account):
        app.session.wait_for(name=HOME_TITLES[account], timeout=SIGNED_IN_S)
        print(f"  {account}: landed on {HOME_TITLES[account]!r}")

    def quit_signs_out(self, app, account):
        """Closing the window on a shared device signs out: the hosted sign-out page opens and the
        server session is revoked."""
        app.quit(self.args.out)
        self.browser.follow_sign_out(self.browser.next_opened())
        live = [s for s in self.backend.sessions()
                if s["account"] == HOSTED_NAMES[account] and not s["revoked"] and not s["expired"]]
        if live:
            raise Failure(f"closing the application left the {account} session live on the server: {live}")

    # --- The scenes ------------------------------------------------------------------------------

    def session_ended_on_the_server(self, app):
        """Signs in as the patient; the session ends on the server while the documents are open; the
        acceptance is refused and the user is back at sign-in, told why."""
        self.browser.sign_in_as(self.press_sign_in(app), HOSTED_NAMES["patient"])
        app.session.wait_for(name=CONSENT_TITLE, timeout=SIGNED_IN_S)
        self.shot(app, "legal-consent")
        self.check_consent(app)
        if self.backend.expire_sessions() < 1:
            raise Failure("no live session on the server after signing in")
        self.accept_documents(app)
        e2e.wait_for_announcement(app, EXPIRED, e2e.SHOWN_S)
        # At once: the snack bar is up for a few seconds only.
        e2e.check_announcement(app, "session-expired", EXPIRED)
        app.session.wait_for(**SIGN_IN_BUTTON, timeout=e2e.SHOWN_S)
        self.shot(app, "session-expired")
        check_sign_in_screen(app, "session-expired")
        print(f"  patient: the session ended on the server; sign-in shows {EXPIRED!r}")

    def switch_user(self, app):
        """From the sign-in screen: confirm, then the hosted sign-out page opens in the browser and
        the screen stays ready for the next user."""
        s = app.session
        s.click(role="push button", name="Switch user")
        s.wait_for(name=SWITCH_USER_TEXT, timeout=e2e.SHOWN_S)
        self.shot(app, "switch-user")
        # Escape cancels the dialog; it is opened again to go on.
        e2e.check_screen(app, "switch-user", dialog=SWITCH_USER_TEXT, cancel="Cancel")
        s.click(role="push button", name="Switch user")
        s.wait_for(name=SWITCH_USER_TEXT, timeout=e2e.SHOWN_S)
        confirm = s.find_all(role="push button", name="Switch user", showing=True)
        # The dialog's button comes after the screen's in the tree.
        s.click(np_ui.Selector(path=".".join(map(str, confirm[-1].path))))
        self.browser.follow_sign_out(self.browser.next_opened())
        s.wait_for(name=SWITCH_USER_TEXT, gone=True, timeout=e2e.SHOWN_S)
        s.wait_for(**SIGN_IN_BUTTON, timeout=e2e.SHOWN_S)
        print("  switch user: hosted sign-out opened, sign-in ready")

    def sign_in(self, app, account):
        self.browser.sign_in_as(self.press_sign_in(app), HOSTED_NAMES[account])
        self.accept_documents(app)
        self.expect_home(app, account)
        self.shot(app, f"home-{account}")
        check_home(app, account)

    def polls_of(self, state):
        return self.backend.sign_in_requests()["statusPolls"].get(state, 0)

    def stays_landed(self, app, account, until):
        """Until `until` (monotonic seconds): the home stays, and neither the legal documents (a second
        landing) nor the sign-in screen come back."""
        s = app.session
        while True:
            if s.find_all(showing=True, **SIGN_IN_BUTTON):
                raise Failure(f"{account}: back on the sign-in screen after landing")
            if s.find_all(name=CONSENT_TITLE, showing=True):
                raise Failure(f"{account}: the legal documents came back after landing (a second landing)")
            if not s.find_all(name=HOME_TITLES[account]):
                raise Failure(f"{account}: the home page went away after landing")
            if time.monotonic() >= until:
                return
            time.sleep(0.2)

    def sign_in_by_link(self, app, account):
        """The browser's redirect to the application's link reaches a second copy of the program (as
        the desktop starts it); that copy hands the link to the running one and ends. Meanwhile the
        sign-in screen's poll of the same sign-in is on its way and is answered ready as well: one of
        the two completes the sign-in, the other ends without a request or a word. The user lands once
        and stays signed in; nothing is revoked."""
        before = self.backend.sign_in_requests()
        # The first poll of this sign-in, two seconds after the page opened, is the one held; so is the
        # link's completion once it has stored the session.
        self.backend.delay_next_sign_in_request("session-status", POLL_HELD_MS)
        self.backend.delay_next_sign_in_request("persona", PERSONA_HELD_MS)
        address = self.press_sign_in(app)
        state = urllib.parse.parse_qs(urllib.parse.urlsplit(address).query)["state"][0]
        deadline = time.monotonic() + e2e.SHOWN_S
        while self.polls_of(state) < 1:
            if time.monotonic() > deadline:
                raise Failure("the sign-in screen did not poll its sign-in")
            time.sleep(0.1)
        poll_answered = time.monotonic() + POLL_HELD_MS / 1000
        self.browser.sign_in_as(address, HOSTED_NAMES[account])
        link = f"nolderparvex://auth-success?state={state}"
        env = app.session.env()
        env.update(app.env)
        home = os.path.join(app.session.dir, "home")
        env.update({"HOME": home, "XDG_CONFIG_HOME": home + "/.config", "XDG_DATA_HOME": home + "/.local/share",
                    "XDG_CACHE_HOME": home + "/.cache"})
        handed = subprocess.run([self.args.app, link], env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=20)
        if handed.returncode != 0:
            raise Failure(f"the second copy ended with {handed.returncode}: {handed.stderr[-500:]}")
        margin = poll_answered - time.monotonic()
        if margin <= 0:
            raise Failure("the link was handed over only after the held poll was answered; nothing raced")
        print(f"  {account}: link handed over {margin:.1f} s before the held poll's answer")
        self.accept_documents(app)
        self.expect_home(app, account)
        self.stays_landed(app, account, time.monotonic() + SETTLED_S)
        asked = self.backend.sign_in_requests()
        if asked["statusPolls"].get(state, 0) != 2:
            raise Failure(f"expected the held poll and the link's one status request, got {asked}")
        if asked["exchanges"] - before["exchanges"] > 1 or asked["revocations"] != before["revocations"]:
            raise Failure(f"the sign-in was exchanged or revoked again: {asked}, before it {before}")
        if any(s["revoked"] for s in self.backend.sessions() if s["account"] == HOSTED_NAMES[account]):
            raise Failure(f"the {account} session was revoked on the server after signing in")
        print(f"  {account}: completed by the link and by the poll; landed once, nothing revoked")
        self.shot(app, f"home-{account}")
        check_home(app, account)

    def act(self, name):
        app = self.app(name)
        app.launch(SIGN_IN_BUTTON)
        if name == "patient":
            self.check_waiting(app)
            self.session_ended_on_the_server(app)
            self.switch_user(app)
            self.sign_in(app, "patient")
        elif name == "administrator":
            self.sign_in_by_link(app, name)
        else:
            self.sign_in(app, name)
        self.quit_signs_out(app, name)


def walk(name, steps):
    """One flow through one application named `name` ("clinician-home") against one backend with its
    control routes: `steps(run, app)` runs the flow; prints how long it took and "<name> passed".
    Returns the walk's exit code."""
    a = e2e.parse_arguments()
    e2e.check_prerequisites()
    os.makedirs(a.out, exist_ok=True)
    e2e.clear_findings(a.out)
    run = Run(a)
    app = run.app(name)

    def timed():
        started = time.monotonic()
        steps(run, app)
        print(f"  the walk took {time.monotonic() - started:.1f} s")

    status = e2e.with_backend(a, lambda: e2e.run_steps(timed, run.apps, a.out), control=True)
    if status == 0:
        print(f"{name.replace('-', ' ')} passed")
    return status


# Each launch of the application runs in a process of its own: one process can talk to only one
# accessibility bus, and each launch has its own display.
ACTS = ("patient", "clinician", "administrator", "pending")


def run_act(args):
    run = Run(args, fresh_browser=False)
    return e2e.run_steps(lambda: run.act(args.act), run.apps, args.out)


def main():
    args = e2e.parse_arguments(lambda ap: ap.add_argument("--act", choices=ACTS, help=argparse.SUPPRESS))
    if args.act:
        return run_act(args)

    return e2e.run_acts(__file__, args, ACTS, 420, "all sign-in flows passed")


if __name__ == "__main__":
    sys.exit(main())
