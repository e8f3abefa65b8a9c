"""What the end-to-end tests share: the prerequisites, the contract backend, a browser stand-in that
records what the application opens and acts on the hosted pages as a person would, a stand-in for the
desktop's settings portal through which the tests switch the theme, and launching the application on
a private X server read through the accessibility tree (np_ui).

Exit codes of the tests: 0 passed, 1 failed, 3 accessibility findings (screen_check), 77 skipped (the
reason is printed).
The application's origin is a build setting (https://127.0.0.1:8443 by default), so the backend has to
listen on that port; when something else holds it the test is skipped, not failed.
"""

import argparse
import atexit
import html
import json
import os
import re
import shutil
import socket
import ssl
import stat
import subprocess
import sys
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support", "atspi"))

import np_ui  # noqa: E402
import screen_check  # noqa: E402
from desktop_settings import DesktopSettings  # noqa: E402

SKIP = 77
# An act that went through but whose screens have accessibility findings: the acts after it still run.
FOUND = 3
PORT = 8443
ORIGIN = f"https://127.0.0.1:{PORT}"
BACKEND_READY_S = 10
APP_WINDOW_S = 30
SHOWN_S = 15
# The first page's names are readable well within this when the tree is sound.
NAMES_S = 6
APP_ENV = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_QPA_PLATFORM": "xcb"}


class Failure(Exception):
    """The application did something other than what a person expects."""


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


def port_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def check_prerequisites(backend=True):
    """Skips the test when something it needs is missing; `backend`: the contract backend's port too."""
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") or not os.environ.get("NP_TEST_DISPLAY"):
        skip("no test display or session bus (run under scripts/with-test-services)")
    missing = [tool for tool in ("Xvfb", "xdotool") if not shutil.which(tool)]
    missing += [f for f in ("/usr/libexec/at-spi-bus-launcher", "/usr/bin/import") if not os.access(f, os.X_OK)]
    try:
        import gi
        gi.require_version("Atspi", "2.0")
    except (ImportError, ValueError):
        missing.append("python3-gi with gir1.2-atspi-2.0")
    if missing:
        skip("missing " + ", ".join(missing) + " (scripts/setup installs them)")
    if backend and not port_free(PORT):
        skip(f"port {PORT} is busy")


def stop(process):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(5)


def start_backend(exe, certs, out, control=False):
    log = open(os.path.join(out, "backend.log"), "w")
    argv = [exe, "--port", str(PORT), "--cert", os.path.join(certs, "local-backend.pem"),
            "--key", os.path.join(certs, "local-backend.key")]
    if control:
        argv.append("--control-routes")
    backend = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log, text=True)
    deadline = time.monotonic() + BACKEND_READY_S
    while time.monotonic() < deadline:
        line = backend.stdout.readline()  # the backend prints one line once it listens
        if "listening on" in line:
            return backend
        if not line and backend.poll() is not None:
            break
    stop(backend)
    if not port_free(PORT):  # taken between the check and the start
        skip(f"port {PORT} is busy")
    raise RuntimeError(f"the contract backend did not start; see {log.name}")


