#!/usr/bin/env python3
"""The Debian package as a student's computer gets it, made from this build tree by the same install
rules and CPack configuration that scripts/package uses (the programs this tree built, no build of
their own).

It checks the package with Debian's own tools (lintian: no error, and no warning the README does not
explain; desktop-file-validate; appstreamcli; hardening-check on every program), what it holds and
depends on, that `cmake --install --strip` puts the same files, byte for byte, under another prefix,
and that its copyright file covers every file of others that the programs are built from. It builds
the package's programs again for another teacher service (a second build tree beside this one, whose
compiles the compiler cache has from this tree's: only the origin's file differs) and installs either
package over the other with apt, into a scratch root. Then it runs the programs unpacked into a
scratch root: quillbox under Xvfb with a fresh home until its first screen shows, and quillpost
publishing one session to the stand-in teacher service.

The build tree must be out of reach of the unpacked programs. Each runs in a mount namespace of its
own in which the source and build folders are covered by empty file systems (so whatever they would
find there is gone), under strace, whose record of every file and process call must name no path
under either folder (so nothing even looks there, a fallback that fails quietly included). quillbox
also runs in a network namespace of its own: it is built for the real teacher service, which a test
must not reach. Where the system refuses the namespaces, those runs are skipped (exit status 77).

Usage: package_test.py --build DIR --source DIR --standin PATH --readme README.md --package NAME
                       --version VERSION --app-id ID --product-name NAME --origin ORIGIN
                       --real-origin ORIGIN --frontend-inputs FILE
"""
import filecmp
import glob
import gzip
import json
import os
import re
import signal
import stat
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "app"))
from window_test_frame import (  # noqa: E402
    Screen, expect, find_window, home_folders, manual_section, markdown_section, near, run, run_window_test, spawn,
    start_standin, received, wait_for, window_origin, window_pid, window_size)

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
    "share/man/man1/quillbox.1.gz",
    "share/man/man1/quillpost.1.gz",
    "share/doc/{p}/copyright",
    "share/doc/{p}/changelog.gz",
]
# The icon's PNG sizes the package holds, as the README's Install section names them: those of the
# hicolor theme's fixed-size folders a desktop looks in, from menus (16) to software centres (512).
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
# What hardening-check must find in every program (all it checks but control-flow protection, which
# Debian 12's dpkg-buildflags does not ask for); its own rules decide "yes" or "no".
HARDENING = ("Position Independent Executable", "Stack protected", "Fortify Source functions",
             "Read-only relocations", "Immediate binding")
# Packages whose headers the programs include but that hold no library code: the kernel's system-call
# interface and the X protocol's constants. Every other package of headers only is compiled in.
INTERFACE_HEADERS = {"linux-libc-dev", "x11proto-dev"}
# Another teacher service for the second build, when this tree is built for the real one.
OTHER_ORIGIN = "http://127.0.0.1:8787"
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


def elf_files(root):
    """The ELF files under root (no links), relative to it."""
    found = []
    for rel in sorted(files_under(root)):
        path = os.path.join(root, rel)
        if not os.path.islink(path):
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    found.append(rel)
    return found


