#!/usr/bin/python3
"""The test build's own root certificate is compiled into the end-to-end test build and into no program a
user gets: release_roots.py <root.pem> <program> <test build>."""

import sys


def holds(path, lines):
    with open(path, "rb") as f:
        content = f.read()
    return all(line in content for line in lines)


def main(root, program, test_build):
    with open(root, "rb") as f:
        body = [line for line in f.read().splitlines() if line and not line.startswith(b"-----")]
    # The lines after the first carry the key and the signature, which no other certificate shares.
    lines = body[1:]
    if holds(program, lines):
        print("%s trusts the test build's root" % program)
        return 1
    if not holds(test_build, lines):
        print("%s lacks the test build's root" % test_build)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