class Browser:
    """Stands in for the desktop's web browser: the application's "open in the browser" reaches an
    xdg-open of ours, which writes the address to a log; the test then does on the page what a person
    would (GET the page, press one of its buttons), over HTTPS that trusts only the local backend."""

    def __init__(self, out, certs, fresh=True):
        """fresh: a new browser (empty log); otherwise the one an earlier process of the test set up,
        with what it opened so far already seen."""
        self.bin = os.path.join(out, "browser-bin")
        self.log = os.path.join(out, "browser.log")
        if fresh:
            os.makedirs(self.bin, exist_ok=True)
            opener = os.path.join(self.bin, "xdg-open")
            with open(opener, "w") as f:
                f.write('#!/bin/sh\nprintf \'%s\\n\' "$1" >> "$NP_E2E_BROWSER_LOG"\n')
            os.chmod(opener, os.stat(opener).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
            open(self.log, "w").close()
        self.seen = len(self._lines())
        self.tls = ssl.create_default_context(cafile=os.path.join(certs, "local-backend.pem"))

    def app_env(self):
        """What the application needs in its environment to open addresses in this browser."""
        return {"PATH": self.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
                "NP_E2E_BROWSER_LOG": self.log}

    def _lines(self):
        with open(self.log) as f:
            return [line.strip() for line in f if line.strip()]

    def next_opened(self, timeout=SHOWN_S):
        """The next address the application opened."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            lines = self._lines()
            if len(lines) > self.seen:
                self.seen += 1
                return lines[self.seen - 1]
            time.sleep(0.05)
        raise Failure(f"the application opened nothing in the browser within {timeout} s")

    def nothing_more_opened(self):
        return len(self._lines()) == self.seen

    def fetch(self, url, data=None):
        """(final address, status, body) after redirects, as the browser would show the page."""
        request = urllib.request.Request(url, data=data)
        try:
            with urllib.request.urlopen(request, context=self.tls, timeout=10) as reply:
                return reply.geturl(), reply.status, reply.read().decode("utf-8", "replace")
        except urllib.error.HTTPError as error:
            return error.geturl(), error.code, error.read().decode("utf-8", "replace")

    def sign_in_as(self, address, account):
        """On the hosted sign-in page at `address`, presses "Sign in as <account>". Returns the
        sign-in state the page belonged to."""
        if not address.startswith(ORIGIN + "/hosted/oauth2/authorize?"):
            raise Failure(f"the application opened {address!r}, not the hosted sign-in page")
        _, status, page = self.fetch(address)
        if status != 200 or f"Sign in as {account}" not in page:
            raise Failure(f"the hosted sign-in page answered {status}: {page[:300]!r}")
        fields = {name: html.unescape(value) for name, value in
                  re.findall(r'<input type="hidden" name="([a-z_]+)" value="([^"]*)">', page)}
        fields["account"] = account
        final, status, page = self.fetch(ORIGIN + "/hosted/oauth2/complete",
                                         urllib.parse.urlencode(fields).encode())
        if status != 200 or "Signed in" not in page:
            raise Failure(f"completing the hosted sign-in ended on {final} with {status}: {page[:300]!r}")
        return fields["state"]

    def follow_sign_out(self, address):
        """Loads the hosted sign-out page; it must end on the signed-out page of the backend."""
        if not address.startswith(ORIGIN + "/hosted/logout?"):
            raise Failure(f"the application opened {address!r}, not the hosted sign-out page")
        final, status, page = self.fetch(address)
        if status != 200 or "Signed out" not in page:
            raise Failure(f"the hosted sign-out ended on {final} with {status}: {page[:300]!r}")


class Backend:
    """The contract backend's control routes."""

    def __init__(self, browser):
        self.browser = browser

    def _call(self, path, data=None):
        _, status, body = self.browser.fetch(ORIGIN + path, data)
        if status != 200:
            raise RuntimeError(f"{path} answered {status}: {body[:200]}")
        return json.loads(body)

    def sessions(self):
        return self._call("/contract-control/sessions")["sessions"]

    def put_unfinished_ambient_encounter(self, encounter_id, patient_id, updated_at):
        """An open encounter of the patient whose ambient draft stopped and needs attention."""
        body = json.dumps({"encounterId": encounter_id, "patientId": patient_id, "updatedAt": updated_at})
        return self._call("/contract-control/ambient/unfinished-encounters", body.encode())

    def expire_sessions(self):
        return self._call("/contract-control/sessions/expire", b"{}")["expired"]

    def refuse_sign_in_polling(self, status=503):
        """Every sign-in status poll answers `status` until resumed."""
        return self._call("/contract-control/sign-in-polling/refuse", json.dumps({"status": status}).encode())

    def resume_sign_in_polling(self):
        return self._call("/contract-control/sign-in-polling/resume", b"{}")

    def delay_next_sign_in_request(self, route, delay_ms):
        """The next request to a sign-in route ("session-status": a status poll, "persona": the account
        mode read once a sign-in is stored) is answered `delay_ms` after it arrives, as things stand
        then."""
        body = json.dumps({"route": route, "delayMs": delay_ms}).encode()
        return self._call("/contract-control/sign-in/delay", body)

    def sign_in_requests(self):
        """{"statusPolls": {state: count}, "exchanges": n, "revocations": n}: what the application
        asked of the sign-in API so far."""
        return self._call("/contract-control/sign-in-requests")

    def diagnostics_events(self):
        """The diagnostics documents the backend received, oldest first."""
        return self._call("/contract-control/diagnostics")["events"]

    def answer_diagnostics(self, answer):
        """"accepted", "ok_not_accepted", "other_event_id", "server_error" or "never_in_time"."""
        return self._call("/contract-control/diagnostics/answer", json.dumps({"answer": answer}).encode())

    def clear_diagnostics(self):
        return self._call("/contract-control/diagnostics/clear", b"{}")["cleared"]

    def give_demo_passkeys(self, account):
        """Gives a demo account (\"demo-clinician\") the passkeys it starts with in the contract."""
        body = json.dumps({"account": account}).encode()
        return self._call("/contract-control/mfa/demo-passkeys", body)["passkeys"]

    def set_enrollment(self, account, **values):
        """Sets what clinician setup of `account` ("demo-pending") serves, as the control route takes
        it: "afterRegistration", "status", "nextAction" and the rest; the state document."""
        return self._call(f"/contract-control/clinician-enrollments/{account}", json.dumps(values).encode())

    def phone_verification_code(self):
        """The code every verification text of the backend carries, to be typed as a person would."""
        return self._call("/contract-control/phone/verification-code")["code"]


def reveal(session, notches=3, tries=12, covered_top=0, over=None, **selector):
    """Scrolls the page under the pointer with the mouse wheel, up or down, as a person would, until the
    element is wholly on screen below the top `covered_top` pixels (an app bar the page scrolls under,
    where Qt still calls a control showing); returns it. The wheel turns over the window's middle, or
    over the middle of the element `over` selects (a side panel scrolling on its own)."""
    for _ in range(tries):
        element = session.find(showing=False, timeout=SHOWN_S, **selector)
        frame = session.find(role="frame")
        x, y, width, height = frame.extents
        top = element.extents[1]
        bottom = top + element.extents[3]
        if "showing" in element.states and top >= y + covered_top and bottom <= y + height:
            return element
        wheel = "4" if top < y + covered_top else "5"
        if over is not None:
            x, y, width, height = session.find(timeout=SHOWN_S, **over).extents
        np_ui._run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2),
                    "click", "--repeat", str(notches), wheel], session.env())
        time.sleep(0.1)  # the view settles before the tree is read again
    raise Failure(f"{selector} stayed off screen after scrolling")


