#!/usr/bin/python3
"""Version governance through the window. With a client policy that blocks the running version, the
"Update Required" dialog comes up over the sign-in screen, holds the keyboard, cannot be dismissed,
and "Exit app" ends the process with status 0. With a policy whose minimum is above the running
version, the amber banner names the version and the minimum above the sign-in screen, with "Check
now". Each act is one launch; the feed names no newer build, so nothing lifts either state.

  update_governance.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR
                       [--running-version 0.1.0+1]

Without --running-version the version is read from the build's CMakeCache.txt beside the program's
folder. Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import argparse
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import Failure  # noqa: E402
from sign_in_flows import SIGN_IN_BUTTON, Run  # noqa: E402

ACTS = ("blocked", "below-minimum")
DIALOG_TITLE = "Update Required"
# Governance runs after the first screen: the feed read and a second policy fetch on loopback.
GOVERNED_S = 15
EXIT_S = 15


def running_version(args):
    if args.running_version:
        return args.running_version
    if os.environ.get("NP_E2E_RUNNING_VERSION"):
        return os.environ["NP_E2E_RUNNING_VERSION"]
    cache = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(args.app))), "CMakeCache.txt")
    values = {}
    with open(cache) as f:
        for line in f:
            match = re.match(r"^(NP_APP_VERSION|NP_BUILD_NUMBER):\w+=(.*)$", line.strip())
            if match:
                values[match.group(1)] = match.group(2)
    return f"{values['NP_APP_VERSION']}+{values['NP_BUILD_NUMBER']}"


def control(run, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    _, status, answer = run.browser.fetch(e2e.ORIGIN + path, data)
    if status != 200:
        raise RuntimeError(f"{path} answered {status}: {answer[:200]}")
    return json.loads(answer)


def serve_policy(run, members):
    """The client policy from now on: the first one, these members, and the backend's own feeds."""
    control(run, "/contract-control/client-config/reset", {})
    base = control(run, "/contract-control/updates")["updateBase"]
    control(run, "/contract-control/client-config", dict(members, autoUpdateBaseUrl=base))


def wait_for_exit(app, timeout):
    exit_file = os.path.join(app.session.dir, "exit.json")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(exit_file):
            with open(exit_file) as f:
                return json.load(f).get("returncode")
        time.sleep(0.1)
    raise Failure(f"the application was still running {timeout} s after \"Exit app\"")


def blocked(run, version):
    serve_policy(run, {"blockedVersions": [version]})
    app = run.app("update-blocked")
    app.launch(SIGN_IN_BUTTON)
    s = app.session
    s.wait_for(name=DIALOG_TITLE, timeout=GOVERNED_S)
    message = f"Version {version} is blocked and can no longer be used. Please update now."
    s.wait_for(name=message, timeout=e2e.SHOWN_S)
    s.find(role="push button", name="Check for updates")
    # Over the sign-in screen, which stays beneath it.
    s.find(showing=False, **SIGN_IN_BUTTON)
    run.shot(app, "update-required")
    e2e.check_screen(app, "update-required", dialog=DIALOG_TITLE)

    # Escape does not dismiss it; checking (no updater here) leaves it up.
    s.focus_window()
    s.key("Escape")
    s.click(role="push button", name="Check for updates")
    time.sleep(0.5)
    s.wait_for(name=DIALOG_TITLE, timeout=e2e.SHOWN_S)

    try:
        s.click(role="push button", name="Exit app")
    except e2e.np_ui.NpUiError as error:
        # The application may close (and its display with it) before the click returns.
        print(f"  (the click returned: {error})")
    status = wait_for_exit(app, EXIT_S)
    if status != 0:
        raise Failure(f"\"Exit app\" ended the application with status {status}, not 0")
    print(f"  blocked: \"{DIALOG_TITLE}\" over the sign-in screen; \"Exit app\" ended the process with 0")


def below_minimum(run, version):
    serve_policy(run, {"minSupportedVersion": "99.0.0"})
    app = run.app("update-warning")
    app.launch(SIGN_IN_BUTTON)
    s = app.session
    message = f"Version {version} is below the minimum supported (99.0.0). Please update."
    s.wait_for(name=message, timeout=GOVERNED_S)
    s.find(role="push button", name="Check now")
    # The version the sign-in screen shows is the one the banner names.
    s.find(name=f"^v{re.escape(version)} ", regex=True, showing=False)
    if s.find_all(name=DIALOG_TITLE):
        raise Failure("a version below the minimum is blocked")
    run.shot(app, "update-warning")
    e2e.check_screen(app, "update-warning")
    s.click(role="push button", name="Check now")
    s.wait_for(name=message, timeout=e2e.SHOWN_S)
    print("  below the minimum: the banner over the sign-in screen, the dialog not shown")


def main():
    def more(ap):
        ap.add_argument("--act", choices=ACTS, help=argparse.SUPPRESS)
        ap.add_argument("--running-version")

    args = e2e.parse_arguments(more)
    if args.act:
        run = Run(args, fresh_browser=False)
        version = running_version(args)
        act = blocked if args.act == "blocked" else below_minimum
        return e2e.run_steps(lambda: act(run, version), run.apps, args.out)

    if args.running_version:  # the acts run as processes of their own
        os.environ["NP_E2E_RUNNING_VERSION"] = args.running_version
    return e2e.run_acts(__file__, args, ACTS, 240, "update governance passed")


if __name__ == "__main__":
    sys.exit(main())
