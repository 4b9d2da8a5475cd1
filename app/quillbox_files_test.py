#!/usr/bin/env python3
"""What quillbox leaves on disk for other accounts to see, and what it does with odd entries at its
records' names, in the real window against the demo stand-in service.

The test runs with the common umask 022 and starts the program on data folders an earlier version
left open to group and others, with a FIFO and links to /dev/zero at records' names. Start-up must
tighten what it finds once (one debug-log line), set the odd entries aside and still let the student
join. After a full use (join, open, type, save, publish, the resources panel and a reference PDF
written out, a Word export through the save dialog) and the program's end, nothing under its
folders (application data, the signing key's folder, the web engine's storage and cache) may be
readable or writable by group or others, and every folder it made in the home (its own, and those of
the libraries it runs: the spell checker's, Mesa's shader cache, GTK's file chooser's) must be named
in the README's data locations and in quillbox(1), so that an administrator knows what stays.

Usage: quillbox_files_test.py --quillbox <automation build> --standin <teacher-service-standin>
                              --pwe-dump <pwe-dump> --readme README.md --manual quillbox.1.in
"""
import glob
import json
import os
import stat
import sys

from window_test_frame import (
    ESSAY, HOOKS_SCRIPT, JOIN_CODE, Page, READING, STUDENT, debug_log, expect, find_window, gone, home_folders,
    manual_section, markdown_section, open_page, received, run, run_window_test, start_service, stored_local_storage,
    stored_markdown, wait_for, window_pid)

ENGINE_ID = "app.penwright.edu.student"
TYPED = "Rain keeps its own time on the roof."


def program_places(env):
    """Every folder the program keeps the student's data in."""
    return [env["PENWRIGHT_EDU_APP_DIR"], os.path.join(env["XDG_CONFIG_HOME"], "penwright"),
            os.path.join(env["XDG_DATA_HOME"], ENGINE_ID), os.path.join(env["XDG_CACHE_HOME"], ENGINE_ID)]


def open_to_others(env):
    """Each path under the program's places (the places too) with a group or other bit, and its mode."""
    found = []
    for place in program_places(env):
        if not os.path.lexists(place):
            continue
        paths = [place]
        for root, dirs, files in os.walk(place):
            paths += [os.path.join(root, n) for n in dirs + files]
        for p in paths:
            st = os.lstat(p)
            if not stat.S_ISLNK(st.st_mode) and st.st_mode & 0o077:
                found.append(f"{p} {oct(st.st_mode & 0o7777)}")
    return found


def plant_earlier_state(env):
    """Folders and files as an earlier version left them under umask 022, and odd entries at the
    names of records: a FIFO (which would hold a reader for ever) and links to /dev/zero (endless)."""
    app = env["PENWRIGHT_EDU_APP_DIR"]
    assignments, classrooms = os.path.join(app, "student", "assignments"), os.path.join(app, "student", "classrooms")
    webview = os.path.join(env["XDG_DATA_HOME"], ENGINE_ID, "webview")
    for folder in (assignments, classrooms, os.path.join(app, "logs"), webview,
                   os.path.join(env["XDG_CACHE_HOME"], ENGINE_ID)):
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(app, "logs", "student-debug.log"), "w", encoding="utf-8") as f:
        f.write("2026-01-01T08:00:00+00:00 earlier.line from an earlier version\n")
    with open(os.path.join(webview, "earlier-file"), "w", encoding="utf-8") as f:
        f.write("left by an earlier version")
    os.mkfifo(os.path.join(assignments, "odd.pwa"))
    os.symlink("/dev/zero", os.path.join(assignments, "zero.pwa"))
    os.symlink("/dev/zero", os.path.join(classrooms, "zero.json"))
    expect(open_to_others(env), "the planted state is private already: the test would prove nothing")


ODD = {("assignments", "odd.pwa"): stat.S_ISFIFO, ("assignments", "zero.pwa"): stat.S_ISLNK,
       ("classrooms", "zero.json"): stat.S_ISLNK}


