#!/usr/bin/env python3
"""A build that treats warnings as errors (PW_WERROR, CI's) compiles with the same arguments as a
local build, so it takes what the local build left in the compiler cache, and a compile that warns
still fails it, whether it is compiled or answered from the cache (which replays the warnings of a
compile that succeeded).

Run on a scratch configuration of this tree (the real CMakeLists.txt and launchers, the tests left
out) with a compiler cache of its own, compiling one real source of ours with a header forced in
front of it (-include) whose content the test changes: a #warning or nothing.

It also reads the compile commands of the build tree it belongs to: no definition (-D) names the
checkout's folder or the build tree's, which ccache hashes as they are (it makes paths relative in
include and file arguments only), so another clone could not reuse those compiles.

Usage: check_werror_build.py --source <the source tree> --build <its build tree>
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77  # ctest's SKIP_RETURN_CODE for this test

WARNING = '#warning "a warning that fails a build treating warnings as errors"\n'
OTHER_WARNING = '#warning "another warning, compiled nowhere before"\n'

# Each step: its name, PW_WERROR, the forced header, whether the compile succeeds, and what the
# cache did (hit: answered from it; miss: compiled and kept; None: either, or a failed compile
# that nothing kept). What the header says must show in the build's output.
STEPS = [
    ("a local build compiles a source that warns: it shows the warning and succeeds",
     "OFF", WARNING, True, "miss"),
    ("CI builds it after the local build: the cache answers with the same compile, and it fails",
     "ON", WARNING, False, "hit"),
    ("CI builds it without the warning: it succeeds",
     "ON", "", True, "miss"),
    ("a local build after CI takes CI's compile from the cache",
     "OFF", "", True, "hit"),
    ("CI compiles a warning the cache has never seen: it fails",
     "ON", OTHER_WARNING, False, None),
]


class Scratch:
    def __init__(self, tmp, source):
        self.source = source
        self.build = os.path.join(tmp, "build")
        self.header = os.path.join(tmp, "forced.h")
        env = {k: v for k, v in os.environ.items() if not k.startswith("CCACHE_") and k != "CI"}
        env["CCACHE_DIR"] = os.path.join(tmp, "ccache")
        self.env = env
        self.target = None

    def run(self, cmd, timeout=300):
        return subprocess.run(cmd, env=self.env, capture_output=True, text=True, timeout=timeout)

    def configure(self, werror):
        r = self.run(["cmake", "-S", self.source, "-B", self.build, "-G", "Ninja", "-DPW_BUILD_TESTS=OFF",
                      f"-DPW_WERROR={werror}", f"-DCMAKE_CXX_FLAGS=-include {self.header}"])
        if r.returncode != 0:
            raise AssertionError(f"cmake failed:\n{r.stdout[-2000:]}{r.stderr[-2000:]}")
        if self.target is None:
            self.target = object_of_ours(self.source, self.build)

    def stats(self):
        r = self.run(["ccache", "--print-stats"])
        counts = dict(line.split("\t") for line in r.stdout.splitlines() if "\t" in line)
        return {k: int(v) for k, v in counts.items() if v.isdigit()}

    def compile(self):
        """Builds the one object; its success, its output and what the cache did."""
        self.run(["ccache", "--zero-stats"])
        r = self.run(["cmake", "--build", self.build, "--target", self.target])
        s = self.stats()
        hits = s.get("direct_cache_hit", 0) + s.get("preprocessed_cache_hit", 0)
        misses = s.get("cache_miss", 0)
        cache = "hit" if (hits, misses) == (1, 0) else "miss" if (hits, misses) == (0, 1) else f"{hits} hits, {misses} misses"
        return r.returncode == 0, r.stdout + r.stderr, cache


def object_of_ours(source, build):
    """The object file (a ninja target) of the first source of base/ that is not a test: one of ours,
    with our warning set, that needs nothing generated."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        commands = json.load(f)
    base = os.path.join(source, "base") + os.sep
    for c in commands:
        if c["file"].startswith(base) and not c["file"].endswith("_test.cpp"):
            words = c["command"].split()
            return words[words.index("-o") + 1]
    raise AssertionError("no source of base/ in the compile commands")


def definitions_naming_the_checkout(source, build):
    """The compiles whose definitions name the source or build folder: (file, definition)."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        commands = json.load(f)
    folders = (os.path.realpath(source), os.path.realpath(build), source, build)
    found = []
    for c in commands:
        for word in c["command"].split():
            if word.startswith("-D") and any(folder in word for folder in folders):
                found.append((os.path.relpath(c["file"], source), word))
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True)
    args = ap.parse_args()
    source, build = os.path.abspath(args.source), os.path.abspath(args.build)
    naming = definitions_naming_the_checkout(source, build)
    print(f"{'ok  ' if not naming else 'FAIL'} no compile of this build names the checkout's folder in a definition"
          f"{'' if not naming else ': ' + '; '.join(f'{f}: {d}' for f, d in naming)}", flush=True)
    if not shutil.which("ccache"):
        print("skipped: ccache is not installed (scripts/setup installs it)")
        return 1 if naming else SKIP
    failures = ["definitions"] if naming else []
    with tempfile.TemporaryDirectory(prefix="werror-build-") as tmp:
        scratch = Scratch(tmp, source)
        for name, werror, header, want_ok, want_cache in STEPS:
            with open(scratch.header, "w", encoding="utf-8") as f:
                f.write(header)
            scratch.configure(werror)
            ok, output, cache = scratch.compile()
            said = header.strip()[len('#warning "'):-1]
            shown = not said or said in output
            passed = ok == want_ok and shown and (want_cache is None or cache == want_cache)
            print(f"{'ok  ' if passed else 'FAIL'} {name}: {'succeeded' if ok else 'failed'}, cache {cache}"
                  f"{'' if shown else ', the warning not shown'}", flush=True)
            if not passed:
                failures.append(f"{name}: wanted {'success' if want_ok else 'failure'}"
                                f"{'' if want_cache is None else ', cache ' + want_cache}\n{output[-3000:]}")
    for f in failures:
        print(f"\n{f}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
