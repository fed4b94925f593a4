#!/usr/bin/python3
"""End-to-end scenarios of updates on the real path: the test build finds a newer release on its update
server (HTTPS on loopback inside the harness's namespace), the bar's pill offers it, and the pill's
install downloads the package and checks its signature against the test build's own update key. A
Windows installer is refused by this platform; a Debian package is handed to the desktop's package
installer, a stand-in on the scenario's own system bus: when it installs the package the program starts
again as the new version, and when it refuses (or none answers) the pill and a toast say so and the
package stays in the download folder. The tray's update item runs a check of its own. The release is
signed with the test build's key, made when it was built: KELVO_E2E_UPDATE_KEY names its folder and
KELVO_E2E_UPDATE_SIGNER the tool that signs with it; KELVO_E2E_NEXT_PROGRAM is the test build as
version KELVO_E2E_NEXT_VERSION, the program of the release's package."""

import base64
import hashlib
import os
import shutil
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


def description(signature, package_path=PACKAGE_PATH, key="linux-x86_64"):
    """The answer of the update server describing the newer release."""
    return (200, "application/json",
            '{"version":"v%s","notes":"Yeni sürüm notları","pub_date":"2026-12-01T10:00:00Z",'
            '"platforms":{"%s":{"url":"https://%s%s","signature":"%s"}}}' %
            (NEW_VERSION, key, UPDATE_HOST, package_path, signature))


NEXT_VERSION = os.environ.get("KELVO_E2E_NEXT_VERSION", NEW_VERSION)
DEB_NAME = "kelvo-desktop_%s_amd64.deb" % NEXT_VERSION
DEB_PATH = "/downloads/" + DEB_NAME
CDN_PATH = "/cdn/" + DEB_NAME  # where the release server's redirect sends the download
NOT_INSTALLED = "Güncelleme kurulamadı"


