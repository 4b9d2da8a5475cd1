#!/usr/bin/env python3
"""When the web engine's process behind the window's page ends (as a fault of the engine or of its
software graphics driver ends it), in the real window against the demo stand-in service: the page
comes back within seconds with the assignment that was open and every word typed, says once what
happened, answers clicks and keys, and the debug log has the engine's reason; a lockdown holds
throughout; a page that keeps ending is given up with a message in the window instead of a loop, and
that window can be closed (its own button) even under the lockdown.

The process is found through the page's own process id (a web extension of the test build puts it
in the page) and ended with SIGKILL, 0.5 s after a marker word was typed, typed without a pause from
the start or after a pause that saved the text (then a toolbar command or a paste among the typing).
The WebDriver session ends with the page's process; the test then takes a new one on the same
program. The student goes on where they were: the caret, the keyboard and the view come back, and a
word typed on the real keyboard without a click lands at the caret; so too after a blank line (Enter
twice), on page 20 of a 30-page essay with blank lines, and through a second end of the page while
the first place is still being put back. The whole program is also ended
at once (SIGKILL of it and every process it started, as at a power cut) after a save and typing on,
and started again: every word comes back there too.

Usage: quillbox_crash_test.py --quillbox <automation build> --standin <teacher-service-standin>
                              --pwe-dump <pwe-dump> --web-extensions <folder of the test's web extension>
                              --part page|place|program
"""
import contextlib
import glob
import json
import os
import random
import signal
import sqlite3
import sys
import threading
import time

from window_test_frame import (
    CTRL, ENTER, ESSAY, HOOKS_SCRIPT, Page, READING, STUDENT, Screen, active_window, child_processes, debug_log, expect,
    find_window, fullscreen, gone, join_demo, log_lines, log_time, near, open_row, page_back, page_web_process, painted,
    run, run_window_test, settled, start_service, stored_markdown, wait_for, web_processes, window_origin, window_pid,
    window_size)

LOCKED = "demo-locked-exam"
NOTICE = "The page stopped unexpectedly and was reloaded."
HOOKS = "window.__PENWRIGHT_STUDENT_TEST_HOOKS__"
# The page's notice and the sheet that replaces a page given up: the same dark ink.
DARK = (32, 33, 36)
# What the window lets go of when a lockdown ends; none of it may happen while the page comes back.
LET_GO = ("window_lock.released", "lockdown=false", "modifiers_released lockdown_exit", "lockdown_violation.detected",
          "run_event.exit")
SAVED = "Encrypted autosave complete."
# The draft's tail as the page keeps it (the engine's IndexedDB, or its local storage where the page
# has none): whether its kept edits hold a word.
TAIL_HOLDS = """
const [word, done] = arguments;
if (Object.keys(localStorage).some((k) => k.startsWith('penwright-draft:') && k.endsWith(':edits')
    && (localStorage.getItem(k) || '').includes(word))) { done(true); return; }
const opening = indexedDB.open('penwright-drafts');
// Never the one to make the database: the page makes it with its store.
opening.onupgradeneeded = () => opening.transaction.abort();
opening.onerror = () => done(false);
opening.onsuccess = () => {
  const db = opening.result;
  if (!db.objectStoreNames.contains('tails')) { db.close(); done(false); return; }
  const keys = db.transaction('tails', 'readonly').objectStore('tails').getAllKeys();
  keys.onerror = () => { db.close(); done(false); };
  keys.onsuccess = () => {
    const edits = keys.result.filter((k) => String(k).endsWith(':edits'));
    const tx = db.transaction('tails', 'readonly');
    Promise.all(edits.map((k) => new Promise((resolve) => {
      const r = tx.objectStore('tails').get(k);
      r.onsuccess = () => resolve(String(r.result || '').includes(word));
      r.onerror = () => resolve(false);
    }))).then((found) => { db.close(); done(found.some(Boolean)); });
  };
};
"""

# Where the page keeps the draft's tail: whether a word is among the kept edits in the engine's
# IndexedDB, and whether any tail is in local storage (the page has IndexedDB: none must be).
TAIL_WHERE = """
const [word, done] = arguments;
const local = Object.keys(localStorage).some((k) => k.startsWith('penwright-draft:')
    && (k.endsWith(':edits') || k.endsWith(':base') || k.endsWith(':place')));
const opening = indexedDB.open('penwright-drafts');
opening.onupgradeneeded = () => opening.transaction.abort();
opening.onerror = () => done([false, local]);
opening.onsuccess = () => {
  const db = opening.result;
  if (!db.objectStoreNames.contains('tails')) { db.close(); done([false, local]); return; }
  const tx = db.transaction('tails', 'readonly');
  const all = tx.objectStore('tails').getAll();
  all.onerror = () => { db.close(); done([false, local]); };
  all.onsuccess = () => { db.close(); done([all.result.some((v) => String(v).includes(word)), local]); };
};
"""
# The place the page keeps beside the tail of an assignment's draft (the selection and the scroll), as it
# reads it back.
PLACE_KEPT = """
const [id, done] = arguments;
const opening = indexedDB.open('penwright-drafts');
opening.onupgradeneeded = () => opening.transaction.abort();
opening.onerror = () => done(null);
opening.onsuccess = () => {
  const db = opening.result;
  if (!db.objectStoreNames.contains('tails')) { db.close(); done(null); return; }
  const tx = db.transaction('tails', 'readonly');
  const store = tx.objectStore('tails');
  const keys = store.getAllKeys();
  keys.onsuccess = () => {
    const key = keys.result.find((k) => String(k).endsWith(':place') && String(k).includes(`:${id}:`));
    if (!key) { db.close(); done(null); return; }
    const r = store.get(key);
    r.onsuccess = () => { db.close(); done(JSON.parse(r.result)); };
    r.onerror = () => { db.close(); done(null); };
  };
};
"""
# The editor's selection and how far the page is scrolled (the editor's box grows with its pages).
WHERE = ("const v = window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.editorView;"
         " return [v.state.selection.anchor, v.state.selection.head, document.scrollingElement.scrollTop,"
         " document.activeElement === v.dom, document.hasFocus()]")
# The part of the editor's box the window shows.
SHOWN_EDITOR = ("const b = document.getElementById('editor').getBoundingClientRect();"
                " const top = Math.max(b.top, 0), bottom = Math.min(b.bottom, innerHeight);"
                " return [b.left, top, b.width, bottom - top]")


