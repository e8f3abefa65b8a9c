#!/usr/bin/python3
"""The release notes after an update, through the real window: with an older version remembered as the
last one seen, the demo administrator signs in and the home shows "You are now on v..." once. "Open full
release history" leads to About, which shows the running version and build, the latest and earlier
releases, the license agreement in the legal viewer and the privacy page opened in the browser. After
signing out and in again no dialog comes. The dialog, About and the viewer are checked for keyboard use,
screen readers and contrast in the four themes (screen_check).

  about_release_notes.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import Failure  # noqa: E402
from sign_in_flows import HOSTED_NAMES, SIGN_IN_BUTTON, Run  # noqa: E402

# What an earlier run left in the preferences: the notes of an older version were seen.
EARLIER_RUN = {".config/Nolder/NolderParvex.conf": "[General]\nlast_seen_app_version=0.0.1\n"}
WHATS_NEW = {"name": r"^You are now on v\d", "regex": True}
ABOUT_TITLE = "About Nolder Parvex"
EULA_TITLE = "End User License Agreement (EULA)"
PRIVACY = "https://www.nolderparvex.example/privacy"
# Long enough for the home's first frames and the step after them.
NO_DIALOG_S = 3


def sign_in_as_administrator(run, app, first_time):
    run.browser.sign_in_as(run.press_sign_in(app), HOSTED_NAMES["administrator"])
    if first_time:
        run.accept_documents(app)
    run.expect_home(app, "administrator")


def whats_new_then_about(run, app):
    s = app.session
    s.wait_for(timeout=e2e.SHOWN_S, **WHATS_NEW)
    title = s.find(showing=True, **WHATS_NEW).name
    s.wait_for(name="Here are the latest updates since your last version:", timeout=e2e.SHOWN_S)
    s.wait_for(name="v0.11.0 — Open Beta — Early October 2026", timeout=e2e.SHOWN_S)
    run.shot(app, "whats-new")
    e2e.check_screen(app, "whats-new", dialog=title)
    s.click(role="push button", name="Open full release history", timeout=e2e.SHOWN_S)
    s.wait_for(timeout=e2e.SHOWN_S, gone=True, **WHATS_NEW)
    s.wait_for(name=ABOUT_TITLE, timeout=e2e.SHOWN_S)
    print(f"  administrator: {title!r} led to About")


def about(run, app):
    s = app.session
    version = s.find(name=r"^Release version: \d+\.\d+\.\d+", regex=True, showing=False, timeout=e2e.SHOWN_S)
    build = s.find(name=r"^Build number: \S+", regex=True, showing=False, timeout=e2e.SHOWN_S)
    if "Loading..." in version.name + build.name:
        raise Failure(f"the version rows never filled in: {version.name!r}, {build.name!r}")
    s.wait_for(name="Latest release highlights", showing=False, timeout=e2e.SHOWN_S)
    release = e2e.reveal(s, role="push button", name="v0.10.0 — August 30, 2026")
    if s.find_all(role="push button", name=r"^v0\.11\.0 — ", regex=True):
        raise Failure("the previous releases list the latest one")
    run.shot(app, "about")
    e2e.check_screen(app, "about")
    # By keyboard: the release opens on Return and shows its notes.
    s.click(role="push button", name=release.name)
    s.wait_for(name="• Patient search keeps its results while a chart opens.", showing=False, timeout=e2e.SHOWN_S)

    e2e.reveal(s, role="push button", name="End-User License Agreement")
    s.click(role="push button", name="End-User License Agreement")
    s.wait_for(name=EULA_TITLE, timeout=e2e.SHOWN_S)
    run.shot(app, "about-eula")
    e2e.check_screen(app, "about-eula", dialog=EULA_TITLE, cancel="Close")
    s.wait_for(name=EULA_TITLE, gone=True, timeout=e2e.SHOWN_S)

    e2e.reveal(s, role="push button", name="Privacy Policy")
    s.click(role="push button", name="Privacy Policy")
    opened = run.browser.next_opened()
    if opened != PRIVACY:
        raise Failure(f"the privacy row opened {opened!r}, not {PRIVACY!r}")
    print(f"  About: {version.name!r}, {build.name!r}; the agreement shown; the browser opened {opened}")


def sign_out(run, app):
    s = app.session
    s.click(role="push button", name="Back", timeout=e2e.SHOWN_S)
    run.expect_home(app, "administrator")
    s.click(role="push button", name="Open navigation menu", timeout=e2e.SHOWN_S)
    s.click(name="Logout", timeout=e2e.SHOWN_S)
    s.wait_for(name="Are you sure you want to logout?", timeout=e2e.SHOWN_S)
    # Once the drawer has left the tree, the dialog's is the only Logout button. It is clicked by
    # name, not by its place in the tree, which moves whenever something before it leaves.
    s.wait_for(name="Main navigation", gone=True, timeout=e2e.SHOWN_S)
    s.click(role="push button", name="Logout", timeout=e2e.SHOWN_S)
    run.browser.follow_sign_out(run.browser.next_opened())
    s.wait_for(timeout=e2e.SHOWN_S, **SIGN_IN_BUTTON)


def no_dialog_again(run, app):
    sign_in_as_administrator(run, app, first_time=False)
    deadline = time.monotonic() + NO_DIALOG_S
    while time.monotonic() < deadline:
        if app.session.find_all(**WHATS_NEW):
            raise Failure("the release notes came again for a version already seen")
        time.sleep(0.2)
    print("  administrator: signed in again, no release notes")


def main():
    a = e2e.parse_arguments()
    e2e.check_prerequisites()
    os.makedirs(a.out, exist_ok=True)
    e2e.clear_findings(a.out)
    run = Run(a)

    def steps():
        app = run.app("about-release-notes")
        app.launch(SIGN_IN_BUTTON, home_files=EARLIER_RUN)
        sign_in_as_administrator(run, app, first_time=True)
        whats_new_then_about(run, app)
        about(run, app)
        sign_out(run, app)
        no_dialog_again(run, app)
        run.quit_signs_out(app, "administrator")

    status = e2e.with_backend(a, lambda: e2e.run_steps(steps, run.apps, a.out), control=True)
    if status == 0:
        print("about and release notes passed")
    return status


if __name__ == "__main__":
    sys.exit(main())