def go_back(session, leaving):
    """Presses the app bar's Back and waits until the page `leaving` is gone, as a person waits for the
    page to finish sliding away: the view takes no clicks while it animates, and the page it pops is
    released only once the animation is over."""
    session.click(role="push button", name="Back")
    session.wait_for(role="page tab", name=leaving, gone=True, timeout=SHOWN_S)


def open_from_menu(session, item, leaving):
    """Opens `item` from the navigation menu and waits as a person does until the drawer has closed and
    the page `leaving` has finished sliding away beneath the new one: a click while the drawer fades
    lands on its overlay, and one while the pages slide lands where the control no longer is."""
    session.click(role="push button", name="Open navigation menu", timeout=SHOWN_S)
    session.click(name=item, timeout=SHOWN_S)
    session.wait_for(name="Main navigation", gone=True, timeout=SHOWN_S)
    session.wait_for(role="page tab", name=leaving, gone=True, timeout=SHOWN_S)


_desktop = None


def desktop():
    """The stand-in desktop settings portal of this process, started (in the light theme) on first
    use, before the first application, so that the application's first read of the desktop's
    appearance is answered."""
    global _desktop
    if _desktop is None:
        _desktop = DesktopSettings("light")
        atexit.register(_desktop.stop)
    return _desktop