class Program:
    """quillbox under WebDriver with one assignment open for writing."""

    def __init__(self, quillbox, env, assignment, join=False):
        self.env, self.assignment = env, assignment
        # The debug log goes on from one run of the program to the next.
        self.ends_before = len(log_lines(env, "shell.page_process_ended"))
        self.first = Page(env)
        self.page = self.first
        self.page.open(quillbox, "hooks")
        self.page.wait_ready()
        if join:
            join_demo(self.page, STUDENT)
        open_row(self.page, assignment)
        self.wait_open(self.page)
        self.wid = wait_for("window main", lambda: find_window(env), timeout=30)
        self.pid = wait_for("the window's process", lambda: window_pid(env, self.wid), timeout=30)
        self.pages = [self.page]

    def wait_open(self, page):
        wait_for(f"{self.assignment} open for writing", lambda: page.js(
            f"const s = {HOOKS}.state; return !!s.assignment && s.assignment.id === arguments[0]"
            " && !!document.querySelector('#editor .ProseMirror') && s.scheduleOpen && s.inputAllowed",
            self.assignment), timeout=60)

    def page_process(self):
        """The page's own engine process, as the page names it."""
        return page_web_process(self.page, self.pid)

    def type_words(self, words, at_end=True):
        """Types the words without a pause (at the end of the text, or where the cursor is); returns
        the text typed."""
        if at_end:
            self.page.cursor_at_end()
        typed = ""
        for word in words:
            # A first word in an empty document has no blank before it.
            text = f" {word}" if typed or self.page.markdown() else word
            self.page.keys(text)
            typed += text
            time.sleep(0.1)
        return typed

    def type_marker(self, marker="MARKER"):
        """Types the marker word at the end, waits until the page has handed it to the engine's
        storage (its own signal: the page's edits since its last snapshot are kept a moment after
        the keys, far sooner than its draft, 2 s after the last key) and answers the text the editor
        then holds and when the marker was typed."""
        self.page.keys(f" {marker}")
        marked = time.monotonic()
        wait_for("the marker among the page's kept edits", lambda: self.page.wd.async_script(TAIL_HOLDS, marker),
                 timeout=30, step=0.05)
        return self.page.markdown(), marked

    def type_then_end_page(self, words):
        """Types the words without a pause and a marker word, then ends the page's process 0.5 s after
        the marker. Returns the text typed and the process ended."""
        typed = self.type_words(words) + " MARKER"
        _, marked = self.type_marker()
        pid = self.page_process()
        time.sleep(max(0.0, 0.5 - (time.monotonic() - marked)))
        os.kill(pid, signal.SIGKILL)
        return typed, pid

    def pause_until_saved(self, page=None):
        """The student stops typing until the footer says the text is saved: the snapshot, then the
        save of all of it reached the disk."""
        page = page or self.page
        wait_for("the save after the pause", lambda: page.js(
            f"const h = {HOOKS}; return document.getElementById('save-status').textContent === arguments[0]"
            " && !h.state.isDirty && !h.state.saveInFlight && h.state.persistedMarkdown === h.serializeMarkdown()",
            SAVED), timeout=60)

    def end_page_after(self, marked):
        """Ends the page's process 0.5 s after the marker was typed."""
        pid = self.page_process()
        time.sleep(max(0.0, 0.5 - (time.monotonic() - marked)))
        os.kill(pid, signal.SIGKILL)
        return pid

    def end_whole_program_after(self, marked):
        """Ends the program and every process it started at once, 0.5 s after the marker: all are
        stopped first, so that none sees another end and writes what it holds, as at a power cut."""
        def family(pid):
            kids = child_processes(pid)
            return [pid] + [k for kid in kids for k in family(kid)]
        time.sleep(max(0.0, 0.5 - (time.monotonic() - marked)))
        everyone = family(self.pid)
        for sig in (signal.SIGSTOP, signal.SIGKILL):
            for pid in everyone:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
        wait_for("every process of the program gone", lambda: all(gone(pid) for pid in everyone), timeout=30, step=0.05)
        return everyone

    def take_back(self, ends):
        """Waits for the page's return after its process ended for the ends-th time, and drives it
        through a new WebDriver session."""
        page = page_back(self.env, self.pid, self.ends_before + ends)
        self.pages.append(page)
        self.page = page
        self.wait_open(page)

    def ends(self):
        """The debug log's lines of this run's page ends."""
        return log_lines(self.env, "shell.page_process_ended")[self.ends_before:]

    def close_window(self):
        run(["wmctrl", "-i", "-c", hex(self.wid)], self.env)

    def close_and_check_stored(self, pwe_dump, before, added):
        """Closes the window, waits for the program to end and checks the stored document."""
        self.close_window()
        wait_for("quillbox to end", lambda: gone(self.pid), timeout=30, step=0.05)
        stored = stored_markdown(self.env, pwe_dump, self.assignment)
        expect(stored == before + added, f"stored {stored[len(before):]!r}")

    def stop(self):
        for page in reversed(self.pages):
            page.stop()


def screen_rect_of(env, wid, page, css):
    """Where an element of the page lies on the screen."""
    origin = window_origin(env, wid)
    rect = page.js("const b = document.querySelector(arguments[0]).getBoundingClientRect();"
                   " return [b.left, b.top, b.width, b.height]", css)
    return (origin[0] + rect[0], origin[1] + rect[1], rect[2], rect[3])