def png_size(path):
    """The width and height a PNG's header gives."""
    with open(path, "rb") as f:
        head = f.read(24)
    expect(head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", f"{path} is no PNG")
    return struct.unpack(">II", head[16:24])


def same_files(a, b):
    """The files under a and b differ in nothing: names, kinds, modes and bytes. Returns what differs."""
    names = files_under(a) | files_under(b)
    differ = []
    for rel in sorted(names):
        pa, pb = os.path.join(a, rel), os.path.join(b, rel)
        if not os.path.lexists(pa) or not os.path.lexists(pb):
            differ.append(f"{rel}: only under {a if os.path.lexists(pa) else b}")
        elif os.path.islink(pa) or os.path.islink(pb):
            if not (os.path.islink(pa) and os.path.islink(pb) and os.readlink(pa) == os.readlink(pb)):
                differ.append(f"{rel}: links differ")
        elif stat.S_IMODE(os.stat(pa).st_mode) != stat.S_IMODE(os.stat(pb).st_mode):
            differ.append(f"{rel}: modes {oct(os.stat(pa).st_mode)} and {oct(os.stat(pb).st_mode)}")
        elif not filecmp.cmp(pa, pb, shallow=False):
            differ.append(f"{rel}: bytes differ")
    return differ


def copyright_paragraphs(path):
    """The paragraphs of a machine-readable copyright file, each a dict of its fields (a field's
    continuation lines joined to it by newlines)."""
    paragraphs = []
    with open(path, encoding="utf-8") as f:
        for block in re.split(r"\n[ \t]*\n", f.read()):
            fields, name = {}, None
            for line in block.splitlines():
                if line[:1] in (" ", "\t") and name:
                    fields[name] += "\n" + line.strip()
                elif ":" in line:
                    name, value = line.split(":", 1)
                    fields[name] = value.strip()
            if fields:
                paragraphs.append(fields)
    return paragraphs


def files_pattern(pattern):
    """A copyright file's Files pattern as a regular expression: * is any text, / too; ? one character."""
    return re.compile("".join(".*" if c == "*" else "." if c == "?" else re.escape(c) for c in pattern) + r"\Z")


def uncovered(paths, paragraphs):
    """The paths that no Files paragraph names but the catch-all one ("*", this program's own files)."""
    patterns = [files_pattern(p) for para in paragraphs for p in para.get("Files", "").split() if p != "*"]
    return [path for path in paths if not any(p.match(path) for p in patterns)]


def licences_without_text(paragraphs):
    """The licence names of Files paragraphs whose text is nowhere: not in the paragraph, not in a
    paragraph of its own, not among Debian's common licences."""
    texts = {p["License"].split("\n", 1)[0] for p in paragraphs if "\n" in p.get("License", "")}
    missing = set()
    for para in paragraphs:
        if "Files" in para:
            for name in re.split(r"\s+(?:and|or)\s+", para["License"].split("\n", 1)[0]):
                if name not in texts and not os.path.exists(f"/usr/share/common-licenses/{name}"):
                    missing.add(name)
    return missing


def compiled_in_headers(build, programs, env):
    """The headers of other packages compiled whole into the programs: those the programs' objects
    include (the build's record of each compile) from a Debian package that holds no library to link
    (no .so, no .a), bar the interface headers. Returns {package: [headers]} and the headers no
    package owns."""
    inputs = run(["ninja", "-C", build, "-t", "inputs"] + programs, env, timeout=60)
    expect(inputs.returncode == 0, f"ninja -t inputs: {inputs.stderr}")
    objects = [i for i in inputs.stdout.split() if i.endswith(".o")]
    expect(objects, f"no objects found for {programs}")
    deps = run(["ninja", "-C", build, "-t", "deps"] + objects, env, timeout=60).stdout
    headers = sorted({os.path.normpath(line.strip()) for line in deps.splitlines()
                      if line.startswith("    /")})
    owned = run(["dpkg", "-S"] + headers, env, timeout=120)
    by_package, found = {}, set()
    for line in owned.stdout.splitlines():
        owners, _, path = line.partition(": ")
        if path in headers and not owners.startswith("diversion"):
            found.add(path)
            for owner in owners.split(", "):
                by_package.setdefault(owner.split(":")[0], []).append(path)
    header_only = {}
    for package, paths in by_package.items():
        listed = run(["dpkg", "-L", package], env, timeout=60).stdout.split()
        if package not in INTERFACE_HEADERS and not any(f.endswith((".so", ".a")) for f in listed):
            header_only[package] = paths
    return header_only, [h for h in headers if h not in found]


def cache_entries(build):
    """The entries of a build tree's CMake cache: name to (type, value)."""
    entries = {}
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"([A-Za-z_][A-Za-z0-9_-]*):([A-Z]+)=(.*)$", line.rstrip("\n"))
            if m:
                entries[m.group(1)] = (m.group(2), m.group(3))
    return entries


def configure_for_origin(build, source, other, origin):
    """The command that configures a build tree for another teacher service with this tree's compiler,
    flags and options (so its compiles are this tree's, found in the compiler cache), without the
    tests and benchmarks the package does not hold."""
    entries = cache_entries(build)
    left_out = {"PW_BUILD_TESTS", "PW_BUILD_BENCHMARKS", "PW_SERVICE_ORIGIN"}
    copied = [name for name, (kind, _) in entries.items()
              if name not in left_out and (
                  (kind in ("BOOL", "STRING") and (name.startswith("PW_") or name == "CMAKE_BUILD_TYPE"
                                                    or re.match(r"CMAKE_(C|CXX)_FLAGS|CMAKE_EXE_LINKER_FLAGS", name)))
                  or name in ("CMAKE_C_COMPILER", "CMAKE_CXX_COMPILER"))]
    return (["cmake", "-S", source, "-B", other, "-G", entries["CMAKE_GENERATOR"][1]] +
            [f"-D{name}:{entries[name][0]}={entries[name][1]}" for name in sorted(copied)] +
            ["-DPW_BUILD_TESTS:BOOL=OFF", "-DPW_BUILD_BENCHMARKS:BOOL=OFF", f"-DPW_SERVICE_ORIGIN:STRING={origin}"])


