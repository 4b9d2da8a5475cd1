#!/usr/bin/env python3
"""Fails when a test name that ctest lists is not stable and readable: raw bytes of a parameter
("-byte object <...>"), an address, gtest's printed parameter ("GetParam()", "TypeParam"), blanks,
or characters outside printable ASCII. A parameterised test needs a name generator (and its
parameter type a PrintTo) to pass.

Usage: check_test_names.py --ctest <ctest> --build <build folder>
"""
import argparse
import re
import subprocess
import sys

UNREADABLE = [
    (re.compile(r"-byte object"), "a parameter's raw bytes"),
    (re.compile(r"0x[0-9a-fA-F]{6,}"), "an address"),
    (re.compile(r"GetParam\(\)|TypeParam"), "gtest's printed parameter"),
    (re.compile(r"\s"), "a blank"),
    (re.compile(r"[^\x21-\x7e]"), "a character outside printable ASCII"),
]


def unreadable(name):
    return [why for pattern, why in UNREADABLE if pattern.search(name)]


def listed_names(ctest, build):
    out = subprocess.run([ctest, "-N", "--test-dir", build], capture_output=True, text=True, check=True).stdout
    return [m.group(1) for m in re.finditer(r"^\s*Test\s+#\d+: (.*)$", out, re.M)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ctest", required=True)
    ap.add_argument("--build", required=True)
    args = ap.parse_args()
    # The check itself, on names it must refuse and accept.
    for name, want in [("Texts/DiffTable.Case/0  # GetParam() = 72-byte object <00-01>", True),
                       ("Texts/DiffTable.Case/InsertIntoEmpty", False), ("Suite.Test/0x7ffe12345678", True),
                       ("Zones/Zoned.Opens/Europe_Berlin", False)]:
        if bool(unreadable(name)) != want:
            print(f"the check misjudges {name!r}")
            return 1
    names = listed_names(args.ctest, args.build)
    if len(names) < 100:
        print(f"ctest listed only {len(names)} tests")
        return 1
    bad = [(n, unreadable(n)) for n in names if unreadable(n)]
    for name, why in bad:
        print(f"unreadable test name ({', '.join(why)}): {name}")
    print(f"{len(names)} test names, {len(bad)} unreadable")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
