#!/usr/bin/env python3
"""The Debian package as a student's computer gets it, made from this build tree by the same install
rules and CPack configuration that scripts/package uses (no second build).

It checks the package with Debian's own tools (lintian: no error, and no warning the README does not
explain; desktop-file-validate; appstreamcli), what it holds and depends on, that `cmake --install`
puts the same files under another prefix, and then runs the programs unpacked into a scratch root:
quillbox under Xvfb with a fresh home until its first screen shows, and quillpost publishing one
session to the stand-in teacher service.

The build tree must be out of reach of the unpacked programs. Each runs in a mount namespace of its
own in which the source and build folders are covered by empty file systems (so whatever they would
find there is gone), under strace, whose record of every file and process call must name no path
under either folder (so nothing even looks there, a fallback that fails quietly included). quillbox
also runs in a network namespace of its own: it is built for the real teacher service, which a test
must not reach. Where the system refuses the namespaces, those runs are skipped (exit status 77).

Usage: package_test.py --build DIR --source DIR --standin PATH --readme README.md --package NAME
                       --version VERSION --app-id ID --product-name NAME
"""
import glob
import gzip
import json
import os
import re
import signal
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "app"))
from window_test_frame import (  # noqa: E402
    Screen, expect, find_window, near, run, run_window_test, spawn, start_standin, received, wait_for, window_origin,
    window_pid, window_size)

SKIPPED = 77
# The page's logo (ui/web/public/icon.png), which the launcher's top bar shows once the page's
# start-up has settled; before that the page shows its background colour only.
LOGO_GROUND, LOGO_DOT = (37, 61, 110), (233, 180, 76)
# What the package must hold, below usr/ ({p}: the package, {id}: the application identifier).
PACKAGE_FILES = [
    "bin/quillbox",
    "bin/quillpost",
    "libexec/{p}/reg",
    "libexec/{p}/taskkill",
    "share/applications/{id}.desktop",
    "share/metainfo/{id}.metainfo.xml",
    "share/icons/hicolor/scalable/apps/{id}.svg",
    "share/icons/hicolor/48x48/apps/{id}.png",
    "share/icons/hicolor/128x128/apps/{id}.png",
    "share/icons/hicolor/256x256/apps/{id}.png",
    "share/man/man1/quillbox.1.gz",
    "share/man/man1/quillpost.1.gz",
    "share/doc/{p}/copyright",
    "share/doc/{p}/changelog.gz",
]
# Packages the programs use at run time without linking them, and one they link.
RUN_TIME_DEPENDS = ["libcurl4", "hunspell-en-us", "xdg-utils", "fonts-liberation2 | fonts-urw-base35",
                    "libwebkit2gtk-4.1-0"]
# Sections of the manual pages: what each program is, its options, data and log; quillpost's streams.
MAN_SECTIONS = {
    "quillbox": ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "DEBUG LOG", "EXIT STATUS"],
    "quillpost": ["NAME", "SYNOPSIS", "STANDARD INPUT", "STANDARD OUTPUT", "STANDARD ERROR", "EXIT STATUS"],
}
SESSION = {"assignment_id": "package-check", "assignment_title": "Essay", "course": "English",
           "student_name": "Ada Lovelace", "current_text": "Hello", "document_history": [], "keystroke_log": "",
           "focus_events": [], "url_history": [], "violation_count": 0, "violations": [],
           "last_activity_at": "2026-05-01T08:00:00+00:00", "schedule_open": True, "focused": True,
           "hid_active": False}