class App:
    """One run of the application in its own np_ui session."""

    def __init__(self, exe, name, env, out, args=()):
        self.exe = exe
        self.args = list(args)
        self.name = name
        self.out = out
        self.env = dict(APP_ENV)
        self.env.update(env)
        self.session = None
        self.desktop = None
        # Its own working folder, where a save dialog may open.
        self.cwd = os.path.join(out, f"{name}-cwd")

    def launch(self, first_shown, attempts=5, home_files=None):
        """Starts the application and waits for `first_shown` (np_ui selector keywords). `home_files`:
        {path below the application's home: text} in place before it starts."""
        self.desktop = desktop()
        os.makedirs(self.cwd, exist_ok=True)
        for attempt in range(1, attempts + 1):
            # The test session's bus, so the application meets the same Secret Service as on a desktop.
            self.session, report = np_ui.Session.launch(
                [self.exe] + self.args, name=self.name, timeout=APP_WINDOW_S, screen="1600x1000x24", fresh_home=True,
                shared_bus=True, env=self.env, cwd=self.cwd, home_files=home_files)
            print(f"{self.name}: window in the tree after {report['timings'].get('window_ready_ms')} ms")
            try:
                self.session.wait_for(timeout=SHOWN_S if attempt == attempts else NAMES_S, **first_shown)
                return
            except np_ui.NotFound:
                # Now and then the first application on a fresh accessibility
                # bus answers every name and state empty, for good, although
                # the page is on screen (measured: about one first launch in
                # four on a loaded machine, later launches not at all; neither
                # starting the registry first nor enabling accessibility on the
                # bus prevents it; in the sanitizer build about one in three, and
                # three such launches in a row now and then). Since each walk
                # has buses of its own it has not come back in a hundred loaded
                # first launches, and Qt 6.4 answers the bulk read of its
                # cache (org.a11y.atspi.Cache GetItems) with nothing, so no
                # name libatspi holds comes from there. Such a launch is
                # replaced; a page that never appears still fails.
                if attempt == attempts:
                    raise
                print(f"{self.name}: accessible names unreadable; launching again")
                # What the application answers itself, and what a client started now reads, tell
                # where the names are lost; kept with the test's output for the next look at it.
                try:
                    print(f"{self.name}: names as answered: {json.dumps(self.session.names_diagnosis())}")
                except Exception as error:
                    print(f"{self.name}: (no diagnosis: {error})")
                self.session.quit(timeout=10)
                shutil.rmtree(self.session.dir, ignore_errors=True)
                self.session = None

    def quit(self, out):
        if self.session is None:
            return
        result = self.session.quit(timeout=10)
        if result.get("left_running"):
            print(f"{self.name}: left running: {result['left_running']}")
        log = os.path.join(self.session.dir, "app.log")
        if os.path.exists(log):
            shutil.copy(log, os.path.join(out, f"{self.name}-app.log"))
        shutil.rmtree(self.session.dir, ignore_errors=True)
        self.session = None

    def report_failure(self, out):
        """Leaves a screenshot and prints the tree, for a failed step."""
        if self.session is None:
            return
        try:
            shot = os.path.join(out, f"{self.name}-failed.png")
            self.session.screenshot(shot, frame=True)
            print(f"screen at the failure: {shot}")
        except Exception as error:
            print(f"(no screenshot: {error})")
        try:
            print(self.session.tree_text())
        except Exception as error:  # the app may be gone
            print(f"(no tree: {error})")

    @staticmethod
    def sweep(name):
        """Ends what an interrupted run of this name left behind."""
        if os.path.isdir(os.path.join(np_ui.HOME, name)):
            np_ui.Session(name).quit(timeout=5)
            shutil.rmtree(os.path.join(np_ui.HOME, name), ignore_errors=True)


def check_screen(app, screen, **expectations):
    """The accessibility check of the screen `app` shows now, in the four themes (see screen_check)."""
    return screen_check.check_screen(app, screen, **expectations)


# Snack bars sit among the window's own children (the window is the first level), and are up for a
# few seconds only.
ANNOUNCEMENT_DEPTH = 2
ANNOUNCEMENT_POLL_S = 0.05


def wait_for_announcement(app, text, timeout):
    """Waits for the announcement (snack bar) `text`, reading only the window's own children, often."""
    return app.session.wait_for(name=text, timeout=timeout, poll=ANNOUNCEMENT_POLL_S, max_depth=ANNOUNCEMENT_DEPTH)


def check_announcement(app, screen, text):
    """The accessibility of the announcement (snack bar) `text` up now, in the four themes."""
    return screen_check.check_announcement(app, screen, text)


def shows(app, **selector):
    """For check_screen's `press`: whether what the press opens shows up within the given time."""
    def shown(timeout):
        try:
            app.session.wait_for(timeout=timeout, **selector)
            return True
        except np_ui.NotFound:
            return False
    return shown


# How long a key press takes to show: the focus moves on the next frame.
KEY_S = 1.0


