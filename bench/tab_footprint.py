#!/usr/bin/python3
"""What each extra tab costs the program's own process: the anonymous memory of the program (not its web
processes) showing the CRM tab alone, then with extra tabs open behind the shown one.

    bench/tab_footprint.py --program build/e2e/kelvo-desktop --screenshots DIR [--tabs N] [--settle S,...]

It runs on the desktop tests' harness (tests/e2e/harness.py: a private X display, session bus and HTTPS
CRM on loopback in a namespace of its own), so it needs what they need (root or user namespaces). The
extra tabs are opened by the CRM page one after the other, each shown as it opens and hidden by the next,
as a user opens them. With the CRM tab alone, and then at each of the --settle times after the last tab
was drawn (3 and 15 s unless told: the engine lets go of a hidden view's image 10 s after it is hidden),
it prints the program's Anonymous, Pss_Anon and Rss (/proc/PID/smaps_rollup), how many whole images of
the tab area (its width x height x 4 bytes) its anonymous mappings hold, the PSS of the whole process
tree, and what one extra tab costs."""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "e2e"))
import harness  # noqa: E402
from harness import BAR_HEIGHT, CRM_BG, near  # noqa: E402

EXTRA_BG = "#fef3c7"
EXTRA = ('<!doctype html><meta charset="utf-8"><title>Ek</title><body style="background:%s;font:16px sans-serif">'
         + "<p>Müşteri kaydı, görüşme notları ve teklif geçmişi.</p>" * 40 + "</body>") % EXTRA_BG


def rollup(pid):
    values = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3 and parts[2] == "kB":
                values[parts[0].rstrip(":")] = int(parts[1])
    return values


def image_mappings(pid, width, height):
    """How many width x height images of 4 bytes a pixel the anonymous mappings of whole images hold."""
    image = (width * height * 4 + 4095) // 4096 * 4
    count, size, path = 0, None, None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5 and not fields[0].endswith(":"):
                path = fields[5] if len(fields) > 5 else ""
            elif fields[0] == "Size:":
                size = int(fields[1])
            elif fields[0] == "Anonymous:" and path == "" and size and size % image in (0, 4):
                # Images made one after the other may lie side by side in one mapping.
                count += int(fields[1]) // image
    return count


def tree(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def measure(app, what):
    pid = app.process.pid
    _, _, width, height = app.geometry()
    own = rollup(pid)
    pss = 0
    for p in tree(pid):
        try:
            pss += rollup(p).get("Pss", 0)
        except OSError:
            pass
    row = {"Anonymous": own["Anonymous"], "Pss_Anon": own.get("Pss_Anon", 0), "Rss": own["Rss"],
           "images": image_mappings(pid, width, height - BAR_HEIGHT), "tree_Pss": pss}
    print("%-22s %s" % (what, "  ".join("%s %s" % (k, v) for k, v in row.items())))
    sys.stdout.flush()
    return row


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tabs", type=int, default=10, help="tabs open in the second state, the CRM tab among them")
    parser.add_argument("--settle", default="3,15", help="seconds after the last tab, comma-separated")
    known, rest = parser.parse_known_args()

    @harness.scenario("tab-footprint", budget=300.0, window_manager=True)
    def tab_footprint(desk):
        desk.server.route("/extra", EXTRA)
        app = desk.start(("--url", harness.CRM_ORIGIN + "/"))
        app.wait_log(harness.SETUP_LINE)
        app.find_window()
        page = app.page("/")
        app.wait_drawn("the CRM page", lambda shot: near(shot.pixel(shot.width - 20, shot.height - 20), CRM_BG))
        settles = sorted(float(t) for t in known.settle.split(","))
        time.sleep(settles[0])
        one = measure(app, "1 tab (KiB)")
        for number in range(1, known.tabs):
            page.eval('await window.__kelvoDesktop.openTab({url: "/extra?n=%d", title: "Kayıt %d"});'
                      % (number, number))
            app.wait_drawn("extra tab %d" % number,
                           lambda shot: near(shot.pixel(shot.width - 20, shot.height - 20), harness.hex_rgb(EXTRA_BG)))
        drawn = time.monotonic()
        extra = known.tabs - 1
        for settle in settles:
            time.sleep(max(0.0, drawn + settle - time.monotonic()))
            many = measure(app, "%d tabs, +%g s (KiB)" % (known.tabs, settle))
            print("each extra tab, +%g s (KiB): " % settle + "  ".join(
                "%s %.0f" % (k, (many[k] - one[k]) / extra) for k in ("Anonymous", "Pss_Anon", "Rss", "tree_Pss")))
        app.close()

    return harness.main(rest)


if __name__ == "__main__":
    sys.exit(main())
