#!/usr/bin/env python3
"""Checks that dependencies between the source folders point one way.

The table below is the one statement of which folder may include which; the README shows it
(`--table` prints that copy, and the check fails when the README's copy differs). Each source file's
`#include "<folder>/..."` lines must name its own folder or one its row allows. Only the GTK shell's
own files may include GTK or WebKit headers, and no folder uses another folder's `detail` namespace.
"""
import argparse
import pathlib
import re
import sys

# folder: the folders it may include besides itself
LAYERS = {
    "base": [],
    "json": ["base"],
    "url": ["base"],
    "records": ["base", "json"],
    "documents": ["base", "json", "records"],
    "service": ["base", "json", "records", "documents"],
    "workflow": ["base", "json", "records", "documents", "service", "platform/shell", "commands"],
    "browser": ["base", "json", "records", "url", "platform/shell", "commands", "workflow"],
    "platform/windows": ["base"],
    "platform/shell": ["base", "json"],
    "commands": ["base", "json", "records", "documents", "platform/shell"],
    "ui": ["base", "json", "platform/shell"],
    "lockdown": ["base", "json", "records", "documents", "platform/windows", "platform/shell", "workflow"],
    "app": ["base", "json", "records", "documents", "service", "workflow", "platform/windows", "platform/shell",
            "commands", "ui", "url", "browser", "lockdown"],
    "publisher": ["base", "json", "records", "documents", "service", "platform/windows", "platform/shell",
                  "commands"],
    "tests": ["base", "json", "url", "records", "documents", "service", "workflow", "browser", "platform/windows",
              "platform/shell", "commands", "ui", "lockdown", "app", "publisher"],
    "fuzz": ["base", "json", "url", "records", "documents", "publisher"],
}
# The GTK shell: the only files that may include GTK or WebKit headers (its parts are named
# "<part>_gtk.cpp" or "<part>_gtk.h", their shared declarations "gtk_<name>.h").
GTK_SHELL = re.compile(r"^platform/shell/(\w+_gtk\.(cpp|h)|gtk_\w+\.h)$")
# Test sources may also use the cross-folder fixtures.
TEST_ONLY_EXTRA = ["tests"]
# The C++ namespace of each folder, for the `detail` rule.
NAMESPACES = {"base": "pw", "json": "json", "url": "url", "browser": "browser", "records": "records", "documents": "documents",
              "service": "service", "workflow": "workflow", "platform/windows": "platform", "platform/shell": "shell", "ui": "ui",
              "commands": "commands", "lockdown": "lockdown", "app": "app", "publisher": "publisher",
              "tests": "testing", "fuzz": "fuzz"}

SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}
SKIPPED = {"build", "ui/web", "scripts", ".git", ".ci"}
INCLUDE = re.compile(r'^\s*#\s*include\s+([<"])([^>"]+)[>"]', re.M)
GTK_HEADER = re.compile(r"^(gtk|gdk|gio|glib|webkit2|libsoup|JavaScriptCore)[/.-]")
DETAIL = re.compile(r"\b(\w+)::detail::")
TABLE_BEGIN = "<!-- layering table: begin -->"
TABLE_END = "<!-- layering table: end -->"


def folder_of(rel: str) -> str | None:
    """The longest table folder that holds the file."""
    best = None
    for name in LAYERS:
        if rel.startswith(name + "/") and (best is None or len(name) > len(best)):
            best = name
    return best


def is_test_source(rel: str) -> bool:
    name = pathlib.PurePosixPath(rel).name
    return name.endswith(("_test.cpp", "_bench.cpp")) or name == "test_support.h" or rel.startswith("tests/")


def source_files(root: pathlib.Path):
    for path in sorted(root.rglob("*")):
        rel = path.relative_to(root).as_posix()
        # Build folders of every preset ("build", "build-sanitize", ...) hold generated code only.
        if rel.split("/")[0].startswith("build") or any(rel == s or rel.startswith(s + "/") for s in SKIPPED) \
                or "node_modules" in rel:
            continue
        if path.is_file() and path.suffix in SOURCE_SUFFIXES:
            yield rel, path


def problems_in(rel: str, text: str) -> list[str]:
    folder = folder_of(rel)
    if folder is None:
        return [f"{rel}: its folder is not in the layering table"]
    allowed = {folder, *LAYERS[folder]}
    if is_test_source(rel):
        allowed.update(TEST_ONLY_EXTRA)
    out = []
    for kind, target in INCLUDE.findall(text):
        if kind == "<":
            if GTK_HEADER.match(target) and not GTK_SHELL.match(rel):
                out.append(f"{rel}: includes <{target}>; only the GTK shell may")
            continue
        to = folder_of(target)
        if to is not None and to not in allowed:
            out.append(f'{rel}: includes "{target}"; {folder} may include only {", ".join(sorted(allowed))}')
    own = NAMESPACES[folder]
    for ns in DETAIL.findall(text):
        if ns != own:
            out.append(f"{rel}: uses {ns}::detail, another folder's internals")
    return out


def table() -> str:
    lines = ["| folder | may include |", "|---|---|"]
    for name, deps in LAYERS.items():
        lines.append(f"| `{name}` | {', '.join(f'`{d}`' for d in deps) or '(nothing of ours)'} |")
    lines.append("| `platform/shell/*_gtk.cpp`, `platform/shell/*_gtk.h`, `platform/shell/gtk_*.h` (the GTK shell) | as `platform/shell`, and the only "
                 "files with GTK or WebKit headers |")
    lines.append("| test sources (`*_test.cpp`, `*_bench.cpp`, `test_support.h`) | their folder's row, and `tests` |")
    return "\n".join(lines)


def readme_problems(root: pathlib.Path) -> list[str]:
    readme = (root / "README.md").read_text(encoding="utf-8")
    if TABLE_BEGIN not in readme or TABLE_END not in readme:
        return ["README.md: the layering table markers are missing"]
    shown = readme.split(TABLE_BEGIN, 1)[1].split(TABLE_END, 1)[0].strip()
    if shown != table():
        return ["README.md: the layering table differs from tests/layering/check_layering.py (print it with --table)"]
    return []


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", type=pathlib.Path, default=pathlib.Path(__file__).resolve().parents[2])
    parser.add_argument("--table", action="store_true", help="print the table for the README")
    args = parser.parse_args()
    if args.table:
        print(table())
        return 0
    problems = []
    count = 0
    for rel, path in source_files(args.root):
        count += 1
        problems += problems_in(rel, path.read_text(encoding="utf-8", errors="replace"))
    problems += readme_problems(args.root)
    for p in problems:
        print(p)
    if count == 0:
        print(f"no source files under {args.root}")
        return 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