def states_now(app, element):
    """The states of an element found before, read afresh at its place in the tree (past libatspi's
    per-object cache); none once something else stands there."""
    s = app.session
    try:
        s.app().acc.clear_cache()
    except Exception:
        pass
    try:
        now = s.find(np_ui.Selector(path=".".join(map(str, element.path))))
    except np_ui.NotFound:
        return set()
    return set(now.states) if now.name == element.name and now.role == element.role else set()


def has_keyboard(app, element, timeout=KEY_S):
    """Whether the element holds the keyboard within `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        if "focused" in states_now(app, element):
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.05)


def keyboard_on(app, timeout=KEY_S, **selector):
    """The element, once it holds the keyboard; a Failure when it does not within `timeout`."""
    element = app.session.find(timeout=SHOWN_S, **selector)
    if not has_keyboard(app, element, timeout):
        raise Failure(f"the keyboard is not on {selector}")
    return element


def report_findings(out):
    """Lists the accessibility findings of this process (also in a11y-findings.txt in `out`); the
    exit code they call for."""
    if not screen_check.FINDINGS:
        return 0
    lines = [screen_check.format_finding(f) for f in screen_check.FINDINGS]
    with open(os.path.join(out, "a11y-findings.txt"), "a") as f:
        f.writelines(line + "\n" for line in lines)
    only = screen_check.report_only()
    print(f"{'A11Y (reported only)' if only else 'FAIL'}: {len(lines)} accessibility findings:")
    for line in lines:
        print(f"  {line}")
    return 0 if only else FOUND


def run_steps(body, apps, out):
    """Runs body(); on a failure prints it with a screenshot and the tree of each application still
    up. Every application in `apps` (which body may fill) is closed at the end. Returns the exit code:
    FOUND when the steps went through but the screens they reached have accessibility findings."""
    try:
        body()
        return report_findings(out)
    except (np_ui.NotFound, Failure) as error:
        print(f"FAIL: {error} {getattr(error, 'info', '')}")
        for app in apps:
            app.report_failure(out)
        report_findings(out)
        return 1
    except (np_ui.NpUiError, RuntimeError) as error:
        print(f"FAIL: {error}")
        report_findings(out)
        return 1
    finally:
        for app in apps:
            try:
                if app.session is not None:
                    app.quit(out)
                else:
                    App.sweep(app.name)
            except Exception as error:
                print(f"({app.name}: {error})")


def clear_findings(out):
    """A fresh list of findings for a run of a test."""
    path = os.path.join(out, "a11y-findings.txt")
    if os.path.exists(path):
        os.remove(path)


def parse_arguments(add_more=None):
    """The command line every end-to-end script takes: --app, --backend, --certs, --out."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--backend", required=True)
    ap.add_argument("--certs", required=True)
    ap.add_argument("--out", required=True)
    if add_more:
        add_more(ap)
    return ap.parse_args()


def with_backend(args, body, control=False):
    """Runs body() (which returns the exit code) while the contract backend runs."""
    backend = None
    try:
        backend = start_backend(args.backend, args.certs, args.out, control=control)
        return body()
    except RuntimeError as error:
        print(f"FAIL: {error}")
        return 1
    finally:
        stop(backend)


def run_acts(script, args, acts, timeout, passed):
    """Runs each act of `script` in a process of its own against one backend.

    One process can talk to only one accessibility bus, so every launch of
    the application gets its own; the browser stand-in is set up once and
    every act appends to its log."""
    check_prerequisites()
    os.makedirs(args.out, exist_ok=True)
    Browser(args.out, args.certs)
    clear_findings(args.out)

    def each():
        findings = False
        for act in acts:
            print(f"{act}:", flush=True)
            status = subprocess.run([sys.executable, os.path.abspath(script), "--app", args.app, "--backend",
                                     args.backend, "--certs", args.certs, "--out", args.out, "--act", act],
                                    stdin=subprocess.DEVNULL, timeout=timeout).returncode
            if status == FOUND:
                findings = True
            elif status != 0:
                return 1
        if findings:
            print(f"FAIL: accessibility findings, listed above and in {os.path.join(args.out, 'a11y-findings.txt')}")
            return 1
        print(passed)
        return 0

    return with_backend(args, each, control=True)
