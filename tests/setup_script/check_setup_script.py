#!/usr/bin/env python3
"""scripts/setup waits for the package manager's locks, with a bound, instead of failing when
another apt-get (another setup) holds them: dpkg's lock (apt-get install) and the package lists'
lock (apt-get update, which apt-get itself does not wait for).

Run on a copy of the script in a scratch tree whose package list is one package already installed,
with stand-ins on PATH for dpkg-query (which calls it missing) and cmake. apt-get is the real one,
with a scratch configuration (APT_CONFIG): no sources, and its lists, caches and dpkg's folder
(a copy of the status file, the locks) in the scratch folder, and no dpkg to run. So the setup runs
the real apt-get update and install, which take their locks as they always do, and changes nothing
on the machine. Another process holds a lock as apt-get does (fcntl), until the test releases it.

Usage: check_setup_script.py --setup <scripts/setup>
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77  # ctest's SKIP_RETURN_CODE for this test

DPKG_QUERY = "#!/bin/sh\nexit 1\n"  # every package missing
CMAKE = "#!/bin/sh\nexit 0\n"
# Holds an fcntl lock on a file, as apt-get and dpkg take theirs, until its standard input ends.
HOLDER = """
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o640)
fcntl.lockf(fd, fcntl.LOCK_EX)
print("held", flush=True)
sys.stdin.read()
"""
WAIT = 60  # bound of every wait of the test


def write(path, text, executable=False):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    if executable:
        os.chmod(path, 0o755)


def setup_packages(script):
    block = re.search(r"^packages=\((.*?)^\)", script, re.S | re.M)
    if not block:
        raise AssertionError("no packages=( … ) list in scripts/setup")
    return block, block.group(1).split()


def installed(package):
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return "install ok installed" in r.stdout


class Scratch:
    """The scratch tree with its copy of scripts/setup, and apt's scratch folders."""

    def __init__(self, tmp, setup_path):
        with open(setup_path, encoding="utf-8") as f:
            script = f.read()
        block, packages = setup_packages(script)
        self.package = next((p for p in packages if installed(p)), None)
        self.root = os.path.join(tmp, "tree")
        write(os.path.join(self.root, "scripts", "setup"),
              script[:block.start()] + f"packages=({self.package})\n" + script[block.end():], executable=True)
        bin_dir = os.path.join(tmp, "bin")
        write(os.path.join(bin_dir, "dpkg-query"), DPKG_QUERY, executable=True)
        write(os.path.join(bin_dir, "cmake"), CMAKE, executable=True)
        apt = os.path.join(tmp, "apt")
        self.dpkg_lock = os.path.join(apt, "dpkg", "lock-frontend")
        self.lists_lock = os.path.join(apt, "lists", "lock")
        for d in ("parts", "sources.list.d", "lists/partial", "cache/archives/partial", "state", "log", "dpkg"):
            os.makedirs(os.path.join(apt, d), exist_ok=True)
        write(os.path.join(apt, "sources.list"), "")
        shutil.copy("/var/lib/dpkg/status", os.path.join(apt, "dpkg", "status"))
        config = {
            "Dir::Etc::main": "/dev/null", "Dir::Etc::parts": f"{apt}/parts",
            "Dir::Etc::sourcelist": f"{apt}/sources.list", "Dir::Etc::sourceparts": f"{apt}/sources.list.d",
            "Dir::State": f"{apt}/state", "Dir::State::Lists": f"{apt}/lists",
            "Dir::State::status": f"{apt}/dpkg/status", "Dir::Cache": f"{apt}/cache", "Dir::Log": f"{apt}/log",
            "Dir::Bin::dpkg": "/bin/false",
        }
        write(os.path.join(apt, "apt.conf"), "".join(f'{k} "{v}";\n' for k, v in config.items()))
        self.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""),
                        APT_CONFIG=os.path.join(apt, "apt.conf"))
        self.env.pop("PW_SETUP_LOCK_WAIT", None)