def light_button(env, wid):
    """The middle of the light button on the dark message sheet: the rows around the window's middle
    column that are light across 60 px (the message's text above it is light only here and there)."""
    origin = window_origin(env, wid)
    screen = Screen(env)
    size = window_size(env, wid)
    width, height = size if size else (screen.width - origin[0], screen.height - origin[1])
    cx = origin[0] + width // 2
    light = lambda px: sum(px) > 3 * 150  # noqa: E731
    rows = [y for y in range(origin[1] + height // 4, origin[1] + 3 * height // 4)
            if sum(light(screen.pixel(x, y)) for x in range(cx - 30, cx + 30, 3)) >= 18]
    return (cx, (rows[0] + rows[-1]) // 2) if len(rows) >= 8 else None


def check_back_with_every_word(t, p, env, typed, before, ended, want=None, when="typed without a pause"):
    """What must hold once the page is back: its text (the words typed after the text before them, or
    the text the editor held when the page ended), its message, its log line, its answers."""
    want = before + typed if want is None else want

    def back():
        got = p.page.markdown()
        expect(got == want, f"the editor holds {got[len(before):]!r}, had {want[len(before):]!r}")
        # Through the page's own recovery path: the text came as a draft that differs from the stored one.
        opened = [line for line in debug_log(env).split("shell.page_process_ended")[-1].splitlines()
                  if "frontend.loadAssignment.editorSessionLoaded" in line]
        expect(len(opened) == 1 and '"dirty":true' in opened[0], f"{opened}")
    t.check(f"the page is back with the assignment and every word typed, the marker too ({when})", back)

    def said_once():
        notice = p.page.js("const n = document.getElementById('page-notice');"
                           " return [n.classList.contains('is-hidden'), document.getElementById('page-notice-text').textContent]")
        expect(notice == [False, NOTICE], f"{notice}")
        # The screen shows the page's frames a moment after the page has them.
        rect = screen_rect_of(env, p.wid, p.page, "#page-notice")
        try:
            wait_for("the notice on the screen", lambda: Screen(env).share(rect, near(DARK, 30)) > 0.5, timeout=30)
        except AssertionError:
            raise AssertionError(f"the notice covers {Screen(env).share(rect, near(DARK, 30)):.0%} of {rect} on the screen")
        lines = p.ends()
        expect(len(lines) == ended, f"{lines}")
        expect(f"view=main reason=crashed ends_within_minute={ended} action=reload" in lines[-1], lines[-1])
    t.check(f"the window says once what happened, on the screen too, and the debug log has the engine's reason ({when})",
            said_once)

    def answers():
        p.page.click("#page-notice-close")
        wait_for("the notice dismissed", lambda: p.page.js(
            "return document.getElementById('page-notice').classList.contains('is-hidden')"), timeout=10)
        p.page.click("#editor .ProseMirror")
        p.page.cursor_at_end()
        p.page.keys(" After the reload.")
        try:
            wait_for("the keys in the editor", lambda: p.page.markdown() == want + " After the reload.", timeout=30)
        except AssertionError:
            raise AssertionError(f"the editor ends {p.page.markdown()[-120:]!r}, had {want[-80:]!r}")
    t.check(f"the window answers clicks and keys ({when})", answers)
    return want + " After the reload."


def check_reading_response(t, args, env):
    p = Program(args.quillbox, env, READING, join=True)
    try:
        def painting():
            # Xvfb has only Mesa's software rasterizer: the engine's pages paint on the CPU.
            lines = log_lines(env, "shell.painting")
            expect(len(lines) == 1 and ("WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 reason=software_device" in lines[0]
                                        or "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 reason=software_renderer" in lines[0]),
                   f"{lines}")
            expect("WEBKIT_SKIA_CPU_PAINTING_THREADS=1 " in lines[0], f"{lines}")
            with open(f"/proc/{p.page_process()}/environ", "rb") as f:
                given = f.read().split(b"\0")
            expect(b"WEBKIT_SKIA_ENABLE_CPU_RENDERING=1" in given and b"WEBKIT_SKIA_CPU_PAINTING_THREADS=1" in given,
                   "not in the page process")
        t.check("on a software renderer the engine paints on the CPU, with one painting thread", painting)

        # Some use of the study browser: its own engine process runs beside the page's.
        p.page.click("#toggle-browser-button")
        wait_for("the study browser's process", lambda: len(web_processes(p.pid)) >= 2, timeout=60)
        study = [pid for pid in web_processes(p.pid) if pid != p.page_process()]
        before = p.page.markdown()
        typed, ended = p.type_then_end_page([f"word{i}" for i in range(30)])

        def own_process():
            wait_for("the page's process to end", lambda: ended not in web_processes(p.pid), timeout=30, step=0.05)
            wait_for("the page's end in the debug log", lambda: p.ends(), timeout=30)
            expect(study, "the study browser has no process of its own")
            # The study view goes with the page that placed it, quietly: its process ends as the view
            # closes, not as a fault reported on a failure page.
            wait_for("the study view's process to end with its view",
                     lambda: not set(study) & set(web_processes(p.pid)), timeout=30, step=0.05)
            stopped = [line for line in log_lines(env, "study_browser.load_failed")
                       if 'reason="the page stopped unexpectedly"' in line]
            expect(not stopped, f"the study view reported its end as a failure: {stopped}")
        t.check("the page's own process was ended; the study view's goes with its view, reporting nothing",
                own_process)
        p.take_back(1)
        now = check_back_with_every_word(t, p, env, typed, before, 1)

        # The student stops until the text is saved, then types on for several seconds.
        p.pause_until_saved()
        more, _ = p.type_then_end_page([f"then{i}" for i in range(50)])
        p.take_back(2)
        now = check_back_with_every_word(t, p, env, more, now, 2, when="typed on after a save")

        def saved():
            p.close_and_check_stored(args.pwe_dump, before, now[len(before):])
        t.check("closing the window then saves all of it", saved)
    finally:
        p.stop()


def check_essay_after_toolbar_and_paste(t, args, env):
    """The demo essay, with the teacher's notes in its text: after a save, typing on with a toolbar
    command among the keys; after the next save, typing on with a paste among them."""
    p = Program(args.quillbox, env, ESSAY)
    try:
        before = p.page.markdown()
        p.type_words(["Rain", "again."])
        p.pause_until_saved()
        p.type_words([f"plain{i}" for i in range(15)])
        p.page.click(".editor-toolbar [data-command='bold']")
        wait_for("bold on", lambda: p.page.js(
            f"const s = {HOOKS}.state.editorView.state; return (s.storedMarks || s.selection.$from.marks())"
            ".some((m) => m.type.name === 'strong')"), timeout=10)
        p.page.keys(" bolder words typed on")
        p.page.click(".editor-toolbar [data-command='bold']")
        p.type_words([f"after{i}" for i in range(15)], at_end=False)
        had, marked = p.type_marker()
        expect(had.endswith("**bolder words typed on** after0" + "".join(f" after{i}" for i in range(1, 15)) + " MARKER"),
               f"bold where it was not asked for: {had[len(before):]!r}")
        p.end_page_after(marked)
        p.take_back(1)
        now = check_back_with_every_word(t, p, env, "", before, 1, want=had, when="a toolbar command after a save")

        p.pause_until_saved()
        # Words copied inside the editor: the last word typed after the reload.
        p.page.js(f"const v = {HOOKS}.state.editorView; v.focus(); const s = v.state; const end = s.doc.content.size - 1;"
                  " v.dispatch(s.tr.setSelection(s.selection.constructor.create(s.doc, end - 'reload.'.length, end)));")
        p.page.chord(CTRL, "c")
        wait_for("the copy", lambda: p.page.js(f"return {HOOKS}.state.internalClipboardText") == "reload.", timeout=10)
        p.type_words([f"before{i}" for i in range(10)])
        p.page.keys(" ")
        p.page.chord(CTRL, "v")
        wait_for("the paste", lambda: p.page.markdown().endswith(" reload."), timeout=10)
        p.type_words([f"pasted{i}" for i in range(15)])
        had, marked = p.type_marker("PASTED")
        p.end_page_after(marked)
        p.take_back(2)
        now = check_back_with_every_word(t, p, env, "", now, 2, want=had, when="a paste after a save")

        def saved():
            p.close_and_check_stored(args.pwe_dump, before, now[len(before):])
        t.check("closing the essay's window then saves all of it, bold and pasted words too", saved)
    finally:
        p.stop()


def ink(screen, rect):
    """The dark pixels (the text) of a rectangle on the screen, as offsets from its corner."""
    x0, y0, w, h = (int(v) for v in rect)
    return {(x - x0, y - y0) for y in range(y0, min(y0 + h, screen.height), 2) for x in range(x0, min(x0 + w, screen.width), 2)
            if sum(screen.pixel(x, y)) < 3 * 110}


def check_goes_on_where_it_was(t, args, env):
    """The demo essay: the student types, pauses until saved, types on, clicks into the middle of the
    text and scrolls; the page's process ends. Once the page is back the student types on the real
    keyboard without a click: the word lands where the caret was, the view stands where it stood."""
    p = Program(args.quillbox, env, ESSAY)
    try:
        before = p.page.markdown()
        p.type_words(["Drizzle", "onwards."])
        p.pause_until_saved()
        p.type_words([f"middle{i}" for i in range(12)])
        typed, marked = p.type_marker("ONWARD")

        def tail_in_indexeddb():
            kept, local = p.page.wd.async_script(TAIL_WHERE, "ONWARD")
            expect(kept and not local, f"in IndexedDB: {kept}, in local storage: {local}")
        t.check("the page keeps the draft's tail in the engine's IndexedDB, not in local storage", tail_in_indexeddb)

        # A real click right after "onwards.", then the real wheel over the editor: the student's own place.
        pos = p.page.js(f"const v = {HOOKS}.state.editorView; let at = -1;"
                        " v.state.doc.descendants((n, pos) => { if (n.isText && n.text.includes('onwards.') && at < 0)"
                        " at = pos + n.text.indexOf('onwards.') + 'onwards.'.length; });"
                        " return at")
        expect(pos > 0, "no 'onwards.' in the text")
        origin = window_origin(env, p.wid)

        def click_at(at):
            x, y = p.page.js(f"const c = {HOOKS}.state.editorView.coordsAtPos(arguments[0]);"
                             " return [c.left, (c.top + c.bottom) / 2]", at)
            run(["xdotool", "mousemove", str(int(origin[0] + x)), str(int(origin[1] + y)), "click", "1"], env)
        click_at(pos)
        wait_for("the caret after 'onwards.'", lambda: p.page.js(WHERE)[:2] == [pos, pos], timeout=10)
        def shown_editor():
            x, y, w, h = p.page.js(SHOWN_EDITOR)
            return (origin[0] + x, origin[1] + y, w, h)
        surface = shown_editor()
        run(["xdotool", "mousemove", str(int(surface[0] + surface[2] / 2)), str(int(surface[1] + surface[3] / 2)),
             "click", "--repeat", "4", "--delay", "60", "5"], env)
        wait_for("the view scrolled", lambda: p.page.js(WHERE)[2] or None, timeout=10)
        # Drawn, then kept: the place reaches the store a moment after the last move.
        painted(p.page)
        kept = wait_for("the place kept", lambda: (lambda k: k if k and k["anchor"] == pos and k["scroll"]["page"]
                                                   == p.page.js(WHERE)[2] else None)(p.page.wd.async_script(PLACE_KEPT, ESSAY)),
                        timeout=30, step=0.1)
        scrolled = kept["scroll"]["page"]
        rect = shown_editor()
        shown = ink(Screen(env), rect)
        expect(len(shown) > 200, f"only {len(shown)} dark pixels in the view before")
        p.end_page_after(marked)
        p.take_back(1)

        def resumed():
            where = wait_for("the editor's own place back", lambda: (lambda w: w if w[:3] == [pos, pos, scrolled] else None)(
                p.page.js(WHERE)), timeout=30, step=0.1)
            active = p.page.js("const a = document.activeElement; return a ? a.tagName + '#' + a.id + '.' + a.className : null")
            expect(where[3] and where[4], f"the editor has the keyboard: {where[3]} ({active}), the page: {where[4]}")
        t.check("the page comes back with the caret where it was, the keyboard on the editor, the view where it was",
                resumed)

        def on_screen_as_before():
            settled(p.page, f"return {{busy: {HOOKS}.paginationStats.busy}}")
            painted(p.page)
            now = shown_editor()
            # The text the view showed is where it was in the view (the page's notice moves the view's box).
            size = (min(rect[2], now[2]), min(rect[3], now[3]))
            still = {(dx, dy) for dx, dy in shown if dx < size[0] and dy < size[1]}
            again = ink(Screen(env), (now[0], now[1], *size))
            share = len(still & again) / max(1, len(still))
            expect(share > 0.8, f"{share:.0%} of the text's pixels where they were")
        t.check("the screen shows the text where it stood before the crash", on_screen_as_before)

        def after_second_crash():
            # The page ends again as soon as its place is back on the screen: the next one finds it too.
            painted(p.page)
            os.kill(p.page_process(), signal.SIGKILL)
            p.take_back(2)
            resumed()
        t.check("a second crash right after the first comes back to the same place", after_second_crash)

        def keys_land():
            run(["xdotool", "type", "--delay", "40", " AFTERRELOAD"], env)
            expect(typed.count("onwards.") == 1, "'onwards.' more than once")
            want = typed.replace("onwards.", "onwards. AFTERRELOAD", 1)
            try:
                wait_for("the word in the editor", lambda: p.page.markdown() == want, timeout=30)
            except AssertionError:
                raise AssertionError(f"the editor holds {p.page.markdown()[len(before):]!r}")
            p.close_and_check_stored(args.pwe_dump, before, want[len(before):])
        t.check("a word typed on the keyboard without a click lands at the caret and is stored", keys_land)
    finally:
        p.stop()


def check_whole_program_ended(t, args, env):
    """The whole program ends at once after a save and typing on, then is started again."""
    p = Program(args.quillbox, env, READING, join=True)
    again = None
    try:
        p.type_words(["Before", "the", "power", "cut."])
        p.pause_until_saved()
        before = p.page.markdown()
        p.type_words([f"unsaved{i}" for i in range(50)])
        had, marked = p.type_marker("LASTWORD")
        p.end_whole_program_after(marked)
        p.stop()
        again = Program(args.quillbox, env, READING)

        def back():
            got = again.page.markdown()
            expect(got == had, f"the editor holds {got[len(before):]!r}, had {had[len(before):]!r}")
            status = again.page.js("return document.getElementById('save-status').textContent")
            expect(status.startswith("Recovered local draft from ") or status in ("Saving\u2026", SAVED), f"{status!r}")
        t.check("started again after the whole program ended, every word typed after the save is back", back)

        def saved():
            again.close_and_check_stored(args.pwe_dump, before, had[len(before):])
        t.check("closing the window then saves all of it", saved)
    finally:
        p.stop()
        if again:
            again.stop()


def check_lockdown(t, args, env):
    p = Program(args.quillbox, env, LOCKED)
    try:
        wait_for("the lockdown", lambda: fullscreen(env, p.wid) and log_lines(env, "window_lock.locked"), timeout=30)
        before = p.page.markdown()
        mark = len(debug_log(env).splitlines())
        held = {"samples": 0, "lost": []}
        watching = threading.Event()

        def watch():
            # The window as the desktop sees it, every 0.1 s, from the end of the page until it is back.
            while not watching.is_set():
                held["samples"] += 1
                if not fullscreen(env, p.wid) or active_window(env) != p.wid:
                    held["lost"].append((time.monotonic(), fullscreen(env, p.wid), active_window(env)))
                time.sleep(0.1)
        typed, _ = p.type_then_end_page([f"exam{i}" for i in range(12)])
        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        try:
            p.take_back(1)
        finally:
            watching.set()
            watcher.join(5)

        def held_throughout():
            expect(held["samples"] > 3 and not held["lost"], f"{held}")
            after = debug_log(env).splitlines()[mark:]
            let_go = [line for line in after if any(k in line for k in LET_GO)]
            expect(not let_go, f"the lockdown let go: {let_go}")
            expect(any("load_assignment.resumed assignment_id=\"demo-locked-exam\"" in line for line in after), "not resumed")
        t.check("with a lockdown open, the window stays fullscreen, in front and held while the page comes back",
                held_throughout)
        check_back_with_every_word(t, p, env, typed, before, 1)

        def still_locked():
            refused = len(log_lines(env, "window_event.close_requested"))
            p.close_window()
            wait_for("the close request", lambda: len(log_lines(env, "window_event.close_requested")) > refused, timeout=30)
            expect(not gone(p.pid) and find_window(env) == p.wid and fullscreen(env, p.wid), "the window went")
            expect("page_lost" not in log_lines(env, "window_event.close_requested")[-1], "taken for a lost page")
        t.check("the lockdown still refuses to close the window after the page came back", still_locked)

        def released():
            p.page.click("#close-assignment-button")
            wait_for("the lockdown released", lambda: not fullscreen(env, p.wid), timeout=30)
            p.close_and_check_stored(args.pwe_dump, before, typed + " After the reload.")
        t.check("closing the exam ends the lockdown as ever, with all of the text saved", released)
    finally:
        p.stop()


def check_three_ends(t, args, env):
    p = Program(args.quillbox, env, LOCKED)
    try:
        wait_for("the lockdown", lambda: fullscreen(env, p.wid), timeout=30)
        ended = [p.page_process()]
        os.kill(ended[0], signal.SIGKILL)
        # Each page that comes back is ended again as soon as it has reopened the exam: no study view
        # is open here, so the program's one page process is the page's.
        for n in (2, 3):
            def reopened():
                tail = debug_log(env).split("shell.page_process_ended")[-1]
                fresh = [pid for pid in web_processes(p.pid) if pid not in ended]
                return fresh if "frontend.loadAssignment.done" in tail and len(fresh) == 1 else None
            ended.append(wait_for(f"the page back after end {n - 1}", reopened, timeout=60, step=0.05)[0])
            os.kill(ended[-1], signal.SIGKILL)

        def given_up():
            wait_for("the message in place of the page", lambda: Screen(env).share(
                (*window_origin(env, p.wid), 800, 600), near(DARK, 20)) > 0.8, timeout=30)
            lines = p.ends()
            expect([line.split(" ends_within_minute=")[1] for line in lines]
                   == ["1 action=reload", "2 action=reload", "3 action=stop"], f"{lines}")
            stopped = log_lines(env, "shell.page_reload_stopped")
            expect(len(stopped) == 1 and "message=\"Penwright's page stopped unexpectedly" in stopped[0], f"{stopped}")
            after = debug_log(env).split("shell.page_reload_stopped")[-1]
            expect("frontend." not in after and not web_processes(p.pid), "a page started again after the message")
        t.check("a page that ends three times in a row is not loaded again: a message takes its place", given_up)

        def closable():
            expect(fullscreen(env, p.wid), "the lockdown let go of the window before it was closed")
            # The student clicks the message's button (the lockdown's keyboard guard takes a test's
            # injected keys for an attack, its pointer reaches the window).
            x, y = wait_for("the message's button on the screen", lambda: light_button(env, p.wid), timeout=30)
            run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env)
            wait_for("quillbox to end", lambda: gone(p.pid), timeout=30, step=0.05)
            closes = log_lines(env, "window_event.close_requested")
            expect(closes and closes[-1].endswith("label=main page_lost=true"), f"{closes[-1:]}")
            expect(log_lines(env, "run_event.exit_requested"), "the program did not end as an exit")
        t.check("its button closes that window even under the lockdown, and the program ends", closable)
    finally:
        p.stop()


# ---------------------------------------------------------------- the place in the essays a student writes

# The editor's document as it holds it, blank paragraphs and all, and how many of its blocks are
# empty paragraphs.
DOC_HELD = (f"const d = {HOOKS}.state.editorView.state.doc; let empty = 0;"
            " d.forEach((b) => { if (b.type.name === 'paragraph' && b.content.size === 0) empty += 1; });"
            " return [JSON.stringify(d.toJSON()), empty]")
# The caret's block (its index in the document) and its text on either side of the caret.
AROUND_CARET = (f"const at = {HOOKS}.state.editorView.state.selection.$head; const text = at.parent.textContent;"
                " return [at.index(0), text.slice(0, at.parentOffset), text.slice(at.parentOffset)]")
# Where the caret is drawn: its box in the view, the view's size, and whether the window shows the
# editor there (no notice or header over it).
CARET_DRAWN = (f"const v = {HOOKS}.state.editorView; const c = v.coordsAtPos(v.state.selection.head);"
               " const hit = document.elementFromPoint(c.left + 1, (c.top + c.bottom) / 2);"
               " return {left: c.left, top: c.top, bottom: c.bottom, width: innerWidth, height: innerHeight,"
               " editor: !!hit && v.dom.contains(hit)}")
PAGES = f"return {{busy: {HOOKS}.paginationStats.busy, pages: {HOOKS}.editorExtensions.pageCount()}}"
# The student's essay, a paragraph at a time: its text typed in one go (as insertEditorText types),
# then Enter twice, run through the editor's own keys as a real Enter is (the same command), which
# leaves an empty paragraph between two of text. Answers how many Enters the editor took.
WRITE_ESSAY = f"""
const [paragraphs] = arguments; const h = {HOOKS}; const v = h.state.editorView; v.focus();
const press = () => new KeyboardEvent('keydown', {{key: 'Enter', code: 'Enter', keyCode: 13}});
const enter = () => v.someProp('handleKeyDown', (f) => f(v, press()));
let taken = 0;
for (const text of paragraphs) {{
  if (v.state.doc.textContent) for (let k = 0; k < 2; k++) taken += enter() ? 1 : 0;
  h.insertEditorText(text);
}}
return taken;
"""
# A page of the laid-out essay scrolled to the middle of the window, and the block of text there
# nearest the page's middle: a long word of it (where it starts and ends, the middle of its fourth
# letter's left edge) and the end of the block (the same), in the view's coordinates.
ON_PAGE = f"""
const n = arguments[0]; const v = {HOOKS}.state.editorView;
const starts = document.querySelector(`.pm-page-break[data-page="${{n}}"]`);
const next = document.querySelector(`.pm-page-break[data-page="${{n + 1}}"]`);
if (!starts || !next) return null;
const top = starts.getBoundingClientRect().bottom + scrollY, bottom = next.getBoundingClientRect().top + scrollY;
window.scrollTo(0, Math.round((top + bottom) / 2 - innerHeight / 2));
const middle = (top + bottom) / 2;
let best = null;
v.state.doc.forEach((block, offset) => {{
  if (!block.textContent) return;
  const y = v.coordsAtPos(offset + 1).top + scrollY;
  if (y > top && y < bottom && (!best || Math.abs(y - middle) < Math.abs(best.y - middle))) best = {{block, offset, y}};
}});
if (!best) return null;
const text = best.block.textContent;
const long = /\\b[a-z]{{7,}}\\b/g;
long.lastIndex = Math.floor(text.length / 3);
const word = long.exec(text);
if (!word) return null;
const from = best.offset + 1 + word.index, end = best.offset + 1 + best.block.content.size;
const at = (pos) => {{ const c = v.coordsAtPos(pos); return [c.left, (c.top + c.bottom) / 2]; }};
return {{from, to: from + word[0].length, word: at(from + 3), end, blockEnd: at(end)}};
"""


def click_on_page(p, env, page, target):
    """Scrolls to a page of the laid-out essay and clicks with the real pointer into the long word
    there (target "word") or at the end of its block ("blockEnd"); answers the spot (ON_PAGE) once
    the caret is where the click put it."""
    spot = p.page.js(ON_PAGE, page)
    expect(spot, f"no block of text in the middle of page {page}")
    painted(p.page)
    click_at(p, env, *spot[target])
    if target == "word":
        wait_for("the caret in the word clicked", lambda: spot["from"] < p.page.js(WHERE)[0] < spot["to"], timeout=10)
    else:
        wait_for("the caret at the block's end", lambda: p.page.js(WHERE)[0] == spot["end"], timeout=10)
    return spot


WORDS = ("rain afternoon window umbrella puddles thunder sidewalk pavement shelter drumming gutters clouds "
         "grey silver streetlights reflections bicycle neighbour kitchen warm blanket smelled tasted listened "
         "remember quietly suddenly slowly because although whenever outside inside across beneath toward "
         "morning evening weather stormy windowsill teacher library notebook pencil story chapter journey "
         "the a of and to in on it was my we they with as at for").split()


def essay_paragraphs(count, seed=20):
    """An essay's paragraphs of a few sentences each, the same at every run."""
    rng = random.Random(seed)

    def sentence():
        words = [rng.choice(WORDS) for _ in range(rng.randint(8, 15))]
        return " ".join(words).capitalize() + "."
    return [" ".join(sentence() for _ in range(rng.randint(4, 7))) for _ in range(count)]


def write_long_essay(p, pages):
    """The student writes paragraphs with a blank line between each two, at the end of the text,
    until the essay runs to `pages` pages; answers the pages and the empty paragraphs."""
    p.page.cursor_at_end()
    paragraphs = essay_paragraphs(600)
    written, batch, laid = 0, 110, {"pages": 0}
    while laid["pages"] < pages:
        expect(written + batch <= len(paragraphs), f"{written} paragraphs make only {laid['pages']} pages")
        had = p.page.markdown()
        taken = p.page.js(WRITE_ESSAY, paragraphs[written:written + batch])
        expect(taken == 2 * (batch - (0 if had else 1)), f"the editor took {taken} Enters of {batch} paragraphs")
        written += batch
        batch = 10
        laid = settled(p.page, PAGES)
    _, empty = p.page.js(DOC_HELD)
    expect(empty >= written - 1, f"{empty} empty paragraphs between {written} written")
    print(f"     {written} paragraphs, {empty} empty ones between them: {laid['pages']} pages", flush=True)
    return laid["pages"], empty


def lines_after_last_end(env, event):
    """The debug log's lines of an event since the page last ended."""
    return [line for line in debug_log(env).split("shell.page_process_ended")[-1].splitlines()
            if f" {event} " in line or line.endswith(f" {event}")]


def caret_line_ink(env, p):
    """The caret as the window shows it: inside the view, the editor there with nothing over it, the
    view inside the window and on the screen. Answers the dark pixels of its line (a band of it 480
    px wide around the caret, less the caret's own columns, which blink), as offsets from the caret."""
    painted(p.page)
    drawn = p.page.js(CARET_DRAWN)
    expect(0 <= drawn["top"] and drawn["bottom"] <= drawn["height"] and 0 <= drawn["left"] <= drawn["width"]
           and drawn["editor"], f"the caret is not in sight: {drawn}")
    ox, oy = window_origin(env, p.wid)
    width, height = window_size(env, p.wid)
    screen = Screen(env)
    expect(drawn["width"] <= width and drawn["height"] <= height and ox >= 0 and oy + drawn["bottom"] <= screen.height,
           f"the view {drawn} is not inside the window {width}x{height} at {ox},{oy} on the screen")
    cx, top = round(drawn["left"]), round(drawn["top"])
    dots = set()
    for y in range(top, round(drawn["bottom"]) + 1):
        for x in range(max(0, cx - 240), min(round(drawn["width"]), cx + 240)):
            if abs(x - cx) > 3 and max(screen.pixel(ox + x, oy + y)) < 120:
                dots.add((x - cx, y - top))
    return dots


def same_ink(before, after):
    """The share of a line's dark pixels found again around the caret (a pixel's shift allowed)."""
    return max(len({(x + dx, y + dy) for x, y in before} & after) for dx in (-1, 0, 1) for dy in (-1, 0, 1)) \
        / max(1, len(before))


def keep_place(p, env, assignment):
    """What the student sees of their place before the page ends: the caret, the document, the text
    around the caret, the ink of its line; once the place is kept as it stands."""
    pos, head, scrolled = p.page.js(WHERE)[:3]
    expect(pos == head, f"a selection {pos}..{head}, not a caret")
    wait_for("the place kept", lambda: (lambda k: k if k and k["anchor"] == pos and k["head"] == pos
                                        and k["scroll"]["page"] == scrolled else None)(
        p.page.wd.async_script(PLACE_KEPT, assignment)), timeout=30, step=0.1)
    line = caret_line_ink(env, p)
    expect(len(line) > 40, f"only {len(line)} dark pixels on the caret's line")
    doc, empty = p.page.js(DOC_HELD)
    return {"pos": pos, "doc": doc, "empty": empty, "around": p.page.js(AROUND_CARET), "line": line,
            "markdown": p.page.markdown()}


def check_back_at_place(t, p, env, kept, word, args, when):
    """What holds once the page is back: the place found as kept, the caret where it was in the same
    document, the keyboard on the editor, the caret's line on the screen as it was; a word typed on
    the real keyboard with no click lands at the caret, and is stored after a clean exit."""
    def resumed():
        wait_for("the place back on the screen", lambda: lines_after_last_end(
            env, "frontend.loadAssignment.viewResumed"), timeout=60, step=0.1)
        found = lines_after_last_end(env, "frontend.loadAssignment.placeResumed")
        expect(len(found) == 1 and '"selection":"kept"' in found[0], f"{found}")
        where = p.page.js(WHERE)
        expect(where[:2] == [kept["pos"], kept["pos"]], f"the caret at {where[:2]}, was at {kept['pos']}")
        around = p.page.js(AROUND_CARET)
        expect(around == kept["around"], f"the caret in block {around[0]} between {around[1][-30:]!r} and "
               f"{around[2][:30]!r}, was in {kept['around'][0]} between {kept['around'][1][-30:]!r} and "
               f"{kept['around'][2][:30]!r}")
        doc, empty = p.page.js(DOC_HELD)
        expect(doc == kept["doc"] and empty == kept["empty"], f"another document: {empty} empty paragraphs, had "
               f"{kept['empty']}")
        active = p.page.js("const a = document.activeElement; return a && a.tagName + '#' + a.id + '.' + a.className")
        expect(where[3] and where[4], f"the editor has the keyboard: {where[3]} ({active}), the page: {where[4]}")
    t.check(f"the page comes back to the place kept: the caret where it was in the same document, blank lines and "
            f"all, the keyboard on the editor ({when})", resumed)

    def on_screen():
        settled(p.page, PAGES)
        line = caret_line_ink(env, p)
        share = same_ink(kept["line"], line)
        expect(share > 0.8, f"{share:.0%} of the caret's line's {len(kept['line'])} dark pixels around it again")
    t.check(f"the caret's line is on the screen inside the window, drawn as before ({when})", on_screen)

    def keys_land():
        index, left, right = kept["around"]
        had = kept["markdown"]
        expect(had.count(left + right) == 1, f"the caret's block is not once in the text: {had.count(left + right)}")
        want = had.replace(left + right, left + word + right, 1)
        run(["xdotool", "type", "--delay", "40", word], env)
        try:
            wait_for("the word in the editor", lambda: p.page.markdown() == want, timeout=30)
        except AssertionError:
            got = p.page.js(AROUND_CARET)
            raise AssertionError(f"the caret in block {got[0]} after {got[1][-40:]!r}, the word wanted after "
                                 f"{left[-40:]!r} in block {index}")
        p.close_and_check_stored(args.pwe_dump, "", want)
    t.check(f"a word typed on the keyboard with no click lands at the caret and is stored ({when})", keys_land)


def click_at(p, env, x, y):
    """A real click at a point of the view."""
    ox, oy = window_origin(env, p.wid)
    run(["xdotool", "mousemove", str(int(ox + x)), str(int(oy + y)), "click", "1"], env)


def check_after_blank_line(t, args, env):
    """The demo essay: the student writes a paragraph, Enter twice (a blank line) and another, goes
    back to the end of the first line, types there and pauses until the text is saved; the page's
    process ends."""
    p = Program(args.quillbox, env, ESSAY, join=True)
    try:
        p.page.cursor_at_end()
        p.page.keys(ENTER, "alpha", ENTER, ENTER, "beta")
        wait_for("the paragraphs typed", lambda: p.page.js(
            f"const d = {HOOKS}.state.editorView.state.doc; const n = d.childCount;"
            " return n > 3 && d.child(n - 3).textContent === 'alpha' && d.child(n - 2).content.size === 0"
            " && d.child(n - 2).type.name === 'paragraph' && d.child(n - 1).textContent === 'beta'"), timeout=30)
        # On the real keyboard, each key once the caret stands where the one before put it, as the
        # student sees it move.
        run(["xdotool", "key", "ctrl+Home"], env)
        wait_for("the caret at the top", lambda: p.page.js(AROUND_CARET)[:2] == [0, ""], timeout=30)
        run(["xdotool", "key", "End"], env)
        wait_for("the caret at the first line's end", lambda: p.page.js(AROUND_CARET)[1] not in ("", None), timeout=30)
        run(["xdotool", "type", "--delay", "40", "MID"], env)
        wait_for("MID typed", lambda: p.page.js(AROUND_CARET)[1].endswith("MID"), timeout=30)
        p.pause_until_saved()
        kept = keep_place(p, env, ESSAY)
        expect(kept["around"][0] == 0 and kept["empty"] >= 1, f"{kept['around']}, {kept['empty']} empty paragraphs")
        os.kill(p.page_process(), signal.SIGKILL)
        p.take_back(1)
        check_back_at_place(t, p, env, kept, " NEXT", args, "after a blank line")
    finally:
        p.stop()


def check_long_essay(t, args, env):
    """A 30-page essay with blank lines between its paragraphs: the student scrolls to page 20 and
    clicks into a word there; the place is kept; the page's process ends."""
    p = Program(args.quillbox, env, READING)
    try:
        write_long_essay(p, 30)
        p.pause_until_saved()
        click_on_page(p, env, 20, "word")
        kept = keep_place(p, env, READING)
        os.kill(p.page_process(), signal.SIGKILL)
        p.take_back(1)
        check_back_at_place(t, p, env, kept, "HERE", args, "page 20 of a 30-page essay")
    finally:
        p.stop()


def place_on_disk(env, assignment):
    """The place kept of an assignment's draft as the engine has it on disk (the page's IndexedDB
    file), or None. The engine keeps a record's key as UTF-16 and a short text of Latin-1 characters
    as it is, each after a header of its own."""
    paths = glob.glob(os.path.join(env["XDG_DATA_HOME"], "*", "webview", "databases", "indexeddb", "*", "*", "*",
                                   "IndexedDB.sqlite3"))
    for path in paths:
        try:
            with contextlib.closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5)) as db:
                # The order the engine sorts keys in; a plain scan never asks for it.
                db.create_collation("IDBKEY", lambda a, b: (a > b) - (a < b))
                rows = db.execute("SELECT key, value FROM Records").fetchall()
        except sqlite3.Error:
            continue
        for key, value in rows:
            name = (key if isinstance(key, str) else bytes(key).decode("latin-1")).replace("\0", "")
            if name.endswith(":place") and f":{assignment}:" in name:
                raw = bytes(value)
                return raw[raw.index(b"{"):].decode("latin-1") if b"{" in raw else None
    return None