def explained_lintian_warnings(readme):
    """The lintian tags the README's Install section explains, one `tag` per line between its markers."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"<!-- lintian warnings: begin -->(.*?)<!-- lintian warnings: end -->", text, re.S)
    expect(m, "the README has no list of lintian warnings")
    return set(re.findall(r"^- `([a-z0-9.+-]+)`", m.group(1), re.M))


def files_under(root):
    """Every file and link under root, relative to it."""
    found = set()
    for folder, _, names in os.walk(root):
        found.update(os.path.relpath(os.path.join(folder, n), root) for n in names)
    return found


def desktop_entry(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    expect(lines and lines[0] == "[Desktop Entry]", f"{path} does not begin with [Desktop Entry]")
    return dict(line.split("=", 1) for line in lines[1:] if "=" in line and not line.startswith("#"))


def window_class(env, wid):
    out = run(["xprop", "-id", str(wid), "WM_CLASS"], env).stdout
    m = re.search(r'WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"', out)
    expect(m, f"no WM_CLASS on the window: {out!r}")
    return m.group(1), m.group(2)


def hidden_run(args, trees, network, trace):
    """The command run with the folders `trees` covered by empty file systems (and without a network
    when `network` is False), under strace writing to `trace`."""
    mounts = " && ".join(f'{{ [ ! -d "${i + 1}" ] || mount -t tmpfs -o size=64k,mode=000 tmpfs "${i + 1}"; }}'
                         for i in range(len(trees)))
    n = len(trees)
    script = f'{mounts} && shift {n} && exec "$@"'
    return (["unshare", "--mount", "--propagation", "private"] + ([] if network else ["--net"]) +
            ["--", "sh", "-c", script, "sh"] + trees +
            ["strace", "-f", "-qq", "-s", "4096", "-e", "trace=%file,%process", "-o", trace, "--"] + args)


def namespaces_refused():
    """Why the system refuses the mount and network namespaces the runs need, or None."""
    r = subprocess.run(["unshare", "--mount", "--net", "--", "sh", "-c", "mount -t tmpfs tmpfs /mnt"],
                       capture_output=True, text=True, timeout=30)
    return None if r.returncode == 0 else (r.stderr.strip() or f"exit status {r.returncode}")


def reached(trace, trees, shown):
    """The lines of a strace record that name a path under one of the folders. The record must show
    the call `shown` (a start of the program or of its helper), so a record that missed it, or
    missed the processes the program started, cannot pass for a clean one."""
    hits = []
    with open(trace, encoding="utf-8", errors="replace") as f:
        lines = f.readlines()
    for line in lines:
        for path in re.findall(r'"(/[^"]*)"', line):
            if any(path == t or path.startswith(t + "/") for t in trees):
                hits.append(line.strip()[:300])
                break
    expect(hits or any(shown in line for line in lines), f"the strace record holds no {shown}")
    return hits


def main():
    state = {}

    def checks(t, args, env, tmp):
        trees = sorted({os.path.realpath(args.source), os.path.realpath(args.build)})
        expect(not any(os.path.realpath(tmp).startswith(tr + "/") for tr in trees),
               f"the scratch folder {tmp} lies in the source or build tree")
        refused = namespaces_refused()
        names = {"p": args.package, "id": args.app_id}

        def make_package():
            out = os.path.join(tmp, "cpack")
            r = run(["cpack", "-G", "DEB", "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B", out],
                    env, timeout=240)
            expect(r.returncode == 0, f"cpack failed: {r.stdout[-2000:]}{r.stderr[-2000:]}")
            debs = glob.glob(os.path.join(out, "*.deb"))
            expect(len(debs) == 1, f"cpack made {debs}")
            arch = run(["dpkg", "--print-architecture"], env).stdout.strip()
            expect(os.path.basename(debs[0]) == f"{args.package}_{args.version}_{arch}.deb", f"named {debs[0]}")
            state["deb"] = debs[0]
            state["root"] = os.path.join(tmp, "root")
            r = run(["dpkg-deb", "-x", debs[0], state["root"]], env, timeout=60)
            expect(r.returncode == 0, f"dpkg-deb -x: {r.stderr}")
        t.check("the package is made from the build's install rules", make_package)

        def lintian():
            r = run(["lintian", "--no-tag-display-limit", state["deb"]], env, timeout=240)
            tags = re.findall(r"^([EW]): [^:]+: (\S+)(.*)$", r.stdout, re.M)
            errors = [f"{tag}{rest}" for kind, tag, rest in tags if kind == "E"]
            expect(not errors, f"lintian errors: {errors}")
            expect(r.returncode == 0, f"lintian failed ({r.returncode}): {r.stdout[-1000:]}{r.stderr[-1000:]}")
            explained = explained_lintian_warnings(args.readme)
            unexplained = [f"{tag}{rest}" for kind, tag, rest in tags if kind == "W" and tag not in explained]
            expect(not unexplained, f"lintian warnings the README does not explain: {unexplained}")
        t.check("lintian finds no error and no warning the README does not explain", lintian)

        def holds():
            listing = run(["dpkg-deb", "-c", state["deb"]], env).stdout.splitlines()
            owners = {line.split()[1] for line in listing}
            expect(owners == {"root/root"}, f"owners {owners}")
            held = state["held"] = files_under(os.path.join(state["root"], "usr"))
            missing = [p.format(**names) for p in PACKAGE_FILES if p.format(**names) not in held]
            expect(not missing, f"missing {missing}")
            expect(set(os.listdir(state["root"])) == {"usr"}, f"outside usr/: {os.listdir(state['root'])}")
            for program in ("bin/quillbox", "bin/quillpost", f"libexec/{args.package}/reg"):
                kind = run(["file", "-b", os.path.join(state["root"], "usr", program)], env).stdout
                expect("not stripped" not in kind, f"{program}: {kind}")
        t.check("it holds the programs, their helpers and the desktop's files, stripped and owned by root",
                holds)

        def depends():
            fields = run(["dpkg-deb", "-f", state["deb"], "Package", "Version", "Depends"], env).stdout
            expect(f"Package: {args.package}\n" in fields and f"Version: {args.version}\n" in fields, fields)
            depends = [d.strip() for d in re.search(r"^Depends: (.*)$", fields, re.M).group(1).split(",")]
            missing = [d for d in RUN_TIME_DEPENDS if not any(x == d or x.startswith(d + " ") for x in depends)]
            expect(not missing, f"Depends {depends} lacks {missing}")
        t.check("it depends on the libraries the programs link and what they use at run time", depends)

        def install_prefix():
            prefix = os.path.join(tmp, "prefix")
            r = run(["cmake", "--install", args.build, "--prefix", prefix], env, timeout=120)
            expect(r.returncode == 0, f"cmake --install: {r.stderr[-2000:]}")
            installed = files_under(prefix)
            expect(installed == state["held"],
                   f"only installed {sorted(installed - state['held'])}, only packaged {sorted(state['held'] - installed)}")
        t.check("cmake --install puts the same files under another prefix", install_prefix)

        def desktop():
            path = os.path.join(state["root"], "usr/share/applications", f"{args.app_id}.desktop")
            entry = state["entry"] = desktop_entry(path)
            r = run(["desktop-file-validate", path], env)
            expect(r.returncode == 0 and not r.stdout.strip(), f"desktop-file-validate: {r.stdout}{r.stderr}")
            expect(entry.get("Name") == args.product_name, f"Name={entry.get('Name')}")
            expect(entry.get("Exec", "").split()[:1] == ["quillbox"], f"Exec={entry.get('Exec')}")
            expect(entry.get("Icon") == args.app_id, f"Icon={entry.get('Icon')}")
            expect("Education" in entry.get("Categories", "").split(";"), f"Categories={entry.get('Categories')}")
            expect(entry.get("StartupWMClass"), "no StartupWMClass")
        t.check("the desktop entry is valid and names the product, the program, its icon and its window class",
                desktop)

        def metainfo():
            path = os.path.join(state["root"], "usr/share/metainfo", f"{args.app_id}.metainfo.xml")
            r = run(["appstreamcli", "validate", "--no-net", "--pedantic", path], env, timeout=60)
            expect(r.returncode == 0, f"appstreamcli: {r.stdout}{r.stderr}")
            c = ET.parse(path).getroot()
            expect(c.findtext("id") == args.app_id and c.findtext("name") == args.product_name,
                   f"id {c.findtext('id')}, name {c.findtext('name')}")
            expect(c.findtext("summary") and c.find("description") is not None, "no summary or description")
            releases = [r.get("version") for r in c.iter("release")]
            expect(releases[:1] == [args.version], f"releases {releases}")
            expect(c.find("content_rating") is not None, "no content rating")
            launchable = c.find("launchable")
            expect(launchable is not None and launchable.get("type") == "desktop-id"
                   and launchable.text == f"{args.app_id}.desktop", "the launchable is not the desktop entry")
        t.check("the AppStream metainfo is valid and names the application, its release and its launchable",
                metainfo)

        def manuals():
            for program, sections in MAN_SECTIONS.items():
                path = os.path.join(state["root"], "usr/share/man/man1", f"{program}.1.gz")
                r = run(["man", "--warnings", "-l", path], dict(env, MANWIDTH="80", LC_ALL="C.UTF-8", MAN_KEEP_STDERR="1"),
                        timeout=60)
                expect(r.returncode == 0 and not r.stderr.strip(), f"{program}(1): {r.stderr}")
                headings = set(re.findall(r"^([A-Z][A-Z ]+)$", re.sub(r".\x08", "", r.stdout), re.M))
                expect(set(sections) <= headings, f"{program}(1) lacks {set(sections) - headings}")
        t.check("the manual pages read without warnings and hold their sections", manuals)

        def doc():
            folder = os.path.join(state["root"], "usr/share/doc", args.package)
            with open(os.path.join(folder, "copyright"), encoding="utf-8") as f:
                first = f.readline().strip()
            expect(first == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/", first)
            with gzip.open(os.path.join(folder, "changelog.gz"), "rt", encoding="utf-8") as f:
                head = f.readline()
            expect(head.startswith(f"{args.package} ({args.version}) "), head)
        t.check("the copyright is machine-readable and the changelog names this version", doc)

        if refused:
            print(f"skip the runs of the unpacked programs: the system refuses the namespaces they need ({refused})")
            state["skipped"] = True
            return

        # quillbox, unpacked, with a home of its own and nothing of ours in its environment.
        home = os.path.join(tmp, "fresh-home")
        os.makedirs(home, mode=0o700)
        fresh = dict(env, HOME=home)
        for name in ("PENWRIGHT_EDU_APP_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
            fresh.pop(name, None)
        data = os.path.join(home, ".local", "share", "penwright-edu")
        log_path = os.path.join(data, "logs", "student-debug.log")
        helpers = os.path.join(state["root"], "usr", "libexec", args.package)

        def log():
            try:
                with open(log_path, encoding="utf-8") as f:
                    return f.read()
            except FileNotFoundError:
                return ""

        def first_screen():
            trace = os.path.join(tmp, "quillbox.strace")
            with open(os.path.join(home, "quillbox-terminal.txt"), "wb") as terminal:
                state["quillbox"] = spawn(hidden_run([os.path.join(state["root"], "usr/bin/quillbox")], trees,
                                                     network=False, trace=trace),
                                          fresh, cwd=tmp, stdout=terminal, stderr=subprocess.STDOUT)
            state["trace"] = trace
            wait_for("run_event.ready in the debug log of the fresh home",
                     lambda: " run_event.ready" in log() or state["quillbox"].poll() is not None, timeout=120)
            expect(state["quillbox"].poll() is None, f"quillbox ended with {state['quillbox'].poll()}")

            def launcher():
                wid = find_window(env)
                if not wid:
                    return None
                (x, y), (w, _) = window_origin(env, wid), window_size(env, wid)
                screen = Screen(env)
                band = (x, y, w, 120)  # the top bar, where the logo is
                shown = (screen.share(band, near(LOGO_GROUND, 12), step=1) * w * 120 > 300 and
                         screen.share(band, near(LOGO_DOT, 12), step=1) * w * 120 > 5)
                return wid if shown else None
            state["window"] = wait_for("the launcher with the logo on the screen", launcher, timeout=120, step=0.5)
            # The launcher shows after a failed start-up too, saying so: the page's first native call
            # must have been answered (the bootstrap from the fresh home's store) and nothing failed.
            expect(' frontend.backend.reachable {"reason":"bootstrap-refresh"' in log(),
                   "the page's start-up did not load the bootstrap")
            expect(" frontend.app.init.failed" not in log(), re.findall(r" frontend\.app\.init\.failed.*", log()))
        t.check("the unpacked quillbox starts with a fresh home, the build tree out of reach, and shows its "
                "first screen", first_screen)

        def wm_class():
            instance, klass = window_class(env, state["window"])
            expect(state["entry"].get("StartupWMClass") == klass,
                   f"StartupWMClass={state['entry'].get('StartupWMClass')}, the window's class is {klass} ({instance})")
        t.check("its window's class is the desktop entry's StartupWMClass", wm_class)

        def tools():
            expect(f' lockdown_tool.folder path="{helpers}"' in log(),
                   f"the debug log names no tool folder {helpers}: {re.findall(r' lockdown_tool.*', log())}")
            tool_log = os.path.join(data, "windows-standin", "tool-log.txt")

            def ran():
                try:
                    with open(tool_log, encoding="utf-8") as f:
                        return "reg query " in f.read()
                except FileNotFoundError:
                    return False
            wait_for("the virtual-machine check's runs of reg in the tool log", ran, timeout=60)
        t.check("it runs its lockdown tools from the unpacked helper folder", tools)

        def ends_and_reached_nothing():
            pid = window_pid(env, state["window"])
            expect(pid, "no process id on the window")
            os.kill(pid, signal.SIGTERM)
            state["quillbox"].wait(60)
            expect(" run_event.exit" in log(), "no run_event.exit in the debug log")
            hits = reached(state["trace"], trees, f'execve("{helpers}/reg", ')
            expect(not hits, f"{len(hits)} calls named the source or build tree, the first: {hits[:5]}")
        t.check("it ends on SIGTERM, and opened or ran nothing under the source or build tree",
                ends_and_reached_nothing)

        def publishes():
            service_log = os.path.join(tmp, "service.log")
            origin = start_standin(args.standin, env, service_log)
            trace = os.path.join(tmp, "quillpost.strace")
            request = json.dumps({"api_origin": origin, "session": SESSION})
            r = subprocess.run(hidden_run([os.path.join(state["root"], "usr/bin/quillpost")], trees, network=True,
                                          trace=trace),
                               env=fresh, cwd=tmp, input=request, capture_output=True, text=True, timeout=120)
            expect(r.returncode == 0 and r.stderr == "", f"status {r.returncode}, standard error {r.stderr!r}")
            expect(re.fullmatch(r'\{"accepted_history_count":\d+,"latest_history_t":\d+,"needs_checkpoint":(true|false),'
                                r'"used_checkpoint":(true|false)\}\n', r.stdout), f"standard output {r.stdout!r}")
            sessions = received(service_log, "live_sessions")
            expect(len(sessions) == 1 and json.loads(sessions[0]["body"])["assignment_id"] == SESSION["assignment_id"],
                   f"the service received {sessions}")
            hits = reached(trace, trees, f'execve("{state["root"]}/usr/bin/quillpost", ')
            expect(not hits, f"{len(hits)} calls named the source or build tree, the first: {hits[:5]}")
        t.check("the unpacked quillpost publishes one session to the stand-in teacher service, the build tree "
                "out of reach", publishes)

    rc = run_window_test(__file__, "the package test",
                         ["build", "source", "standin", "readme", "package", "version", "app-id", "product-name"],
                         checks)
    return SKIPPED if rc == 0 and state.get("skipped") else rc


if __name__ == "__main__":
    sys.exit(main())