def scratch_apt_root(root, deb, env):
    """A scratch root for apt and dpkg, its own configuration (nothing of the machine's is read) and a
    status that holds, as installed, the packages the package depends on, at their versions here."""
    for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers", "var/lib/apt/lists/partial",
                   "var/cache/apt/archives/partial", "var/log/apt", "etc/apt/apt.conf.d", "etc/apt/preferences.d",
                   "etc/apt/sources.list.d"):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    depends = run(["dpkg-deb", "-f", deb, "Depends"], env).stdout
    names = sorted(set(re.findall(r"([a-z0-9][a-z0-9+.-]+)(?:\s*\([^)]*\))?", depends)))
    fields = ["Package", "Version", "Architecture", "Multi-Arch", "Maintainer", "binary:Summary", "db:Status-Status"]
    query = run(["dpkg-query", "-W", "-f", "\t".join(f"${{{f}}}" for f in fields) + "\n"] + names, env, timeout=60)
    stanzas = []
    for line in query.stdout.splitlines():
        package, version, arch, multi_arch, maintainer, summary, status = line.split("\t")
        if status != "installed":
            continue
        stanzas.append(f"Package: {package}\nStatus: install ok installed\nVersion: {version}\nArchitecture: {arch}\n"
                       + (f"Multi-Arch: {multi_arch}\n" if multi_arch else "")
                       + f"Maintainer: {maintainer}\nDescription: {summary}\n")
        # Each has a list of its files, empty here.
        list_name = f"{package}:{arch}.list" if multi_arch == "same" else f"{package}.list"
        open(os.path.join(root, "var/lib/dpkg/info", list_name), "w").close()
    with open(os.path.join(root, "var/lib/dpkg/status"), "w", encoding="utf-8") as f:
        f.write("\n".join(stanzas))
    config = os.path.join(root, "apt.conf")
    with open(config, "w", encoding="utf-8") as f:
        f.write(f'Dir "{root}/";\nDir::State::status "{root}/var/lib/dpkg/status";\n'
                f'DPkg::Options {{ "--root={root}"; }};\n')
    return dict(env, APT_CONFIG=config, LC_ALL="C.UTF-8")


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
            # The release's version for the real service; for another, one of its own after a "+".
            version = state["version"] = run(["dpkg-deb", "-f", debs[0], "Version"], env).stdout.strip()
            if args.origin == args.real_origin:
                expect(version == args.version, f"version {version} for the real service {args.origin}")
            else:
                expect(version.startswith(args.version + "+"), f"version {version} for the service {args.origin}")
            expect(os.path.basename(debs[0]) == f"{args.package}_{version}_{arch}.deb", f"named {debs[0]}")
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

        def icons():
            folder = os.path.join(state["root"], "usr/share/icons/hicolor")
            pngs = {os.path.relpath(p, folder) for p in glob.glob(os.path.join(folder, "*/apps/*.png"))}
            wanted = {f"{n}x{n}/apps/{args.app_id}.png" for n in ICON_SIZES}
            expect(pngs == wanted, f"missing {sorted(wanted - pngs)}, not asked for {sorted(pngs - wanted)}")
            for n in ICON_SIZES:
                size = png_size(os.path.join(folder, f"{n}x{n}/apps/{args.app_id}.png"))
                expect(size == (n, n), f"the {n}x{n} icon is {size[0]}x{size[1]}")
        t.check(f"it holds the icon as a PNG of each size {ICON_SIZES}, each drawn at its folder's size", icons)

        def hardened():
            programs = state["elf"] = elf_files(os.path.join(state["root"], "usr"))
            expect(len(programs) >= 4, f"the package's ELF files: {programs}")
            for program in programs:
                r = run(["hardening-check", "--nocfprotection", os.path.join(state["root"], "usr", program)], env,
                        timeout=120)
                found = dict(re.findall(r"^ ([A-Z][^:]+): (.*)$", r.stdout, re.M))
                lacking = [f"{name}: {found.get(name)}" for name in HARDENING
                           if not (found.get(name, "").startswith("yes") or
                                   found.get(name) == "unknown, no protectable libc functions used")]
                expect(r.returncode == 0 and not lacking, f"{program}: {lacking or r.stdout + r.stderr}")
        t.check("hardening-check finds PIE, the stack protector, fortified functions, relro and immediate "
                "binding in every program", hardened)

        def depends():
            fields = run(["dpkg-deb", "-f", state["deb"], "Package", "Version", "Depends"], env).stdout
            expect(f"Package: {args.package}\n" in fields and f"Version: {state['version']}\n" in fields, fields)
            depends = [d.strip() for d in re.search(r"^Depends: (.*)$", fields, re.M).group(1).split(",")]
            missing = [d for d in RUN_TIME_DEPENDS if not any(x == d or x.startswith(d + " ") for x in depends)]
            expect(not missing, f"Depends {depends} lacks {missing}")
        t.check("it depends on the libraries the programs link and what they use at run time", depends)

        def install_prefix():
            prefix = os.path.join(tmp, "prefix")
            r = run(["cmake", "--install", args.build, "--prefix", prefix, "--strip"], env, timeout=120)
            expect(r.returncode == 0, f"cmake --install: {r.stderr[-2000:]}")
            differ = same_files(prefix, os.path.join(state["root"], "usr"))
            expect(not differ, f"the installed and the packaged files differ: {differ}")
        t.check("cmake --install --strip puts the same files, byte for byte, under another prefix", install_prefix)

        def copyright_covers():
            paragraphs = copyright_paragraphs(os.path.join(state["root"], "usr/share/doc", args.package, "copyright"))
            with open(args.frontend_inputs, encoding="utf-8") as f:
                bundled = [f"ui/web/{i}" for i in json.load(f) if i.startswith("node_modules/")]
            expect(bundled, "the page bundles no package")
            headers, unowned = compiled_in_headers(args.build, state["elf"], env)
            expect(not unowned, f"headers no package owns: {unowned[:10]}")
            expect("libasio-dev" in headers, f"the headers compiled in, by package: {sorted(headers)}")
            missing = uncovered(bundled + [h for paths in headers.values() for h in paths], paragraphs)
            expect(not missing, f"no Files paragraph names {len(missing)} files, among them {missing[:10]}")
            no_text = licences_without_text(paragraphs)
            expect(not no_text, f"licences without their text: {sorted(no_text)}")
        t.check("the copyright file names every file of others the programs are built from: the page's npm "
                "packages and the headers compiled in", copyright_covers)

        def other_origin():
            # This tree's build for another teacher service: the real one, or another when this is.
            origin = OTHER_ORIGIN if args.origin == args.real_origin else args.real_origin
            build = os.path.realpath(args.build)
            other = os.path.join(os.path.dirname(build), os.path.basename(build) + "-other-origin")
            # The user's own environment: the compiler cache is found from the home folder.
            for step, timeout in ((configure_for_origin(build, os.path.realpath(args.source), other, origin), 300),
                                  (["cmake", "--build", other], 1200)):
                r = subprocess.run(step, capture_output=True, text=True, timeout=timeout)
                expect(r.returncode == 0, f"{' '.join(step[:3])}: {r.stdout[-3000:]}{r.stderr[-3000:]}")
            out = os.path.join(tmp, "other-cpack")
            r = run(["cpack", "-G", "DEB", "--config", os.path.join(other, "CPackConfig.cmake"), "-B", out], env,
                    timeout=240)
            expect(r.returncode == 0, f"cpack: {r.stdout[-2000:]}{r.stderr[-2000:]}")
            debs = glob.glob(os.path.join(out, "*.deb"))
            expect(len(debs) == 1, f"cpack made {debs}")
            state["other_deb"], state["other_root"] = debs[0], os.path.join(tmp, "other-root")
            r = run(["dpkg-deb", "-x", debs[0], state["other_root"]], env, timeout=60)
            expect(r.returncode == 0, f"dpkg-deb -x: {r.stderr}")
            for deb, service in ((state["deb"], args.origin), (debs[0], origin)):
                fields = run(["dpkg-deb", "-f", deb, "Version", "Description"], env).stdout
                expect(re.search(rf"\b{re.escape(service)}\s*$", fields, re.M), f"{deb} does not name {service}: {fields}")
            versions = [run(["dpkg-deb", "-f", deb, "Version"], env).stdout.strip() for deb in (state["deb"], debs[0])]
            expect(run(["dpkg", "--compare-versions", versions[0], "ne", versions[1]], env).returncode == 0,
                   f"both builds have the version {versions[0]}")
            expect(not filecmp.cmp(os.path.join(state["root"], "usr/bin/quillbox"),
                                   os.path.join(state["other_root"], "usr/bin/quillbox"), shallow=False),
                   "the two builds' quillbox are the same")
        t.check("a build for another teacher service has a version of its own and names its service", other_origin)

        def apt_replaces():
            if os.geteuid() != 0:
                print("skip the installs with apt: they need root (dpkg sets the files' owners)")
                state["skipped"] = True
                return
            root = os.path.join(tmp, "apt-root")
            apt_env = scratch_apt_root(root, state["deb"], env)
            extracted = {state["deb"]: state["root"], state["other_deb"]: state["other_root"]}
            for deb in (state["deb"], state["other_deb"], state["deb"]):
                # As the README says it, `apt install ./file.deb`, answering yes to its question (a
                # downgrade is asked for).
                r = subprocess.run(["apt", "install", deb], env=apt_env, input="y\n", capture_output=True,
                                   text=True, timeout=300)
                expect(r.returncode == 0, f"apt install {os.path.basename(deb)}: {r.stdout[-2000:]}{r.stderr[-2000:]}")
                version = run(["dpkg-query", f"--admindir={root}/var/lib/dpkg", "-W", "-f", "${Version}", args.package],
                              env).stdout
                expect(version == run(["dpkg-deb", "-f", deb, "Version"], env).stdout.strip(),
                       f"after apt install {os.path.basename(deb)} the installed version is {version}: {r.stdout[-1500:]}")
                differ = [p for p in ("bin/quillbox", "bin/quillpost")
                          if not filecmp.cmp(os.path.join(root, "usr", p), os.path.join(extracted[deb], "usr", p),
                                             shallow=False)]
                expect(not differ, f"after apt install {os.path.basename(deb)}, {differ} are the other build's")
            state["apt"] = (root, apt_env)
        t.check("apt install ./file.deb replaces either build with the other, in a scratch root", apt_replaces)

        def removal():
            if "apt" not in state:
                return
            root, apt_env = state["apt"]
            r = subprocess.run(["apt", "remove", "-y", args.package], env=apt_env, capture_output=True, text=True,
                               timeout=300)
            expect(r.returncode == 0, f"apt remove: {r.stdout[-2000:]}{r.stderr[-2000:]}")
            left = [p for p in files_under(os.path.join(root, "usr"))]
            expect(not left, f"left after removal: {left[:10]}")
            purge = subprocess.run(["apt", "purge", "-y", args.package], env=apt_env, capture_output=True, text=True,
                                   timeout=300)
            said = re.findall(r"^E: (.*)$", purge.stderr, re.M)
            expect(purge.returncode != 0 and said, f"apt purge after removal: {purge.returncode} {purge.stdout}{purge.stderr}")
            install = markdown_section(args.readme, "## Install")
            expect(all(line in install for line in said), f"the README's Install section does not say what apt purge "
                   f"says after a removal: {said}")
        t.check("apt remove leaves nothing of the package, and apt purge then says what the README says",
                removal)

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
            expect(head.startswith(f"{args.package} ({state['version']}) "), head)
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

        def data_folders_named():
            made = home_folders(fresh)
            expect(any(f.startswith("~/.local/share/") for f in made), f"the fresh home holds {made}")
            readme = markdown_section(args.readme, "## Data locations on Linux")
            manual = manual_section(os.path.join(state["root"], "usr/share/man/man1/quillbox.1.gz"), "FILES", env)
            unnamed = [(f, where) for f in made for where, text in (("README", readme), ("quillbox(1)", manual))
                       if f not in text]
            expect(not unnamed, f"folders the programs made in a fresh home that are not named: {unnamed}")
        t.check("every folder the programs made in the fresh home is named in the README's data locations and "
                "in quillbox(1)", data_folders_named)

    rc = run_window_test(__file__, "the package test",
                         ["build", "source", "standin", "readme", "package", "version", "app-id", "product-name",
                          "origin", "real-origin", "frontend-inputs"],
                         checks)
    return SKIPPED if rc == 0 and state.get("skipped") else rc


if __name__ == "__main__":
    sys.exit(main())