def check_start(t, page, env):
    def started():
        # The FIFO would have held the start-up for ever; the links would have been read until the
        # memory ran out.
        page.wait_ready()
        wait_for("the empty class list", lambda: page.js(
            "return document.getElementById('classroom-list').textContent") == "You have not joined any classes yet.",
            timeout=30)
    t.check("start-up goes on past a FIFO and links to /dev/zero at records' names", started)

    def tightened():
        lines = [l for l in debug_log(env).splitlines() if " files.access_tightened " in l]
        expect(len(lines) == 1, f"tightening lines {lines}")
        expect(" failed=0 " in lines[0], lines[0])
        # What was planted is private now, before anything else was written.
        for p in (env["PENWRIGHT_EDU_APP_DIR"], os.path.join(env["PENWRIGHT_EDU_APP_DIR"], "logs", "student-debug.log"),
                  os.path.join(env["XDG_DATA_HOME"], ENGINE_ID, "webview", "earlier-file")):
            expect(os.stat(p).st_mode & 0o077 == 0, f"{p} {oct(os.stat(p).st_mode)}")
    t.check("what an earlier version left open is tightened once at start, with one log line", tightened)

    def set_aside():
        student = os.path.join(env["PENWRIGHT_EDU_APP_DIR"], "student")
        for (folder, name), kind in ODD.items():
            expect(not os.path.lexists(os.path.join(student, folder, name)), f"{name} still among the records")
            aside = os.path.join(student, folder, "damaged", name)
            expect(os.path.lexists(aside) and kind(os.lstat(aside).st_mode), f"{aside} missing or changed kind")
            if kind is stat.S_ISLNK:
                expect(os.readlink(aside) == "/dev/zero", f"{aside} points at {os.readlink(aside)}")
            lines = [l for l in debug_log(env).splitlines()
                     if " store.damaged_file_set_aside " in l and f"/{name}\"" in l and 'reason="not a regular file"' in l]
            expect(len(lines) == 1, f"lines for {name}: {lines}")
    t.check("the FIFO and the links are set aside as they are, once each", set_aside)


def full_use(t, page, env, tmp, pwe_dump, log_path):
    def join():
        page.wd.post(f"element/{page.element_id('#join-code')}/value", {"text": JOIN_CODE})
        page.wd.post(f"element/{page.element_id('#student-name')}/value", {"text": STUDENT})
        page.click("#join-button")
        wait_for("the class card", lambda: page.js(
            "return [...document.querySelectorAll('.selection-card-button .selection-title')].map(e => e.textContent)")
            == ["Demo English 10"], timeout=30)
        page.click(".selection-card-button")
        wait_for("the assignment rows", lambda: page.js(
            f"return !!document.querySelector(\"[data-assignment-id='{ESSAY}']\")"), timeout=30)
    t.check("joining works with the odd entries set aside", join)

    def write_save_publish():
        page.click(f"[data-assignment-id='{ESSAY}']")
        wait_for("the workspace open for writing", lambda: page.js(
            "const s = window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state;"
            "return !!document.querySelector('#editor .ProseMirror') && s.scheduleOpen && s.inputAllowed"), timeout=30)
        before = page.markdown()
        page.cursor_at_end()
        page.keys(" " + TYPED)
        wait_for("the typed text in the editor", lambda: page.markdown() == before + " " + TYPED, timeout=30)
        wait_for("the saved document", lambda: stored_markdown(env, pwe_dump) == before + " " + TYPED, timeout=30)
        wait_for("the published session", lambda: any(
            json.loads(r["body"]).get("current_text") == before + " " + TYPED for r in received(log_path, "live_sessions")),
            timeout=30)
        expect(glob.glob(os.path.join(env["PENWRIGHT_EDU_APP_DIR"], "live-sessions", "*.json")), "no live-session file")
    t.check("typing is saved to the document and published", write_save_publish)

    def export():
        target = os.path.join(tmp, "exported.docx")
        page.js("document.querySelector(\"button[data-command='export-menu']\").click();")
        wait_for("the save dialog", lambda: run(["xdotool", "search", "--name", "^Export document$"], env).stdout.strip(),
                 timeout=20)
        wid = run(["xdotool", "search", "--name", "^Export document$"], env).stdout.split()[0]
        run(["xdotool", "windowactivate", "--sync", wid], env)
        run(["xdotool", "key", "ctrl+a"], env)
        run(["xdotool", "type", "--delay", "5", target], env)
        run(["xdotool", "key", "Return"], env)
        wait_for("the exported file", lambda: os.path.exists(target), timeout=20)
        # The student's essay, even where the student chose to put it, is the student's alone.
        expect(os.stat(target).st_mode & 0o777 == 0o600, oct(os.stat(target).st_mode))
    t.check("a Word export through the save dialog is written for the student alone", export)

    def resources():
        page.click("#close-assignment-button")
        wait_for("the launcher again", lambda: page.js("return document.body.dataset.appView") == "assignments", 30)
        page.click(f"[data-assignment-id='{READING}']")
        wait_for("the reading assignment", lambda: page.js(
            "return document.getElementById('assignment-title').textContent") == "Reading response", timeout=30)
        page.click("#toggle-browser-button")
        wait_for("the resources panel", lambda: page.js(
            "return document.body.dataset.appView") == "workspace-browser", timeout=30)
        tabs = page.js("return [...document.querySelectorAll('#browser-reference-strip button')].map(b => b.textContent)")
        pdf_tab = "PDF \u00b7 Reading: rivers and rain"
        expect(pdf_tab in tabs, f"{tabs}")
        page.click(f"#browser-reference-strip button:nth-child({tabs.index(pdf_tab) + 1})")
        wait_for("the drawn PDF", lambda: page.js(
            "return document.querySelector('#browser-content .browser-reference-pdf')?.dataset.pdfState") == "ready", 30)
        # The reference PDF written out as a file, as the native command does.
        r = page.wd.async_script(
            "const done = arguments[0]; const a = window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.assignment;"
            "const d = a.reference_documents[0];"
            "window.__pw_ipc.invoke('materialize_reference_pdf', {request: {assignment_id: a.id, document_id: d.id,"
            " data_url: d.data_url}}).then(v => done({ok: true, value: v}), e => done({ok: false, error: String(e)}));")
        expect(r["ok"], f"materialize_reference_pdf: {r}")
        path = r["value"]["path"] if isinstance(r["value"], dict) else r["value"]
        expect(os.stat(path).st_mode & 0o777 == 0o600, f"{path} {oct(os.stat(path).st_mode)}")
        page.click("#close-assignment-button")
        wait_for("the launcher again", lambda: page.js("return document.body.dataset.appView") == "assignments", 30)
    t.check("the resources panel draws the reference PDF, and the PDF written out is private", resources)


