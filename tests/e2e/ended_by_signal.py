#!/usr/bin/python3
"""Ends a signed-in NolderParvex with a signal, as a log-out, a shut-down or `kill` does, and checks
that it closes as when its window is closed: it exits with status 0, the hosted sign-out page opens in
the browser and no session of the account stays live on the server (on this shared device the closing
work signs out). Each row of ENDINGS is one launch: one SIGTERM; and SIGINT followed by SIGTERM every
50 ms until the process is gone, as a shut-down that repeats itself (while the application closes,
further signals must neither cut its closing work short nor kill it).

  ended_by_signal.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 77 skipped (the reason is printed).
"""

import argparse
import json
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import Failure  # noqa: E402
from sign_in_flows import HOSTED_NAMES, SIGN_IN_BUTTON, SIGNED_IN_S, CONSENT_TITLE, Run  # noqa: E402

# For each launch: the first signal, and whether SIGTERM follows it again and again until the end.
ENDINGS = {
    "sigterm": (signal.SIGTERM, False),
    "sigint-then-repeated-sigterm": (signal.SIGINT, True),
}
REPEAT_S = 0.05
ACCOUNT = "clinician"
# The host gives the closing work at most 8 s; the rest is the engine's tear-down.
EXIT_S = 12


def live_sessions(run):
    return [s for s in run.backend.sessions()
            if s["account"] == HOSTED_NAMES[ACCOUNT] and not s["revoked"] and not s["expired"]]


def still_the_application(pid, exe):
    """Whether pid is still the application (not yet reaped, so the number cannot name another
    process)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")[0] == os.fsencode(exe)
    except OSError:
        return False


def end_with_signals(app, exe, first, repeat, timeout):
    """Sends `first`, then (when `repeat`) SIGTERM every REPEAT_S until the application has ended; its
    exit status as the process that started it saw it (negative: ended by that signal)."""
    pid = app.session.state["app_pid"]
    exit_file = os.path.join(app.session.dir, "exit.json")
    os.kill(pid, first)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(exit_file):
            with open(exit_file) as f:
                return json.load(f)["returncode"]
        if repeat and still_the_application(pid, exe):
            os.kill(pid, signal.SIGTERM)
        time.sleep(REPEAT_S)
    raise Failure(f"the application was still running {timeout} s after the signal")


def act(run, name):
    app = run.app(f"signal-{name}")
    app.launch(SIGN_IN_BUTTON)
    run.browser.sign_in_as(run.press_sign_in(app), HOSTED_NAMES[ACCOUNT])
    # Signed in: the tokens are stored and the session is live; the documents wait for acceptance.
    app.session.wait_for(name=CONSENT_TITLE, timeout=SIGNED_IN_S)
    if not live_sessions(run):
        raise Failure("no live session on the server after signing in")

    first, repeat = ENDINGS[name]
    sent = time.monotonic()
    status = end_with_signals(app, os.path.abspath(run.args.app), first, repeat, EXIT_S)
    took = time.monotonic() - sent
    if status != 0:
        ended = f"was ended by {signal.Signals(-status).name}" if status < 0 else f"exited with {status}"
        raise Failure(f"after {name} the application {ended}, not with status 0")
    run.browser.follow_sign_out(run.browser.next_opened())
    live = live_sessions(run)
    if live:
        raise Failure(f"after {name} the {ACCOUNT} session is still live on the server: {live}")
    print(f"  {name}: exited with 0 after {took:.1f} s, hosted sign-out opened, no live session left")


def main():
    args = e2e.parse_arguments(lambda ap: ap.add_argument("--act", choices=ENDINGS, help=argparse.SUPPRESS))
    if args.act:
        run = Run(args, fresh_browser=False)
        return e2e.run_steps(lambda: act(run, args.act), run.apps, args.out)

    return e2e.run_acts(__file__, args, ENDINGS, 120, "ending by signal passed")


if __name__ == "__main__":
    sys.exit(main())
