#!/usr/bin/python3
"""scripts/demo.py with a stand-in for the program: the stand-in reaches the demo CRM's login page over
HTTPS (the run's certificate authority trusted inside the namespace, nowhere else), gets its arguments,
the demo's folders and a runtime folder of the run's own with the desktop's bus carried over, and its exit
code is the demo's; Ctrl+C to the demo's process group ends the stand-in, the server and the namespace
with nothing left running or left behind; a login of one run still holds in the next.

    demo_script_test.py scripts/demo.py"""

import contextlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

STAND_IN = r"""#!/usr/bin/python3
import http.client, json, os, signal, ssl, sys, time, urllib.request
out, jar = os.environ["DEMO_TEST_OUT"], os.environ["DEMO_TEST_COOKIE"]
try:
    status = urllib.request.urlopen("https://crm.kelvo.test/giris", context=ssl.create_default_context()).status
except Exception as error:
    status = repr(error)
# The first run logs in and keeps the cookie it is given; a later run asks for the start page with it.
signed_in = None
try:
    crm = http.client.HTTPSConnection("crm.kelvo.test", context=ssl.create_default_context(), timeout=10)
    if os.path.exists(jar):
        with open(jar) as f:
            crm.request("GET", "/", headers={"Cookie": f.read()})
        signed_in = crm.getresponse().status
    else:
        crm.request("POST", "/giris", body="kullanici=ayse&parola=x",
                    headers={"Content-Type": "application/x-www-form-urlencoded"})
        given = crm.getresponse().getheader("Set-Cookie") or ""
        with open(jar, "w") as f:
            f.write(given.split(";")[0])
        signed_in = "Max-Age=" in given
except Exception as error:
    signed_in = repr(error)
keys = ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "LOCALAPPDATA", "DBUS_SESSION_BUS_ADDRESS", "KELVO_E2E_NAMESPACE")
record = {"args": sys.argv[1:], "status": status, "signed_in": signed_in,
          "env": {k: os.environ.get(k) for k in keys}}
if "--wait" in sys.argv:
    def on_int(number, frame):
        record["quit"] = "SIGINT"
        with open(out, "w") as f:
            json.dump(record, f)
        sys.exit(0)
    signal.signal(signal.SIGINT, on_int)
    with open(out + ".part", "w") as f:
        f.write(str(os.getpid()))
    os.rename(out + ".part", out + ".ready")
    while True:
        time.sleep(1)
with open(out, "w") as f:
    json.dump(record, f)
sys.exit(3)
"""


def check(condition, what):
    if not condition:
        print("FAIL: " + what)
        sys.exit(1)


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def main(demo):
    work = tempfile.mkdtemp(prefix="demo-script-")
    try:
        return run(demo, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(demo, work):
    program = os.path.join(work, "program")
    with open(program, "w") as f:
        f.write(STAND_IN)
    os.chmod(program, 0o755)
    user_runtime = os.path.join(work, "user-runtime")
    os.makedirs(user_runtime, mode=0o700)
    open(os.path.join(user_runtime, "bus"), "w").close()  # where a desktop's bus socket is
    data, out = os.path.join(work, "data"), os.path.join(work, "record.json")
    env = {k: v for k, v in os.environ.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "KELVO_E2E_NAMESPACE")}
    env.update(XDG_RUNTIME_DIR=user_runtime, DEMO_TEST_OUT=out, DEMO_TEST_COOKIE=os.path.join(work, "cookie"))

    # A run to its end: the program's view of the demo, and its exit code passed on.
    done = subprocess.run([sys.executable, demo, program, data, "--tepside-basla", "x y"], env=env, timeout=120,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = done.stdout.decode(errors="replace")
    if "no network namespace" in output:
        print("SKIPPED: " + output.strip())
        return 77
    check(done.returncode == 3, "the demo's exit code %d: %s" % (done.returncode, output))
    with open(out) as f:
        record = json.load(f)
    check(record["status"] == 200, "the login page from inside the demo: %r" % record["status"])
    check(record["signed_in"] is True, "the login's cookie does not last: %r" % record["signed_in"])
    check(record["args"] == ["--tepside-basla", "x y"], "the program's arguments: %r" % record["args"])
    seen = record["env"]
    check(seen["XDG_CONFIG_HOME"] == os.path.join(data, "config") and
          seen["LOCALAPPDATA"] == os.path.join(data, "local"), "the demo's folders: %r" % seen)
    check(seen["XDG_RUNTIME_DIR"] and seen["XDG_RUNTIME_DIR"] != user_runtime,
          "the runtime folder is the user's: %r" % seen)
    check(not os.path.exists(seen["XDG_RUNTIME_DIR"]), "the run's runtime folder was left behind")
    check(seen["DBUS_SESSION_BUS_ADDRESS"] == "unix:path=" + os.path.join(user_runtime, "bus"),
          "the desktop's bus: %r" % seen)
    check(seen["KELVO_E2E_NAMESPACE"] is None, "the harness's mark reached the program")

    # Ctrl+C: SIGINT to the whole process group reaches the program, and the demo ends with it.
    os.remove(out)
    demo_run = subprocess.Popen([sys.executable, demo, program, data, "--wait"], env=env, start_new_session=True,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    end = time.monotonic() + 60
    while not os.path.exists(out + ".ready"):
        if demo_run.poll() is not None:
            check(False, "the demo ended early: %s" % demo_run.stdout.read().decode(errors="replace"))
        check(time.monotonic() < end, "the stand-in never started")
        time.sleep(0.1)
    with open(out + ".ready") as f:
        stand_in = int(f.read())
    os.killpg(demo_run.pid, signal.SIGINT)
    code = demo_run.wait(timeout=60)
    with open(out) as f:
        record = json.load(f)
    check(record.get("quit") == "SIGINT", "the program did not hear Ctrl+C: %r" % record)
    # The demo's second run, with a server of its own: the first run's login still holds.
    check(record["signed_in"] == 200, "the login after the demo's restart: %r" % record["signed_in"])
    check(code == 0, "the demo's exit code after Ctrl+C: %d" % code)
    check(not alive(stand_in), "the program still runs")
    with contextlib.suppress(ProcessLookupError):
        os.killpg(demo_run.pid, 0)
        check(False, "a process of the demo's group still runs")
    print("the demo ran, passed on its arguments and exit code, kept its login, and ended on Ctrl+C")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