def end_page_once_place_kept(p, env, assignment):
    """Ends the page's process, then the page that comes back as soon as it has kept a place of its
    own on disk (it writes one as it makes its editor, naming its new tail). Answers the place kept
    before and the one it kept, the debug log's lines from the making of its editor until its end,
    and when it was ended."""
    ended = p.page_process()
    before = place_on_disk(env, assignment)
    expect(before, "no place on disk before the end")
    with open(os.path.join(env["PENWRIGHT_EDU_APP_DIR"], "logs", "student-debug.log"), encoding="utf-8") as log:
        log.seek(0, os.SEEK_END)
        os.kill(ended, signal.SIGKILL)
        written = wait_for("a place kept by the page that came back", lambda: (
            lambda now: now if now and now != before else None)(place_on_disk(env, assignment)), timeout=60, step=0.01)
        fresh = [pid for pid in web_processes(p.pid) if pid != ended]
        expect(len(fresh) == 1, f"page processes {fresh} beside {ended}")
        os.kill(fresh[0], signal.SIGKILL)
        at = time.time()
        wait_for("its end in the debug log", lambda: len(p.ends()) == 2, timeout=30)
        seen = log.read().splitlines()
    ends = [i for i, line in enumerate(seen) if " shell.page_process_ended " in line]
    expect(len(ends) == 2, f"{len(ends)} ends in the debug log")
    between = seen[ends[0] + 1:ends[1]]
    made = [i for i, line in enumerate(between) if " frontend.loadAssignment.editorCreated " in line]
    return json.loads(before), json.loads(written), between[made[0]:] if made else [], at