class Run:
    """A process whose output is collected as it comes."""

    def __init__(self, cmd, env, stdin=None):
        self.p = subprocess.Popen(cmd, env=env, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  text=True)
        self.lines = []
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.p.stdout:
            self.lines.append(line.rstrip("\n"))

    def output(self):
        return "\n".join(self.lines)

    def wait_for(self, text):
        """Waits until the output holds the text or the process ends; whether it holds it."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline and text not in self.output() and self.p.poll() is None:
            time.sleep(0.05)
        return text in self.output()

    def end(self):
        """Its exit status once it has ended, or None when it had to be killed past the bound."""
        try:
            self.p.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
            return None
        finally:
            self.reader.join(5)
        return self.p.returncode


class Holder:
    """Another process holding an fcntl lock on a file until released."""

    def __init__(self, path):
        self.run = Run([sys.executable, "-c", HOLDER, path], dict(os.environ), stdin=subprocess.PIPE)
        if not self.run.wait_for("held"):
            raise AssertionError(f"the lock on {path} was not taken: {self.run.output()}")

    def release(self):
        if self.run.p.poll() is None:
            self.run.p.stdin.close()
        self.run.end()


def check_waits(scratch, lock, waiting_text):
    """The setup, started while another process holds the lock, is still running once it says it is
    waiting, and succeeds after the lock is released. Answers what went wrong, or None."""
    holder = Holder(lock)
    setup = Run([os.path.join(scratch.root, "scripts", "setup"), "--configure-only"], scratch.env)
    try:
        if not setup.wait_for(waiting_text):
            return f"the setup never said {waiting_text!r} (exit status {setup.p.poll()})"
        if setup.p.poll() is not None:
            return f"the setup ended with {setup.p.returncode} while the lock was held"
    finally:
        holder.release()
    status = setup.end()
    if status != 0:
        return (f"the setup ended with {status} after the lock was released" if status is not None else
                f"the setup still ran {WAIT} s after the lock was released")
    if "is already the newest version" not in setup.output():
        return "apt-get install did not run to its end"
    return None


def check_bound(scratch):
    """Held past the bound, the lock fails the setup with apt-get's own message."""
    holder = Holder(scratch.dpkg_lock)
    setup = Run([os.path.join(scratch.root, "scripts", "setup"), "--configure-only"],
                dict(scratch.env, PW_SETUP_LOCK_WAIT="3"))
    try:
        status = setup.end()
    finally:
        holder.release()
    if status is None:
        return f"the setup still waited {WAIT} s after its bound of 3 s"
    if status == 0:
        return "the setup succeeded while the lock was held"
    if "Could not get lock" not in setup.output():
        return f"the setup failed with {status}, not on the lock"
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--setup", required=True)
    args = ap.parse_args()
    if os.geteuid() != 0:
        print("skipped: apt-get install takes dpkg's lock as root only (as a user, setup runs it through sudo)")
        return SKIP
    if not shutil.which("apt-get") or not os.path.exists("/var/lib/dpkg/status"):
        print("skipped: no apt-get and dpkg here")
        return SKIP
    failures = []
    with tempfile.TemporaryDirectory(prefix="setup-checks-") as tmp:
        scratch = Scratch(tmp, args.setup)
        if not scratch.package:
            print("skipped: none of the setup's packages is installed as a Debian package")
            return SKIP
        print(f"     the scratch setup installs {scratch.package}, installed already", flush=True)
        cases = [
            ("dpkg's lock held by another program: the setup waits for it, then installs",
             lambda: check_waits(scratch, scratch.dpkg_lock, "Waiting for cache lock")),
            ("the package lists' lock held: apt-get update runs again once it is released",
             lambda: check_waits(scratch, scratch.lists_lock, "apt-get update runs again")),
            ("a lock held past the setup's bound fails the setup with apt-get's message",
             lambda: check_bound(scratch)),
        ]
        for name, check in cases:
            problem = check()
            print(f"{'ok  ' if problem is None else 'FAIL'} {name}{'' if problem is None else ': ' + problem}",
                  flush=True)
            if problem:
                failures.append(name)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
