#!/usr/bin/python3
"""The sign-in screen's limited error reporting, through the real window: once the application's
diagnostics have started the screen offers "Sign-in error reports (optional)"; a person turns it on
with the keyboard and signs in while the backend refuses every sign-in status poll. The failed sign-in
is then queued on disk as the one event reporting before sign-in allows, and nothing else is sent.
The screen with the switch is checked for keyboard use, screen readers and contrast in the four themes
(screen_check), which leaves a picture of each theme in the output folder.

  sign_in_error_reports.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import Failure, np_ui  # noqa: E402
from sign_in_flows import SIGN_IN_BUTTON, check_sign_in_screen  # noqa: E402

REPORTS = "Sign-in error reports (optional)"
# A 5xx answer is a server failure, which reporting before sign-in may send; a
# 4xx answer ends the sign-in without any event.
REFUSED_STATUS = 503
# The login session the application is told it runs in; its queue file is named after it.
LOGIN_SESSION = 7
ZERO_FINGERPRINT = "0000000000000000"
# Polls come a few seconds apart and the failure is written at once; this only bounds a broken run.
QUEUED_S = 60
KEY_PRESSES = 20


def fresh_states(app, selector):
    """The states of the element now, past libatspi's per-object cache."""
    try:
        app.session.app().acc.clear_cache()
    except Exception:
        pass
    return app.session.find(selector, timeout=e2e.SHOWN_S).states


def wait_for_state(app, selector, state, timeout=e2e.SHOWN_S):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if state in fresh_states(app, selector):
            return
        time.sleep(0.1)
    raise Failure(f"{selector.describe()} did not become {state} within {timeout} s")


def turn_on_by_keyboard(app, name):
    """Tabs to the switch and presses Space, as a keyboard user does."""
    switch = np_ui.Selector(name=name, showing=True)
    for _ in range(KEY_PRESSES):
        if "focused" in fresh_states(app, switch):
            break
        app.session.key("Tab")
        time.sleep(0.1)  # the focus moves on the next frame
    else:
        raise Failure(f"{name!r} cannot be reached with Tab")
    app.session.key("space")
    wait_for_state(app, switch, "checked")


def queue_folder(app):
    home = os.path.join(app.session.dir, "home")
    return os.path.join(home, ".local", "share", "Nolder", "NolderParvex", "diagnostics-v2-queues")


def read_queue(path):
    """The queue document, or None while the file is absent or half written."""
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def wait_for_queued(path):
    deadline = time.monotonic() + QUEUED_S
    while time.monotonic() < deadline:
        queue = read_queue(path)
        if queue and queue.get("events"):
            return queue
        time.sleep(0.1)
    raise Failure(f"nothing was queued in {path} within {QUEUED_S} s: {read_queue(path)!r}")


def check_queued_failure(queue, path):
    if not isinstance(queue, dict) or set(queue) != {"epoch", "events"}:
        raise Failure(f"{path} is not a queue document: {queue!r}")
    events = queue["events"]
    if len(events) != 1:
        raise Failure(f"{path} holds {len(events)} events, not the failed sign-in alone: {events!r}")
    event = events[0]
    expected = {"operation": "sign_in", "outcome": "failed", "stage": "polling", "failure": "server",
                "cause": "server_rejected", "fingerprint": ZERO_FINGERPRINT, "occurrences": 1}
    differing = {k: event.get(k) for k, v in expected.items() if event.get(k) != v}
    if differing:
        raise Failure(f"the queued event differs from the failed poll in {differing}: {event!r}")
    return event


def main():
    a = e2e.parse_arguments()
    e2e.check_prerequisites()
    os.makedirs(a.out, exist_ok=True)
    e2e.clear_findings(a.out)

    browser = e2e.Browser(a.out, a.certs)
    backend = e2e.Backend(browser)
    env = browser.app_env()
    env["XDG_SESSION_ID"] = str(LOGIN_SESSION)
    app = e2e.App(a.app, f"e2e-error-reports-{os.getpid()}", env, a.out)

    def steps():
        # Deliveries fail, so the event stays in the queue to be read.
        backend.answer_diagnostics("server_error")
        backend.clear_diagnostics()
        app.launch(SIGN_IN_BUTTON)
        app.session.wait_for(name=REPORTS, timeout=e2e.SHOWN_S)
        check_sign_in_screen(app, "sign-in-error-reports")

        turn_on_by_keyboard(app, REPORTS)
        shot = os.path.join(a.out, "e2e-sign-in-error-reports-on.png")
        if not app.session.screenshot(shot, frame=True).get("size"):
            raise Failure(f"the screenshot {shot} is not a PNG")
        print(f"  {REPORTS!r} turned on; screen: {shot}")
        backend.refuse_sign_in_polling(REFUSED_STATUS)
        app.session.click(**SIGN_IN_BUTTON)
        opened = browser.next_opened()
        if not opened.startswith(e2e.ORIGIN + "/hosted/oauth2/authorize?"):
            raise Failure(f"the sign-in opened {opened!r}, not the hosted sign-in page")

        folder = queue_folder(app)
        path = os.path.join(folder, f"s{LOGIN_SESSION}.json")
        event = check_queued_failure(wait_for_queued(path), path)
        others = sorted(name for name in os.listdir(folder) if name != os.path.basename(path))
        if others:
            raise Failure(f"other queue files beside {path}: {others}")
        print(f"  queued: the failed poll ({event['failure']}, {event['cause']}) alone")

        sent = backend.diagnostics_events()
        strays = [e for e in sent if e.get("eventId") != event["eventId"]]
        if strays:
            raise Failure(f"the application sent events other than the queued one: {strays!r}")
        print(f"  sent: {len(sent)} deliveries of that event")

    status = e2e.with_backend(a, lambda: e2e.run_steps(steps, [app], a.out), control=True)
    if status == 0:
        print("sign-in error reports passed")
    return status


if __name__ == "__main__":
    sys.exit(main())
