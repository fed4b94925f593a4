#!/usr/bin/env python3
"""check_layers.py: every #include "..." under src/ points down the layers, or within its own layer.

Run as: check_layers.py <src folder>. Prints each include that points up (file, line, the include and
both layers) and ends with 1 when there is one; a file in no layer's folder is refused as well.
"""
import os
import re
import sys

# The layers, lowest first. Folders on one line are one layer: their files may include each other. A
# file may include its own layer and every layer below it, never one above.
LAYERS = [
    ["foundation", "page"],
    ["platform"],
    ["appconfig"],
    ["shell"],
    ["integrations/auth", "integrations/notify"],
    ["integrations/tray", "integrations/update"],
    ["bridge"],
    ["app"],
]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(path):
    """The layer's folder holding the path (relative to src), the longest that matches."""
    best = None
    for level in LAYERS:
        for folder in level:
            if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
                best = folder
    return best


def level_of(folder):
    return next(i for i, level in enumerate(LAYERS) if folder in level)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check_layers.py <src folder>")
    src = sys.argv[1]
    problems = []
    files = includes = 0
    for here, _, names in sorted(os.walk(src)):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.relpath(os.path.join(here, name), src)
            files += 1
            folder = folder_of(path)
            if folder is None:
                problems.append("%s: in no layer's folder" % path)
                continue
            with open(os.path.join(src, path), encoding="utf-8") as f:
                lines = f.read().split("\n")
            for number, line in enumerate(lines, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                spelled = match.group(1)
                # As the compiler looks: the including file's folder first, then src/.
                target = None
                for base in (os.path.dirname(path), ""):
                    candidate = os.path.normpath(os.path.join(base, spelled))
                    if os.path.isfile(os.path.join(src, candidate)):
                        target = candidate
                        break
                if target is None:
                    continue  # a header the build generates
                includes += 1
                target_folder = folder_of(target)
                if target_folder is None:
                    continue  # reported as a file of its own
                if level_of(target_folder) > level_of(folder):
                    problems.append('%s:%d: includes "%s" (%s), a layer above %s' %
                                    (path, number, spelled, target_folder, folder))
    for problem in problems:
        print(problem)
    if problems:
        print("check_layers: %d problem%s under %s" % (len(problems), "" if len(problems) == 1 else "s", src))
        return 1
    print("check_layers: %d files, %d includes of src/, every one down the layers or within its own" %
          (files, includes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