def release_deb(folder):
    """The next release's Debian package (the test build as the next version, in /usr/bin) and its
    signature made with the test key."""
    tree = os.path.join(folder, "deb-tree")
    os.makedirs(os.path.join(tree, "DEBIAN"))
    os.makedirs(os.path.join(tree, "usr", "bin"))
    program = os.path.join(tree, "usr", "bin", "kelvo-desktop")
    subprocess.run(["strip", "-o", program, os.environ["KELVO_E2E_NEXT_PROGRAM"]], check=True)
    with open(os.path.join(tree, "DEBIAN", "control"), "w") as f:
        f.write("Package: kelvo-desktop\nVersion: %s\nArchitecture: amd64\nMaintainer: e2e\n"
                "Description: the test build's next release\n" % NEXT_VERSION)
    path = os.path.join(folder, DEB_NAME)
    subprocess.run(["dpkg-deb", "--build", "-Znone", "--root-owner-group", tree, path], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([os.environ["KELVO_E2E_UPDATE_SIGNER"], "sign", os.environ["KELVO_E2E_UPDATE_KEY"], path,
                    path + ".minisig"], check=True)
    with open(path, "rb") as f:
        package = f.read()
    with open(path + ".minisig", "rb") as f:
        return package, base64.b64encode(f.read()).decode("ascii")


def serve_deb(desk, package, signature):
    """The release described by the update server, its package behind a redirect to a content network."""
    desk.server.route(DESCRIPTION_PATH, lambda request: description(signature, DEB_PATH), host=UPDATE_HOST)
    desk.server.route(DEB_PATH, lambda request: (302, "text/plain", "moved",
                                                 {"Location": "https://%s%s" % (UPDATE_HOST, CDN_PATH)}),
                      host=UPDATE_HOST)
    desk.server.route(CDN_PATH, lambda request: (200, "application/octet-stream", package), host=UPDATE_HOST)


def downloads(desk, path):
    return sum(1 for host, method, p in list(desk.server.requests) if host == UPDATE_HOST and p == path)


def update_folders(temp):
    return [name for name in os.listdir(temp) if name.startswith("kelvo-update-")]


def pointer_off_the_bar(app):
    """The pointer over the page, and a wait (of a few seconds at most) for the pill's tooltip, shown when it
    was clicked and still holding the text of then, to leave the page below it, so a shot shows the pill
    as it is."""
    x, y, _, _ = app.geometry()
    app.desk.display.x11.move(x + 400, y + 400)
    try:
        app.wait_drawn("the pill's tooltip to go", lambda shot: near(shot.pixel(shot.width - 60, 70), CRM_BG),
                       deadline=app.desk.deadline.within(10))
    except harness.Failure:
        print("the pill's tooltip stayed over the page")


def pill_text(app):
    return app.bar_eval("return document.getElementById('update-text').textContent")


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

    # The bar's console shows the command's answer where the engine writes the bar's console out; the
    # program's log has the same refusal in any case.
    def install_answer():
        lines = [line for line in app.program_output().splitlines() if "update_install" in line]
        lines += [line for line in app.log().splitlines() if "güncelleme kurulamadı" in line]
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


@harness.scenario("deb-installed", budget=300.0)
def deb_installed(desk):
    """The pill's install hands the release's Debian package to the package installer, which installs it
    over the running program's file; the program saves its window's state and starts again as the new
    version, which finds no newer release."""
    work = tempfile.mkdtemp(prefix="release-", dir=desk.dir)
    package, signature = release_deb(work)
    serve_deb(desk, package, signature)
    root = os.path.join(desk.dir, "root")
    program = os.path.join(root, "usr", "bin", "kelvo-desktop")
    os.makedirs(os.path.dirname(program))
    shutil.copy2(desk.program, program)
    installer = desk.package_installer("success", root)
    temp = tempfile.mkdtemp(prefix="tmp-", dir=desk.dir)
    app = desk.start_ready(env={"TMPDIR": temp}, log_filter="info,kelvo_desktop::update=debug", program=program)
    app.wait_log("güncelleme bulundu new=%s current=" % NEW_VERSION)
    offered = app.wait_drawn("the update pill", pill_box)
    app.screenshot("update-deb-available")
    left, right = pill_box(offered)
    app.click((left + right) // 2, BAR_HEIGHT // 2)

    handed = installer.wait("the package to be handed over", desk.deadline,
                            lambda records: next((r["install_files"] for r in records if "install_files" in r), None))
    check(handed["sha256"] == hashlib.sha256(package).hexdigest(), "the installer got other bytes: %s" % handed)
    check(os.path.basename(handed["files"][0]) == DEB_NAME, "the file handed over: %s" % handed["files"])
    check(handed["flags"] == 0, "transaction flags %s" % handed["flags"])
    check(["interactive=true"] in installer.kept("hints"), "hints: %s" % installer.kept("hints"))
    check(downloads(desk, DEB_PATH) == 1 and downloads(desk, CDN_PATH) == 1, "the redirect was not followed once")

    # The same process starts again as the installed version; it finds the release it now is.
    app.wait_log("güncelleme kuruldu, yeniden başlatılıyor new=%s" % NEW_VERSION)
    app.wait_log("Kelvo Desktop başlıyor", count=2)
    app.wait_log("güncelleme yok current=%s" % NEXT_VERSION)
    check(os.path.exists(os.path.join(app.config_dir, ".window-state.json")), "the window's state was not saved")
    check(update_folders(temp) == [], "temporary folders left: %s" % update_folders(temp))
    app.wait_drawn("the new version's bar without a pill", lambda shot: near(
        shot.pixel(shot.width // 2, BAR_HEIGHT // 2), TEST_BAR_BG) and pill_box(shot) is None)
    app.screenshot("update-deb-restarted")
    app.close()


def slow_package_installer(desk, answer, seconds):
    """The stand-in package installer answering after `seconds`, as when a person takes that long over the
    system's password dialog."""
    desk.system_bus()
    if desk.installer:
        desk.installer.close()
    desk.installer = harness.StandIn(desk, "package_installer.py", "the package installer",
                                     ("--answer", answer, "--root", "/nonexistent", "--delay", str(seconds)))
    return desk.installer


def handed_files(installer):
    return [r["install_files"] for r in list(installer.records) if "install_files" in r]


@harness.scenario("deb-not-installed", budget=360.0)
def deb_not_installed(desk):
    """Where no package installer answers, then where the authorization is refused, then where the package's
    dependencies cannot be met, the pill and a toast say which it was and the package stays in the
    download folder, named after the release; the next clicks take it from there instead of downloading it
    again. While the installer works the pill says it installs. A retry is offered after a refusal, not
    after a dependency failure, which would fail the same way."""
    work = tempfile.mkdtemp(prefix="release-", dir=desk.dir)
    package, signature = release_deb(work)
    serve_deb(desk, package, signature)
    desk.system_bus()  # nothing serves on it yet
    notifications = desk.notification_service()
    temp = tempfile.mkdtemp(prefix="tmp-", dir=desk.dir)
    app = desk.start(env={"TMPDIR": temp}, inspect=True)
    app.wait_log(harness.SETUP_LINE)
    app.find_window()
    app.wait_log("güncelleme bulundu new=%s current=" % NEW_VERSION)
    offered = app.wait_drawn("the update pill", pill_box)
    left, right = pill_box(offered)
    app.click((left + right) // 2, BAR_HEIGHT // 2)

    kept = os.path.join(app.home, "Downloads", DEB_NAME)
    toast = notifications.wait_notified(desk.deadline, NOT_INSTALLED)
    check(toast["body"].startswith("Paket yükleyici bulunamadı") and kept in toast["body"], "toast: %s" % toast)
    harness.wait_for("the pill to say so", desk.deadline, lambda: pill_text(app) == "v%s — kurulamadı" % NEW_VERSION)
    title = app.bar_eval("return document.getElementById('update-pill').title")
    check(kept in title, "the pill's title: %s" % title)
    pointer_off_the_bar(app)
    app.screenshot("update-deb-no-installer")
    with open(kept, "rb") as f:
        check(f.read() == package, "the kept package is not the release's")
    check(update_folders(temp) == [], "temporary folders left: %s" % update_folders(temp))
    check(downloads(desk, CDN_PATH) == 1, "downloads: %d" % downloads(desk, CDN_PATH))

    # An installer that takes its time (the person at the password dialog) and then refuses the
    # authorization: handed the kept package, nothing downloaded again; meanwhile the pill says it installs.
    installer = slow_package_installer(desk, "not-authorized", 20)
    app.click((left + right) // 2, BAR_HEIGHT // 2)
    handed = installer.wait("the package to be handed over", desk.deadline,
                            lambda records: next((r["install_files"] for r in records if "install_files" in r), None))
    check(handed["sha256"] == hashlib.sha256(package).hexdigest(), "the installer got other bytes")
    harness.wait_for("the pill to say it installs", desk.deadline, lambda: pill_text(app) == "Kuruluyor…")
    check(app.bar_eval("return document.getElementById('update-pill').disabled") is True, "the pill takes clicks")
    pointer_off_the_bar(app)
    app.screenshot("update-deb-installing")
    harness.wait_for("the refusal's toast", desk.deadline, lambda: len(
        [n for n in notifications.notified() if n["summary"] == NOT_INSTALLED]) == 2)
    refusal = [n for n in notifications.notified() if n["summary"] == NOT_INSTALLED][1]
    check(refusal["body"].startswith("Güncellemenin kurulmasına izin verilmedi") and kept in refusal["body"],
          "toast: %s" % refusal)
    harness.wait_for("the refusal in the log", desk.deadline, lambda: "Failed to obtain authentication" in app.log())
    harness.wait_for("the pill to say the authorization was refused", desk.deadline,
                     lambda: pill_text(app) == "v%s — kurulum izni verilmedi" % NEW_VERSION)
    title = app.bar_eval("return document.getElementById('update-pill').title")
    check(kept in title and title.endswith("Tıklayın: yeniden denenecek"), "the pill's title: %s" % title)
    check(downloads(desk, CDN_PATH) == 1, "the package was downloaded again")
    check(os.path.exists(kept), "the kept package is gone")
    check(update_folders(temp) == [], "temporary folders left: %s" % update_folders(temp))
    app.wait_drawn("the pill after the refusal", lambda shot: pill_box(shot) is not None)
    pointer_off_the_bar(app)
    app.screenshot("update-deb-refused")

    # The retry, and the package's dependencies cannot be met: the pill says so and offers no retry.
    installer = desk.package_installer("dependencies")
    app.click((left + right) // 2, BAR_HEIGHT // 2)
    installer.wait("the package to be handed over", desk.deadline,
                   lambda records: next((r["install_files"] for r in records if "install_files" in r), None))
    harness.wait_for("the pill to say dependencies are missing", desk.deadline,
                     lambda: pill_text(app) == "v%s — bağımlılıklar eksik" % NEW_VERSION)
    harness.wait_for("the dependency toast", desk.deadline, lambda: len(
        [n for n in notifications.notified() if n["summary"] == NOT_INSTALLED]) == 3)
    failed = [n for n in notifications.notified() if n["summary"] == NOT_INSTALLED][2]
    check(failed["body"].startswith("Güncelleme paketinin bağımlılıkları karşılanamadı") and kept in failed["body"],
          "toast: %s" % failed)
    title = app.bar_eval("return document.getElementById('update-pill').title")
    check(kept in title and "Tıklayın" not in title, "the pill's title: %s" % title)
    check(app.bar_eval("return document.getElementById('update-pill').disabled") is True, "the pill offers a retry")
    check(os.path.exists(kept), "the kept package is gone")
    pointer_off_the_bar(app)
    app.screenshot("update-deb-dependencies")
    app.click((left + right) // 2, BAR_HEIGHT // 2)  # nothing happens
    check(len(handed_files(installer)) == 1, "a click started another install")
    app.close()


@harness.scenario("deb-unverified", budget=240.0)
def deb_unverified(desk):
    """A package whose signature does not verify is neither handed to the package installer nor kept, and
    the pill says that it could not be verified instead of offering the release as before."""
    work = tempfile.mkdtemp(prefix="release-", dir=desk.dir)
    package, signature = release_deb(work)
    serve_deb(desk, package[:-1] + bytes([package[-1] ^ 1]), signature)  # one bit changed on the way
    installer = desk.package_installer("success", os.path.join(desk.dir, "root"))
    app = desk.start_ready(inspect=True)
    app.wait_log("güncelleme bulundu new=%s current=" % NEW_VERSION)
    offered = app.wait_drawn("the update pill", pill_box)
    left, right = pill_box(offered)
    app.click((left + right) // 2, BAR_HEIGHT // 2)
    harness.wait_for("the pill to say the package was not verified", desk.deadline,
                     lambda: pill_text(app) == "v%s — doğrulanamadı" % NEW_VERSION)
    title = app.bar_eval("return document.getElementById('update-pill').title")
    check(title == "Güncelleme paketi doğrulanamadı: imzası tutmuyor, paket kurulmadı", "the pill's title: %s" % title)
    check(app.bar_eval("return document.getElementById('update-pill').disabled") is True, "the pill offers a retry")
    check(handed_files(installer) == [], "the package was handed over")
    check(not os.path.exists(os.path.join(app.home, "Downloads", DEB_NAME)), "the package was kept")
    pointer_off_the_bar(app)
    app.screenshot("update-deb-unverified")
    app.close()


if __name__ == "__main__":
    sys.exit(harness.main())
