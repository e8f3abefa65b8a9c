#!/usr/bin/python3
"""Starts NolderParvex against the contract backend and reads, through the accessibility tree, that
the sign-in page is what a user sees first. Leaves a screenshot of the window in the output folder.

  sign_in_shown.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 77 skipped (the reason is printed).
The application's origin is a build setting (https://127.0.0.1:8443 by default), so the backend has to
listen on that port; when something else holds it the test is skipped, not failed.
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support", "atspi"))

SKIP = 77
PORT = 8443
BACKEND_READY_S = 10
APP_WINDOW_S = 30
SIGN_IN_SHOWN_S = 15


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


def check_prerequisites():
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


def start_backend(exe, certs, out):
    log = open(os.path.join(out, "backend.log"), "w")
    backend = subprocess.Popen(
        [exe, "--port", str(PORT), "--cert", os.path.join(certs, "local-backend.pem"),
         "--key", os.path.join(certs, "local-backend.key")],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log, text=True)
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


def stop(process):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(5)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--backend", required=True)
    ap.add_argument("--certs", required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()

    check_prerequisites()
    if not port_free(PORT):
        skip(f"port {PORT} is busy")
    os.makedirs(a.out, exist_ok=True)
    shot = os.path.join(a.out, "e2e-sign-in.png")
    if os.path.exists(shot):
        os.remove(shot)

    import np_ui
    backend = None
    session = None
    name = f"e2e-sign-in-{os.getpid()}"
    try:
        backend = start_backend(a.backend, a.certs, a.out)
        for attempt in (1, 2):
            # The test session's bus, so the application meets the same Secret Service as on a desktop.
            session, report = np_ui.Session.launch(
                [a.app], name=name, timeout=APP_WINDOW_S, screen="1600x1000x24", fresh_home=True,
                shared_bus=True, env={"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_QPA_PLATFORM": "xcb"})
            print(f"window in the tree after {report['timings'].get('window_ready_ms')} ms")
            try:
                session.wait_for(role="push button", name="Sign in", timeout=SIGN_IN_SHOWN_S)
                break
            except np_ui.NotFound:
                # Now and then, on a busy machine, every accessible name of the
                # window reads empty although the page is on screen (the
                # screenshot shows it); the cause is not found yet, so the
                # page gets one more launch. A page that never appears still fails.
                if attempt == 2:
                    raise
                print("accessible names unreadable on the first launch; launching again")
                session.quit(timeout=10)
                shutil.rmtree(session.dir, ignore_errors=True)
                session = None
        session.wait_for(role="push button", name="Switch user", timeout=SIGN_IN_SHOWN_S)
        frame = session.find(role="frame")
        if frame.name != "Nolder Medical":
            raise RuntimeError(f"the window is titled {frame.name!r}")
        info = session.screenshot(shot, frame=True)
        if not info.get("size"):
            raise RuntimeError("the screenshot is not a PNG")
        print(f"sign-in page shown; screenshot {shot} {info['size'][0]}x{info['size'][1]}")
        return 0
    except np_ui.NotFound as e:
        print(f"FAIL: {e} {getattr(e, 'info', '')}")
        if session is not None:
            try:
                failed_shot = os.path.join(a.out, "e2e-sign-in-failed.png")
                session.screenshot(failed_shot, frame=True)
                print(f"screen at the failure: {failed_shot}")
            except Exception as shot_error:
                print(f"(no screenshot: {shot_error})")
            try:
                print(session.tree_text())
            except Exception as tree_error:  # the app may be gone
                print(f"(no tree: {tree_error})")
        return 1
    except (np_ui.NpUiError, RuntimeError) as e:
        print(f"FAIL: {e}")
        return 1
    finally:
        if session is not None:
            result = session.quit(timeout=10)
            if result.get("left_running"):
                print(f"left running: {result['left_running']}")
            app_log = os.path.join(session.dir, "app.log")
            if os.path.exists(app_log):
                shutil.copy(app_log, os.path.join(a.out, "e2e-sign-in-app.log"))
            shutil.rmtree(session.dir, ignore_errors=True)
        elif os.path.isdir(os.path.join(np_ui.HOME, name)):
            np_ui.Session(name).quit(timeout=5)
            shutil.rmtree(os.path.join(np_ui.HOME, name), ignore_errors=True)
        stop(backend)


if __name__ == "__main__":
    sys.exit(main())
