#!/usr/bin/env python3
"""scripts/run remembers what it checked: the setup runs again only when what it looks at changed,
the build only when a file of the tree is newer than its last pass, and a setup or build that failed
is not remembered. Run on a copy of the script in a scratch tree, with stand-ins on PATH and in the
tree for scripts/setup, cmake and build/quillbox that write down their calls, so nothing is
installed or built.

Usage: check_run_script.py --run <scripts/run>
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

# Each stand-in writes "<name> <arguments>" into the file RUN_CHECKS_CALLS names.
SETUP = """#!/usr/bin/env bash
set -eu
echo "setup $*" >>"$RUN_CHECKS_CALLS"
[ -z "${RUN_CHECKS_FAIL_SETUP-}" ] || exit 1
# What a real setup leaves: a configured and built tree.
mkdir -p build
touch build/build.ninja build/CMakeCache.txt
cp "$RUN_CHECKS_PROGRAM" build/quillbox
"""
CMAKE = """#!/usr/bin/env bash
set -eu
echo "cmake $*" >>"$RUN_CHECKS_CALLS"
[ -z "${RUN_CHECKS_FAIL_BUILD-}" ] || exit 1
[ "${1-}" != --build ] || cp "$RUN_CHECKS_PROGRAM" build/quillbox
"""
PROGRAM = """#!/usr/bin/env bash
echo "quillbox $*" >>"$RUN_CHECKS_CALLS"
"""
TOOL = "#!/bin/sh\nexit 0\n"

SET_UP = ["setup default"]
BUILT = ["cmake --build --preset default"]
STARTED = ["quillbox --automation"]


def write(path, text, executable=False):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    if executable:
        os.chmod(path, 0o755)


class Tree:
    def __init__(self, tmp, run_script):
        self.root = os.path.join(tmp, "tree")
        self.bin = os.path.join(tmp, "bin")
        self.calls = os.path.join(tmp, "calls")
        program = os.path.join(tmp, "quillbox")
        os.makedirs(os.path.join(self.root, "scripts"))
        shutil.copy2(run_script, os.path.join(self.root, "scripts", "run"))
        write(os.path.join(self.root, "scripts", "setup"), SETUP, executable=True)
        write(os.path.join(self.root, "CMakePresets.json"), '{"version": 6}\n')
        write(os.path.join(self.root, "ui", "web", "package-lock.json"), '{"lockfileVersion": 3}\n')
        write(os.path.join(self.root, "app", "main.cpp"), "int main() {}\n")
        write(os.path.join(self.bin, "cmake"), CMAKE, executable=True)
        write(program, PROGRAM, executable=True)
        self.env = {k: v for k, v in os.environ.items() if k != "PW_SERVICE_ORIGIN" and not k.startswith("RUN_CHECKS_")}
        self.env.update(PATH=self.bin + os.pathsep + os.environ.get("PATH", ""), RUN_CHECKS_CALLS=self.calls,
                        RUN_CHECKS_PROGRAM=program)

    def path(self, name):
        return os.path.join(self.root, name)

    def run(self, **env):
        """Starts scripts/run; its exit status and the stand-ins' calls, in order."""
        if os.path.exists(self.calls):
            os.remove(self.calls)
        r = subprocess.run([self.path("scripts/run"), "--automation"], env=dict(self.env, **env), cwd="/",
                           capture_output=True, text=True, timeout=60)
        calls = []
        if os.path.exists(self.calls):
            with open(self.calls, encoding="utf-8") as f:
                calls = f.read().splitlines()
        return r.returncode, calls, r.stdout + r.stderr

    def change(self, name, text="\n"):
        """Appends to a file of the tree so that it is newer than the last build's stamp (the file
        system's clock may give both the same time when they follow closely)."""
        path = self.path(name)
        stamp = self.path("build/.build-checked")
        with open(path, "a", encoding="utf-8") as f:
            f.write(text)
        for _ in range(1000):
            if not os.path.exists(stamp) or os.stat(path).st_mtime_ns > os.stat(stamp).st_mtime_ns:
                return
            os.utime(path)
        raise AssertionError(f"{name} never became newer than the build's stamp")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--run", required=True)
    args = ap.parse_args()
    failures = []
    with tempfile.TemporaryDirectory(prefix="run-checks-") as tmp:
        tree = Tree(tmp, args.run)
        origin = {}  # the origin asked for from its step on

        def step(name, want_calls, want_ok=True, before=None, **env):
            if before:
                before()
            code, calls, output = tree.run(**dict(origin, **env))
            passed = calls == want_calls and (code == 0) == want_ok
            if not passed:
                failures.append(f"{name}: exit status {code}, calls {calls}, wanted {want_calls}"
                                f" {'and success' if want_ok else 'and a failure'}\n{output}")
            print(f"{'ok  ' if passed else 'FAIL'} {name}: exit status {code}, {calls}", flush=True)

        def settled(name):
            """After a setup the next start checks the build once, and the one after checks nothing."""
            step(f"{name}: the next start builds once", BUILT + STARTED)
            step(f"{name}: the start after it neither sets up nor builds", STARTED)

        step("the first start sets up and starts the program with its arguments", SET_UP + STARTED)
        settled("the first start")
        step("a file of the tree changed: the build runs, not the setup", BUILT + STARTED,
             before=lambda: tree.change("app/main.cpp"))
        step("the build after a change is remembered", STARTED)
        step("the program missing: the build runs", BUILT + STARTED,
             before=lambda: os.remove(tree.path("build/quillbox")))
        step("a build that failed is not remembered and the program is not started", BUILT, want_ok=False,
             before=lambda: tree.change("app/main.cpp"), RUN_CHECKS_FAIL_BUILD="1")
        step("the start after a failed build builds again", BUILT + STARTED)
        step("after that, nothing", STARTED)

        def ask_origin(value):
            origin.clear()
            if value is not None:
                origin["PW_SERVICE_ORIGIN"] = value
        for name, change in [
            ("another origin asked for", lambda: ask_origin("http://127.0.0.1:8787")),
            ("the origin asked for no longer", lambda: ask_origin(None)),
            ("scripts/setup changed", lambda: tree.change("scripts/setup", "# changed\n")),
            ("the presets changed", lambda: tree.change("CMakePresets.json")),
            ("the page's lock file changed", lambda: tree.change("ui/web/package-lock.json")),
            ("another tool on PATH", lambda: write(os.path.join(tree.bin, "ninja"), TOOL, executable=True)),
        ]:
            step(f"{name}: the setup runs", SET_UP + STARTED, before=change)
            settled(name)

        # The setup reads an empty origin as none.
        step("an empty origin asked for, as none was: nothing", STARTED, before=lambda: ask_origin(""))
        ask_origin(None)
        step("a setup that failed is not remembered and the program is not started", SET_UP, want_ok=False,
             before=lambda: tree.change("CMakePresets.json"), RUN_CHECKS_FAIL_SETUP="1")
        step("the start after a failed setup sets up again", SET_UP + STARTED)
        settled("after the failed setup")
    for f in failures:
        print(f"\n{f}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
