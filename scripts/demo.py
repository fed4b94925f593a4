#!/usr/bin/python3
"""The demo: runs the program's demo build against the demo CRM (tests/e2e/demo_site.py), which the
desktop tests' HTTPS server (tests/e2e/harness.py) serves at https://crm.kelvo.test/ on loopback. Both run
in a network and mount namespace of this run's own, where the CRM host maps to loopback and a certificate
authority made for the run is trusted: nothing on the machine changes, and the namespace ends with the run.

    scripts/demo.py PROGRAM DATA [ARGUMENTS...]

PROGRAM is the demo build (build/demo/kelvo-desktop), started with ARGUMENTS on the display and session
bus it is given; DATA is the demo's own folder for the program's settings, log and web data (a user's
settings of the program itself are not touched), and its runtime folder is the run's own (so it is not
the running program's second start, nor it the demo's). Downloads go to the user's download folder.

Ctrl+C (SIGINT to the process group) reaches the program, which quits as it does on SIGINT; then the server
stops and this process ends, and the namespace with it. SIGTERM and SIGHUP are passed on to the program."""

import ctypes
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "e2e"))
import demo_site  # noqa: E402
import harness  # noqa: E402

QUIT_GRACE = 15.0  # seconds the program has to quit after a signal before it is ended


def _end_with_parent():
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def _folders(data):
    folders = {}
    for variable, name in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                           ("LOCALAPPDATA", "local")):
        folders[variable] = os.path.join(data, name)
        os.makedirs(folders[variable], mode=0o700, exist_ok=True)
    return folders


def _runtime(folder):
    """The environment of a runtime folder of the run's own, so the demo and a running program of the same
    user never take each other for a second start; the desktop's bus, display and sound server stay
    reachable at the addresses the user's runtime folder gives them."""
    env = {"XDG_RUNTIME_DIR": folder}
    user = os.environ.get("XDG_RUNTIME_DIR")
    if not user:
        return env
    bus = os.path.join(user, "bus")
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") and os.path.exists(bus):
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus
    wayland = os.environ.get("WAYLAND_DISPLAY")
    if wayland and not os.path.isabs(wayland):
        env["WAYLAND_DISPLAY"] = os.path.join(user, wayland)
    sound = os.path.join(user, "pulse", "native")
    if not os.environ.get("PULSE_SERVER") and os.path.exists(sound):
        env["PULSE_SERVER"] = "unix:" + sound
    return env


def _site_key(data):
    """The demo CRM's key for signing its logins, kept in the demo's folder so that a login outlasts the
    demo's restarts; made on the first run (written whole, readable by the user only)."""
    os.makedirs(data, mode=0o700, exist_ok=True)
    path = os.path.join(data, "demo-site-key")
    try:
        with open(path, "rb") as f:
            key = f.read(64)
        if len(key) == 32:
            return key
    except OSError:
        pass
    key = os.urandom(32)
    fd, temporary = tempfile.mkstemp(prefix=".demo-site-key-", dir=data)
    with os.fdopen(fd, "wb") as f:
        f.write(key)
    os.replace(temporary, path)
    return key


def _run(program, data, args):
    sandbox = harness.Sandbox()
    server = child = None
    signalled = []  # when the first signal came

    def on_signal(number, frame):
        if not signalled:
            signalled.append(time.monotonic())
        # SIGINT reached the program too (the same process group); the others are passed on.
        if number != signal.SIGINT and child is not None and child.poll() is None:
            child.send_signal(signal.SIGTERM)

    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, on_signal)
    try:
        server = harness.TestServer(sandbox)
        demo_site.DemoSite(server, key=_site_key(data))
        env = {k: v for k, v in os.environ.items() if not k.startswith("KELVO_E2E_")}
        env.update(_folders(data))
        runtime = tempfile.mkdtemp(prefix="runtime-", dir=sandbox.dir)
        env.update(_runtime(runtime))
        child = subprocess.Popen([program] + args, env=env, preexec_fn=_end_with_parent)
        while True:
            try:
                code = child.wait(timeout=0.5)
                return code if code >= 0 else 128 - code
            except subprocess.TimeoutExpired:
                pass
            if signalled and time.monotonic() - signalled[0] > QUIT_GRACE:
                print("demo: the program did not quit; ending it", file=sys.stderr)
                child.kill()
    finally:
        if child is not None and child.poll() is None:
            child.kill()
            child.wait()
        if server is not None:
            server.close()
        sandbox.close()


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    program, data = os.path.abspath(argv[0]), os.path.abspath(argv[1])
    refusal = harness.namespace_refusal()
    if refusal is not None:
        print("demo: this machine makes no network namespace, so the demo CRM cannot be served without changing "
              "the machine's settings: " + refusal, file=sys.stderr)
        return 1
    harness.enter_namespace()
    return _run(program, data, argv[2:])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
