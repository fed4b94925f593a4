#!/usr/bin/python3
"""End-to-end scenarios of updates on the real path: the test build finds a newer release on its update
server (HTTPS on loopback inside the harness's namespace), the bar's pill offers it, and the pill's
install downloads the package and checks its signature against the test build's own update key before
this platform refuses the hand-off to an installer; the tray's update item runs a check of its own. The release is signed with that key, made when the
test build was built: KELVO_E2E_UPDATE_KEY names its folder and KELVO_E2E_UPDATE_SIGNER the tool that
signs with it."""

import base64
import os
import signal
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BAR_HEIGHT, CRM_BG, CRM_ORIGIN, TEST_BAR_BG, UPDATE_HOST, check, choose_tray_item, near  # noqa: E402

DESCRIPTION_PATH = "/api/packages/kelvo/generic/kelvo-desktop/latest/latest.json"
PACKAGE_PATH = "/downloads/KelvoDesktop-9.0.0-setup.exe"
NEW_VERSION = "9.0.0"
PILL_BG = (0xF5, 0x9F, 0x0B)  # the default theme's accent
PILL_ROW = 9  # a row of the 24 px pill (centred in the bar) above its text
NO_INSTALLER = "an update is installed by the Windows installer, which this platform does not have"


def signed_package(folder):
    """A package that looks like an installer program, and its signature file made with the test key."""
    package = b"MZ" + b"\0" * 62 + b"the test release's installer" + bytes(range(256)) * 16
    path = os.path.join(folder, os.path.basename(PACKAGE_PATH))
    with open(path, "wb") as f:
        f.write(package)
    subprocess.run([os.environ["KELVO_E2E_UPDATE_SIGNER"], "sign", os.environ["KELVO_E2E_UPDATE_KEY"], path,
                    path + ".minisig"], check=True)
    with open(path + ".minisig", "rb") as f:
        return package, base64.b64encode(f.read()).decode("ascii")


def description(signature):
    """The answer of the update server describing the newer release."""
    return (200, "application/json",
            '{"version":"v%s","notes":"Yeni sürüm notları","pub_date":"2026-12-01T10:00:00Z",'
            '"platforms":{"windows-x86_64":{"url":"https://%s%s","signature":"%s"}}}' %
            (NEW_VERSION, UPDATE_HOST, PACKAGE_PATH, signature))


def pill_box(shot):
    """The first and last column of the bar's right half in the pill's colour (above its text)."""
    columns = [x for x in range(shot.width // 2, shot.width) if near(shot.pixel(x, PILL_ROW), PILL_BG)]
    return (columns[0], columns[-1]) if columns else None


@harness.scenario("newer-release", budget=240.0)
def newer_release(desk):
    work = tempfile.mkdtemp(prefix="release-", dir=desk.dir)
    package, signature = signed_package(work)
    # The description is held back until the bar has been seen without a pill (for at most 3 s, well
    # within the program's 10 s for the request), so the idle bar is there to see even on a slow machine.
    shown_idle = threading.Event()
    answered = threading.Event()

    def describe(request):
        shown_idle.wait(3)
        answered.set()
        return description(signature)

    desk.server.route(DESCRIPTION_PATH, describe, host=UPDATE_HOST)
    desk.server.route(PACKAGE_PATH, lambda request: (200, "application/octet-stream", package), host=UPDATE_HOST)

    # The bar's console goes to the program's output, where the answer of the pill's command shows.
    app = desk.start_ready(env={"KELVO_GTK_CONSOLE": "1"})
    idle = app.wait_drawn("the bar", lambda shot: near(shot.pixel(shot.width // 2, BAR_HEIGHT // 2), TEST_BAR_BG))
    seen_before_answer = not answered.is_set()
    shown_idle.set()
    if seen_before_answer:
        app.screenshot("update-idle")
        check(pill_box(idle) is None, "the pill showed before any release was described")
    else:
        print("the release was described before the bar was drawn: no look at the idle bar")

    # The first check comes 20 s after start; the pill then offers the newer release.
    app.wait_log("güncelleme bulundu new=%s current=" % NEW_VERSION)
    offered = app.wait_drawn("the update pill", pill_box)
    app.screenshot("update-available")
    left, right = pill_box(offered)
    check(right - left > 40, "the pill is only %d px wide" % (right - left))

    # The install downloads the package, checks its signature and is refused by this platform.
    app.click((left + right) // 2, BAR_HEIGHT // 2)

    def install_answer():
        lines = [line for line in app.program_output().splitlines() if "update_install" in line]
        return app.alive() and next((line for line in lines if NO_INSTALLER in line), None)

    print("the bar's console:", harness.wait_for("the install's answer", desk.deadline, install_answer))
    app.wait_log("güncelleme indirildi, kuruluyor")
    check(desk.server.requested(PACKAGE_PATH, host=UPDATE_HOST), "the package was not downloaded")
    output = app.program_output()
    check("signature" not in output.lower(), "a signature error was reported:\n" + output[-2000:])

    # The program goes on and the pill offers the same release again.
    middle = (left + right) // 2
    again = app.wait_drawn("the pill offering the release again", lambda shot: pill_box(shot) == (left, right) and
                           near(shot.pixel(middle, BAR_HEIGHT // 2), offered.pixel(middle, BAR_HEIGHT // 2), 10))
    app.screenshot("update-refused")
    check(again, "no pill")
    app.close()


def visible(desk, window):
    """Whether the window is mapped on the display (xdotool's view)."""
    done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Kelvo$"], capture_output=True,
                          text=True, timeout=30,
                          env={"DISPLAY": desk.display.name, "PATH": os.environ.get("PATH", "")})
    return str(window) in done.stdout.split()


@harness.scenario("tray-check", budget=240.0)
def tray_check(desk):
    """Outside test mode, with a panel's tray watcher: the window hidden to the tray, the tray's update item
    runs a check that finds the newer release and brings the window back with the pill offering it."""
    package, signature = signed_package(tempfile.mkdtemp(prefix="release-", dir=desk.dir))
    desk.server.route(DESCRIPTION_PATH, lambda request: description(signature), host=UPDATE_HOST)
    desk.server.route(PACKAGE_PATH, lambda request: (200, "application/octet-stream", package), host=UPDATE_HOST)
    watcher = desk.tray_watcher()
    app = desk.start_ready(args=("--url", CRM_ORIGIN + "/"))
    item = watcher.wait_item(desk.deadline)
    desk.display.x11.request_close(app.window)  # closing hides the window to the tray
    harness.wait_for("the window to hide", desk.deadline, lambda: app.alive() and not visible(desk, app.window))

    choose_tray_item(desk, item, "Güncelleme Kontrolü Yap")
    app.wait_log("elle güncelleme kontrolü")
    app.wait_log("güncelleme bulundu new=%s current=" % NEW_VERSION)
    # Only the tray's check shows the window for an available release.
    harness.wait_for("the window to come back", desk.deadline, lambda: app.alive() and visible(desk, app.window))
    app.wait_drawn("the update pill over the CRM page", lambda shot: pill_box(shot) and near(
        shot.pixel(shot.width - 20, shot.height - 20), CRM_BG))
    app.screenshot("update-tray-check")
    app.process.send_signal(signal.SIGTERM)
    harness.wait_for("the program to end", desk.deadline, lambda: app.process.poll() is not None)
    check(app.process.returncode == 0, "exit code %d" % app.process.returncode)


if __name__ == "__main__":
    sys.exit(harness.main())