def check_second_crash_while_put_back(t, args, env):
    """The long essay of the row before, opened again (an ordinary opening reads the text through
    the dialect, whose normal form has no blank lines: some 25 pages): the student clicks at the end
    of a paragraph on page 20 and adds a blank line and a sentence (real keys), pauses until saved;
    the page's process ends, and the page that comes back ends too, as soon as it has made its
    editor, before it has put the place back."""
    p = Program(args.quillbox, env, READING)
    try:
        laid = settled(p.page, PAGES)
        expect(laid["pages"] > 20, f"the essay has {laid['pages']} pages")
        click_on_page(p, env, 20, "blockEnd")
        p.page.keys(ENTER, ENTER, "Then the rain stopped.")
        wait_for("the sentence typed", lambda: p.page.js(AROUND_CARET)[1:] == ["Then the rain stopped.", ""],
                 timeout=30)
        p.pause_until_saved()
        kept = keep_place(p, env, READING)
        expect(kept["empty"] >= 1, "no blank line before the sentence")
        # The window is put aside meanwhile: a page not on the screen draws no frames, so the page
        # that comes back makes its editor and keeps its place but cannot put the view back yet.
        run(["xdotool", "windowminimize", "--sync", str(p.wid)], env)
        wait_for("the page hidden", lambda: p.page.js("return document.hidden"), timeout=30)
        old, held, meanwhile, at = end_page_once_place_kept(p, env, READING)
        run(["xdotool", "windowactivate", "--sync", str(p.wid)], env)

        def not_yet_back():
            events = [line.split(" ")[1] for line in meanwhile if " " in line]
            expect(events and events[0] == "frontend.loadAssignment.editorCreated"
                   and "frontend.loadAssignment.viewResumed" not in events, f"the place was back: {events}")
            expect(held["at"] != old["at"] and [held["anchor"], held["head"]] == [kept["pos"], kept["pos"]]
                   and held["scroll"] == old["scroll"], f"the page that came back kept {held}, the one before {old}")
            print(f"     ended {at - log_time(meanwhile[0]):.3f} s after the editor was made, after {events}; "
                  f"it had kept {held}", flush=True)
        t.check("the page that came back kept the place it was putting back, and ended before that place was on the "
                "screen", not_yet_back)
        p.take_back(2)
        check_back_at_place(t, p, env, kept, " Later", args, "a second crash while the place was put back")
    finally:
        p.stop()