def check_private_after_use(t, env):
    def private():
        # The engine's storage held what the page kept (its drafts live there), so the walk saw it.
        expect(stored_local_storage(env), "the engine's local storage is empty")
        found = open_to_others(env)
        expect(not found, "open to group or others:\n  " + "\n  ".join(found))
    t.check("after the program ended, nothing under its folders is open to group or others", private)


def check_folders_named(t, env, before, readme, manual):
    def named():
        made = [f for f in home_folders(env) if f not in before]
        expect("~/.local/share/" + ENGINE_ID in made, f"the folders made: {made}")
        texts = {"README": markdown_section(readme, "## Data locations on Linux"),
                 "quillbox(1)": manual_section(manual, "FILES", env, {"PW_APP_ID": ENGINE_ID})}
        unnamed = [(f, where) for f in made for where, text in texts.items() if f not in text]
        expect(not unnamed, f"folders the program made in the home that are not named: {unnamed}")
    t.check("every folder the program made in the home is named in the README's data locations and in "
            "quillbox(1)", named)


def main():
    def checks(t, args, env, tmp):
        # The common umask: a program that trusts it makes every file readable by every account.
        os.umask(0o022)
        log_path = start_service(args, env, tmp)
        plant_earlier_state(env)
        # What the window manager and the test made there before the program started.
        before = set(home_folders(env)) - {"~/.local/share/" + ENGINE_ID, "~/.cache/" + ENGINE_ID}
        with open_page(Page(env), args.quillbox) as page:
            check_start(t, page, env)
            full_use(t, page, env, tmp, args.pwe_dump, log_path)
            page.check_no_problems(t)
            wid = find_window(env)
            pid = window_pid(env, wid) if wid else None
        if pid:
            wait_for("quillbox to end", lambda: gone(pid), timeout=20, step=0.05)
        check_private_after_use(t, env)
        check_folders_named(t, env, before, args.readme, args.manual)
    return run_window_test(__file__, "the files test", ["quillbox", "standin", "pwe-dump", "readme", "manual"], checks,
                           page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
