"""What the stand-ins of the desktop's services on the test's session bus share: each runs as a child
process of the test, prints "ready" once it owns its bus name, answers each command line on its
standard input with one line, and ends when its standard input closes, so it never outlives the test
that started it."""

import subprocess
import sys
import threading

READY_S = 10


def gi_modules():
    """(Gio, GLib), for the child process only: the test's own process need not have python3-gi."""
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib
    return Gio, GLib


def serve(bus_name, register, command):
    """In the child process: `register(bus)` exports the service's objects on the session bus, then the
    process owns `bus_name` and answers every line of its standard input with `command(line)` (a line of
    text) until the input closes. Returns the exit code."""
    Gio, GLib = gi_modules()
    acquired = [False]
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    register(bus)

    def on_input(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        print(command(line.strip()), flush=True)
        return True

    def on_acquired(connection, name):
        acquired[0] = True
        print("ready", flush=True)
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                          GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)

    def on_lost(connection, name):
        if not acquired[0]:
            print(f"error: could not own {name}", flush=True)
        acquired[0] = False
        loop.quit()

    # Takes the name over from a stand-in of an earlier test that is still ending; a name held by
    # anything that does not give it up is an error, not a wait.
    flags = (Gio.BusNameOwnerFlags.DO_NOT_QUEUE | Gio.BusNameOwnerFlags.REPLACE
             | Gio.BusNameOwnerFlags.ALLOW_REPLACEMENT)
    owner = Gio.bus_own_name_on_connection(bus, bus_name, flags, on_acquired, on_lost)
    loop.run()
    if acquired[0]:
        Gio.bus_unown_name(owner)
    return 0


class StandIn:
    """The child process as the test sees it: started and ready, asked one line at a time."""

    def __init__(self, argv, what):
        self.what = what
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        start_new_session=True)
        self._lock = threading.Lock()
        answer = self._answer(READY_S)
        if answer != "ready":
            self.stop()
            raise RuntimeError(f"the {what} did not start: {answer!r}")

    def _answer(self, timeout):
        result = []
        reader = threading.Thread(target=lambda: result.append(self.process.stdout.readline()), daemon=True)
        reader.start()
        reader.join(timeout)
        return result[0].strip() if result else None

    def ask(self, line):
        with self._lock:
            if self.process.poll() is not None:
                raise RuntimeError(f"the {self.what} has ended")
            self.process.stdin.write(line + "\n")
            self.process.stdin.flush()
            answer = self._answer(5)
        if answer is None or answer.startswith("error"):
            raise RuntimeError(f"the {self.what} answered {answer!r} to {line!r}")
        return answer

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