# Takes the place kept of an assignment's draft out of the page's store, as if none had been kept.
FORGET_PLACE = """
const [assignment, done] = arguments;
const opening = indexedDB.open('penwright-drafts');
opening.onerror = () => done(false);
opening.onsuccess = () => {
  const db = opening.result;
  const tx = db.transaction('tails', 'readwrite');
  const store = tx.objectStore('tails');
  const keys = store.getAllKeys();
  keys.onsuccess = () => {
    for (const k of keys.result) if (String(k).endsWith(':place') && String(k).includes(`:${assignment}:`)) store.delete(k);
  };
  tx.oncomplete = () => { db.close(); done(true); };
  tx.onerror = () => { db.close(); done(false); };
};
"""


def check_no_place_kept(t, args, env):
    """The long essay again, the student near its top (page 2); the page's process ends when no place of it is
    kept. The page that comes back puts the caret at the end of the text, pages below, and brings it
    into sight: on the screen, clear of the bars over the sheets, where the next word lands."""
    p = Program(args.quillbox, env, READING)
    try:
        laid = settled(p.page, PAGES)
        expect(laid["pages"] > 20, f"the essay has {laid['pages']} pages")
        click_on_page(p, env, 2, "word")
        # The click's place is written a moment after it: once it is, it is taken out, and nothing
        # moves until the end.
        pos = p.page.js(WHERE)[0]
        wait_for("the place kept", lambda: (lambda k: k and k["anchor"] == pos)(
            p.page.wd.async_script(PLACE_KEPT, READING)), timeout=30, step=0.1)
        expect(p.page.wd.async_script(FORGET_PLACE, READING), "the place was not taken out")
        expect(p.page.wd.async_script(PLACE_KEPT, READING) is None, "a place is still kept")
        os.kill(p.page_process(), signal.SIGKILL)
        p.take_back(1)

        def at_end_in_sight():
            wait_for("the view back", lambda: lines_after_last_end(env, "frontend.loadAssignment.viewResumed"),
                     timeout=60, step=0.1)
            found = lines_after_last_end(env, "frontend.loadAssignment.placeResumed")
            expect(len(found) == 1 and '"selection":"unknown"' in found[0], f"{found}")
            at_end = p.page.js(f"const v = {HOOKS}.state.editorView; const s = v.state.selection;"
                               " return s.empty && s.head === v.state.doc.content.size - 1")
            expect(at_end, f"the caret at {p.page.js(WHERE)[:2]}, not at the end of the text")
            settled(p.page, PAGES)
            caret_line_ink(env, p)
        t.check("with no place kept, the caret goes to the end of the text, on the screen and clear of the bars",
                at_end_in_sight)

        def keys_land():
            had = p.page.markdown()
            run(["xdotool", "type", "--delay", "40", " THEEND"], env)
            wait_for("the word at the end", lambda: p.page.markdown() == had + " THEEND", timeout=30)
            p.close_and_check_stored(args.pwe_dump, "", had + " THEEND")
        t.check("a word typed with no click lands at the end of the text and is stored", keys_land)
    finally:
        p.stop()


# The rows in parts, each a test of its own run (and time-out): the page's process ended while the
# student writes, the place they come back to in the essays they write, and the whole program or a
# locked exam. Each part's first row joins the class.
PARTS = {
    "page": [check_reading_response, check_essay_after_toolbar_and_paste, check_goes_on_where_it_was],
    "place": [check_after_blank_line, check_long_essay, check_second_crash_while_put_back, check_no_place_kept],
    "program": [check_whole_program_ended, check_lockdown, check_three_ends],
}


def main():
    def checks(t, args, env, tmp):
        start_service(args, env, tmp)
        env["PW_AUTOMATION_WEB_EXTENSIONS"] = args.web_extensions
        for row in PARTS[args.part]:
            row(t, args, env)
    return run_window_test(__file__, "the crash test", ["quillbox", "standin", "pwe-dump", "web-extensions", "part"],
                           checks, page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
