#!/usr/bin/python3
"""Ends a signed-in NolderParvex with a signal, as a log-out, a shut-down or `kill` does, and checks
that it closes as when its window is closed: it exits with status 0, the hosted sign-out page opens in
the browser and no session of the account stays live on the server (on this shared device the closing
work signs out). Each row of SIGNALS is one launch: SIGTERM alone, and SIGINT followed at once by
SIGTERM (a repeated signal must not cut the closing work short).

  ended_by_signal.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 77 skipped (the reason is printed).
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import Failure  # noqa: E402
from sign_in_flows import HOSTED_NAMES, SIGN_IN_BUTTON, SIGNED_IN_S, CONSENT_TITLE, Run  # noqa: E402

# The signals sent, in order, for each launch.
SIGNALS = {
    "sigterm": (signal.SIGTERM,),
    "sigint-then-sigterm": (signal.SIGINT, signal.SIGTERM),
}
ACCOUNT = "clinician"
# The host gives the closing work at most 8 s; the rest is the engine's tear-down.
EXIT_S = 12


def live_sessions(run):
    return [s for s in run.backend.sessions()
            if s["account"] == HOSTED_NAMES[ACCOUNT] and not s["revoked"] and not s["expired"]]


def exit_status(app, timeout):
    """The application's exit status as the process that started it saw it (negative: ended by that
    signal), once it has ended."""
    exit_file = os.path.join(app.session.dir, "exit.json")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(exit_file):
            with open(exit_file) as f:
                return json.load(f)["returncode"]
        time.sleep(0.05)
    raise Failure(f"the application was still running {timeout} s after the signal")


def act(run, name):
    app = run.app(f"signal-{name}")
    app.launch(SIGN_IN_BUTTON)
    run.browser.sign_in_as(run.press_sign_in(app), HOSTED_NAMES[ACCOUNT])
    # Signed in: the tokens are stored and the session is live; the documents wait for acceptance.
    app.session.wait_for(name=CONSENT_TITLE, timeout=SIGNED_IN_S)
    if not live_sessions(run):
        raise Failure("no live session on the server after signing in")

    pid = app.session.state["app_pid"]
    for number in SIGNALS[name]:
        os.kill(pid, number)
    status = exit_status(app, EXIT_S)
    if status != 0:
        ended = f"was ended by {signal.Signals(-status).name}" if status < 0 else f"exited with {status}"
        raise Failure(f"after {name} the application {ended}, not with status 0")
    run.browser.follow_sign_out(run.browser.next_opened())
    live = live_sessions(run)
    if live:
        raise Failure(f"after {name} the {ACCOUNT} session is still live on the server: {live}")
    print(f"  {name}: exited with 0, hosted sign-out opened, no live session left")


def main():
    args = e2e.parse_arguments(lambda ap: ap.add_argument("--act", choices=SIGNALS, help=argparse.SUPPRESS))
    if args.act:
        run = Run(args, fresh_browser=False)
        return e2e.run_steps(lambda: act(run, args.act), run.apps, args.out)

    e2e.check_prerequisites()
    os.makedirs(args.out, exist_ok=True)
    e2e.Browser(args.out, args.certs)  # set up once; every launch appends to its log

    def acts():
        # One launch per process: one process can talk to only one accessibility bus.
        for name in SIGNALS:
            print(f"{name}:", flush=True)
            status = subprocess.run([sys.executable, os.path.abspath(__file__), "--app", args.app, "--backend",
                                     args.backend, "--certs", args.certs, "--out", args.out, "--act", name],
                                    stdin=subprocess.DEVNULL, timeout=120).returncode
            if status != 0:
                return 1
        print("ending by signal passed")
        return 0

    return e2e.with_backend(args, acts, control=True)


if __name__ == "__main__":
    sys.exit(main())
