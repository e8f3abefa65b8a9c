#!/usr/bin/python3
"""The dictation preferences through the real window: the clinician signs in, opens the drawer,
Settings and "Dictation" (with the keyboard), finds both preferences on, turns "Apply spoken formatting
cues" off with the mouse, goes back to Settings and returns: the switch is still off, the notice
switch still on, and the choice is in the preference file under the clinician's own key. The keyboard
turns it on again. Settings and the dictation screen are checked for keyboard use, screen readers
and contrast in the four themes (screen_check).

  dictation_settings.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import Failure, np_ui  # noqa: E402
from sign_in_flows import HOSTED_NAMES, SIGN_IN_BUTTON, Run  # noqa: E402

SETTINGS_TITLE = "Settings"
ENTRY = "Dictation"
SCREEN_TITLE = "Dictation settings"
CUES = "Apply spoken formatting cues"
NOTICE = "Add speech-recognition notice"
PREFERENCES = ".config/Nolder/NolderParvex.conf"
# Tab presses allowed to reach a control from wherever the keyboard is.
KEY_PRESSES = 30


def states(app, selector):
    """The element's states read afresh: libatspi caches them per object."""
    try:
        app.session.app().acc.clear_cache()
    except Exception:
        pass
    return app.session.find(selector, timeout=e2e.SHOWN_S).states


def wait_for_checked(app, name, checked):
    switch = np_ui.Selector(role="check box", name=name, showing=True)
    deadline = time.monotonic() + e2e.SHOWN_S
    while time.monotonic() < deadline:
        if ("checked" in states(app, switch)) == checked:
            return
        time.sleep(0.1)
    raise Failure(f"{name!r} did not turn {'on' if checked else 'off'} within {e2e.SHOWN_S} s")


def press_with_keyboard(app, key, **selector):
    """Tabs to the control and presses `key`, as a keyboard user does."""
    wanted = np_ui.Selector(showing=True, **selector)
    for _ in range(KEY_PRESSES):
        if "focused" in states(app, wanted):
            break
        app.session.key("Tab")
        time.sleep(0.1)  # the focus moves on the next frame
    else:
        raise Failure(f"{selector} cannot be reached with Tab")
    app.session.key(key)


def stored_cues(app):
    """What the preference file holds for the formatting cues: {user id: value}."""
    path = os.path.join(app.session.dir, "home", PREFERENCES)
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return {}
    return dict(re.findall(r"^dictation\.formatter\.level1\.enabled\.user\.(\d+)=(\w+)$", text, re.M))


def first_visit(run, app):
    s = app.session
    e2e.open_from_menu(s, SETTINGS_TITLE, leaving="Dashboard")
    s.wait_for(role="push button", name=ENTRY, timeout=e2e.SHOWN_S)
    run.shot(app, "settings")
    e2e.check_screen(app, "settings")
    press_with_keyboard(app, "Return", role="push button", name=ENTRY)
    s.wait_for(role="page tab", name=SETTINGS_TITLE, gone=True, timeout=e2e.SHOWN_S)
    s.wait_for(name=SCREEN_TITLE, timeout=e2e.SHOWN_S)
    s.wait_for(role="check box", name=CUES, timeout=e2e.SHOWN_S)
    wait_for_checked(app, CUES, True)
    wait_for_checked(app, NOTICE, True)
    run.shot(app, "dictation-settings")
    e2e.check_screen(app, "dictation-settings")
    print("  Settings led to the dictation preferences, both on")

    s.click(role="check box", name=CUES, mouse=True)
    wait_for_checked(app, CUES, False)
    stored = stored_cues(app)
    if list(stored.values()) != ["false"]:
        raise Failure(f"the preference file holds {stored!r} for the formatting cues, not one user's false")
    run.shot(app, "dictation-settings-cues-off")
    print(f"  the formatting cues were turned off, stored for user {next(iter(stored))}")
    e2e.go_back(s, leaving=SCREEN_TITLE)
    s.wait_for(role="push button", name=ENTRY, timeout=e2e.SHOWN_S)


def return_visit(run, app):
    s = app.session
    # From Settings, where Back led: the screen and its switches are made anew.
    s.click(role="push button", name=ENTRY, timeout=e2e.SHOWN_S)
    s.wait_for(role="page tab", name=SETTINGS_TITLE, gone=True, timeout=e2e.SHOWN_S)
    s.wait_for(role="check box", name=CUES, timeout=e2e.SHOWN_S)
    wait_for_checked(app, CUES, False)
    wait_for_checked(app, NOTICE, True)
    print("  on return the formatting cues were still off, the notice still on")
    press_with_keyboard(app, "space", role="check box", name=CUES)
    wait_for_checked(app, CUES, True)
    if list(stored_cues(app).values()) != ["true"]:
        raise Failure(f"turning the cues on again stored {stored_cues(app)!r}")
    print("  the keyboard turned them on again")


def main():
    a = e2e.parse_arguments()
    e2e.check_prerequisites()
    os.makedirs(a.out, exist_ok=True)
    e2e.clear_findings(a.out)
    run = Run(a)
    app = run.app("dictation-settings")

    def steps():
        app.launch(SIGN_IN_BUTTON)
        run.browser.sign_in_as(run.press_sign_in(app), HOSTED_NAMES["clinician"])
        run.accept_documents(app)
        run.expect_home(app, "clinician")
        first_visit(run, app)
        return_visit(run, app)
        run.quit_signs_out(app, "clinician")

    status = e2e.with_backend(a, lambda: e2e.run_steps(steps, run.apps, a.out), control=True)
    if status == 0:
        print("dictation settings passed")
    return status


if __name__ == "__main__":
    sys.exit(main())
