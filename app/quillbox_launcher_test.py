#!/usr/bin/env python3
"""The launcher as the student sees it in the real quillbox window, at 1440x900 and 800 px wide,
against the stand-in teacher service in its demo mode: the greeting follows the typed name at
once, a long name does not move the join form, Enter in either join field joins, and the class
cards and assignment rows are laid out and styled as the page's rules say (measured with
getBoundingClientRect and getComputedStyle).

Usage: quillbox_launcher_test.py --quillbox <automation build> --standin <teacher-service-standin>
"""
import re
import sys

from window_test_frame import (
    ENTER, HOOKS_SCRIPT, JOIN_CODE, Page, SIZES, STUDENT, expect, open_page, press_across, received, resize,
    run_window_test, start_service, wait_for)

LONG_NAME = ("Maximiliana Alexandrina Featherstonehaugh-Cholmondeley "
             "Wolfeschlegelsteinhausenbergerdorff of Upper Middlewich")
GREETING = re.compile(r"^Good (morning|afternoon|evening), (.*)\.$")


def type_into(page, css, text):
    page.wd.post(f"element/{page.element_id(css)}/value", {"text": text})


def clear_name(page):
    page.js("const f = document.getElementById('student-name'); f.value = '';"
            "f.dispatchEvent(new Event('input', {bubbles: true}));")


def heading(page):
    return page.js("return document.getElementById('launcher-heading').textContent")


# What the join form and the heading do on every keystroke, recorded by the page itself: the test's
# listener runs after the page's own, so it sees the layout each keystroke leaves.
WATCH_TYPING = """
window.__pwTyping = [];
if (window.__pwWatching) return;
window.__pwWatching = true;
document.getElementById('student-name').addEventListener('input', () => {
  const form = document.querySelector('.join-card').getBoundingClientRect();
  const h = document.getElementById('launcher-heading').getBoundingClientRect();
  window.__pwTyping.push({formTop: form.top, headingHeight: h.height,
                          text: document.getElementById('launcher-heading').textContent});
});
"""

BEFORE_TYPING = """
return {formTop: document.querySelector('.join-card').getBoundingClientRect().top,
        headingHeight: document.getElementById('launcher-heading').getBoundingClientRect().height};
"""


def check_form_stays_put(t, page, width):
    def steady():
        clear_name(page)
        before = page.js(BEFORE_TYPING)
        page.js(WATCH_TYPING)
        type_into(page, "#student-name", LONG_NAME)
        seen = page.js("return window.__pwTyping")
        expect(len(seen) == len(LONG_NAME), f"{len(seen)} input events for {len(LONG_NAME)} keys")
        tops = [s["formTop"] for s in seen]
        heights = [s["headingHeight"] for s in seen]
        expect(max(abs(top - before["formTop"]) for top in tops) <= 1,
               f"the join form moved: from {before['formTop']} to {min(tops)}..{max(tops)}")
        expect(max(abs(h - before["headingHeight"]) for h in heights) <= 1,
               f"the heading's height changed: from {before['headingHeight']} to {min(heights)}..{max(heights)}")
        m = GREETING.match(seen[-1]["text"])
        expect(m and m.group(2) == LONG_NAME, f"heading {seen[-1]['text']!r}")
        clear_name(page)
    t.check(f"at {width} px a long name typed keeps the heading's height and the join form in place", steady)


def check_greeting_follows_name(t, page):
    def follows():
        clear_name(page)
        expect(re.match(r"^Good (morning|afternoon|evening)\.$", heading(page)), heading(page))
        type_into(page, "#student-name", "Ada")
        # Read at once: the page's refresh timers are stopped, so only the typing can change it.
        expect(GREETING.match(heading(page)) and heading(page).endswith(", Ada."), heading(page))
        type_into(page, "#student-name", " Lovelace")
        expect(heading(page).endswith(", Ada Lovelace."), heading(page))
    t.check("the greeting follows the name as it is typed", follows)


def joins(log_path):
    return [r for r in received(log_path, "student_config") if "joining=1" in (r.get("query") or "")]


def check_enter_joins(t, page, log_path):
    def from_name_field():
        type_into(page, "#join-code", JOIN_CODE)
        expect(page.js("return document.getElementById('student-name').value") == STUDENT, "the name")
        type_into(page, "#student-name", ENTER)
        wait_for("the class card", lambda: page.js(
            "return [...document.querySelectorAll('.selection-card-button .selection-title')].map(e => e.textContent)")
            == ["Demo English 10"], timeout=30)
        expect(page.js("return document.getElementById('join-code').value") == "", "the code field was not emptied")
        expect(len(joins(log_path)) == 1, f"join requests {joins(log_path)}")
    t.check("Enter in the name field joins the class", from_name_field)


def check_enter_in_code_joins(t, page, log_path):
    def from_code_field():
        before = len(joins(log_path))
        type_into(page, "#join-code", JOIN_CODE + ENTER)
        wait_for("the join to finish", lambda: page.js(
            "const b = document.getElementById('join-button');"
            "return document.getElementById('join-code').value === '' && !b.disabled && b.textContent === 'Join'"),
            timeout=30)
        expect(len(joins(log_path)) == before + 1, f"join requests {len(joins(log_path))}, before {before}")
    t.check("Enter in the code field joins", from_code_field)


# ---------------------------------------------------------------- geometry and styles

CARD_GEOMETRY = """
const list = document.getElementById('classroom-list');
const card = list.querySelector('.selection-card-shell');
const r = (el) => { const b = el.getBoundingClientRect(); return {left: b.left, right: b.right, top: b.top, bottom: b.bottom, width: b.width, height: b.height}; };
const meta = card.querySelector('.selection-meta');
card.classList.add('is-selected');
const selected = getComputedStyle(card);
const out = {
  columns: getComputedStyle(list).gridTemplateColumns,
  title: r(card.querySelector('.selection-title')),
  meta: r(meta),
  code: r(meta.children[0]), count: r(meta.children[1]),
  codeText: meta.children[0].textContent, countText: meta.children[1].textContent,
  leave: r(card.querySelector('.selection-card-action')),
  label: r(document.querySelector('#classroom-stage .stage-row .label')),
  enrolled: r(document.getElementById('classroom-count')),
  outline: [selected.outlineStyle, selected.outlineWidth, selected.outlineColor],
  accent: getComputedStyle(document.body).getPropertyValue('--accent').trim(),
};
card.classList.remove('is-selected');
card.classList.add('is-pressed');
out.pressed = getComputedStyle(card).transform;
card.classList.remove('is-pressed');
return out;
"""

# A closed assignment joins the chosen class for this check, drawn by the launcher itself.
ROW_GEOMETRY = """
const h = window.__PENWRIGHT_STUDENT_TEST_HOOKS__;
const b = h.state.bootstrap;
const closed = {id: 'pw-test-closed', classroom_id: h.state.selectedClassroomId, classroom_name: 'Demo English 10',
                title: 'A closed assignment', prompt: 'Nothing to write yet. Come back later.', course: '',
                windows: [], access_revoked: false};
h.state.bootstrap = {...b, assignments: [...b.assignments.filter(a => a.id !== closed.id), closed]};
h.frameHooks.renderLauncher();
const r = (el) => { const x = el.getBoundingClientRect(); return {left: x.left, right: x.right, top: x.top, bottom: x.bottom, width: x.width, height: x.height}; };
const list = document.getElementById('assignment-list');
const rows = [...list.querySelectorAll('.selection-card-assignment')];
const off = rows.find(row => row.dataset.assignmentId === closed.id);
const on = rows.find(row => !row.classList.contains('is-disabled'));
const offStyle = getComputedStyle(off);
const pill = getComputedStyle(off.querySelector('.assignment-open-pill'));
const probe = document.createElement('span');
probe.style.color = 'var(--danger)';
document.body.append(probe);
const danger = getComputedStyle(probe).color;
probe.style.color = 'var(--accent)';
const accent = getComputedStyle(probe).color;
probe.remove();
on.classList.add('is-loading');
const loading = getComputedStyle(on).backgroundColor;
on.classList.remove('is-loading');
const bodyBg = getComputedStyle(on).backgroundColor;
return {
  list: r(list),
  rows: rows.map(row => ({row: r(row), order: r(row.querySelector('.assignment-order')),
                          orderText: row.querySelector('.assignment-order').textContent,
                          title: r(row.querySelector('.selection-title')),
                          meta: r(row.querySelector('.selection-meta')),
                          side: r(row.querySelector('.assignment-row-side'))})),
  off: {opacity: offStyle.opacity, cursor: offStyle.cursor, disabled: off.disabled, pillColor: pill.color,
        pillText: off.querySelector('.assignment-open-pill').textContent},
  onPill: getComputedStyle(on.querySelector('.assignment-open-pill')).color,
  onOpacity: getComputedStyle(on).opacity,
  request: r(off.closest('.assignment-row-shell').querySelector('.assignment-request-button')),
  danger, accent, loading, bodyBg,
};
"""


def px_list(text):
    return [float(v) for v in re.findall(r"([\d.]+)px", text)]


def near(a, b, tolerance=1):
    return abs(a - b) <= tolerance


def check_cards(t, page, width):
    def cards():
        g = page.js(CARD_GEOMETRY)
        columns = px_list(g["columns"])
        expect(columns and all(c >= 290 for c in columns), f"grid columns {g['columns']}")
        expect(g["title"]["bottom"] <= g["meta"]["top"] + 0.5, f"name {g['title']} and meta {g['meta']} share a line")
        expect(g["codeText"] == JOIN_CODE and re.match(r"^(\d+ open|Closed)$", g["countText"]),
               f"{g['codeText']}, {g['countText']}")
        expect(g["count"]["left"] - g["code"]["right"] >= 12, f"code {g['code']} and state {g['count']} touch")
        expect(near(g["leave"]["height"], 34), f"Leave is {g['leave']['height']} px high")
        apart = (g["enrolled"]["left"] - g["label"]["right"] >= 8 or g["enrolled"]["top"] >= g["label"]["bottom"])
        expect(apart, f"label {g['label']} and count {g['enrolled']} touch")
        expect(g["outline"][0] == "solid" and g["outline"][1] == "2px", f"selected outline {g['outline']}")
        expect(g["outline"][2] == hex_to_rgb(g["accent"]), f"outline colour {g['outline'][2]}, accent {g['accent']}")
        expect(g["pressed"] == "matrix(1, 0, 0, 1, 0, 1)", f"a pressed card moves by {g['pressed']}")
    t.check(f"at {width} px the class cards: columns of 290 px or more, name and meta on their own lines, "
            "small Leave, the label apart from its count, the selected outline, a pressed card 1 px down", cards)


def hex_to_rgb(text):
    h = text.lstrip("#")
    return f"rgb({int(h[0:2], 16)}, {int(h[2:4], 16)}, {int(h[4:6], 16)})"


def check_rows(t, page, width):
    def rows():
        g = page.js(ROW_GEOMETRY)
        expect(len(g["rows"]) >= 2, f"{len(g['rows'])} rows")
        for i, row in enumerate(g["rows"], 1):
            expect(near(row["row"]["left"], g["list"]["left"]) and near(row["row"]["right"], g["list"]["right"]),
                   f"row {i} {row['row']} is not as wide as the list {g['list']}")
            expect(near(row["order"]["width"], 44, 0.5), f"row {i}: number column {row['order']['width']} px")
            expect(row["orderText"] == f"{i:02d}", row["orderText"])
            expect(row["title"]["bottom"] <= row["meta"]["top"] + 0.5, f"row {i}: title and meta share a line")
            beside = row["side"]["left"] >= row["title"]["right"] - 0.5
            below = row["side"]["top"] >= row["meta"]["bottom"] - 0.5
            expect(beside or below, f"row {i}: the schedule and pill {row['side']} run into the title {row['title']}")
        off = g["off"]
        expect(off["opacity"] == "0.58" and off["cursor"] == "not-allowed" and off["disabled"], f"closed row {off}")
        expect(off["pillText"] == "Closed" and off["pillColor"] == g["danger"],
               f"closed pill {off['pillText']!r} in {off['pillColor']}, danger is {g['danger']}")
        expect(g["onOpacity"] == "1" and g["onPill"] != g["danger"], f"open row {g['onOpacity']} {g['onPill']}")
        expect(g["loading"] != g["bodyBg"], f"a loading row keeps the plain background {g['loading']}")
        expect(near(g["request"]["height"], 34), f"Request access is {g['request']['height']} px high")
    t.check(f"at {width} px the assignment rows: full width, a 44-px number column, title and meta apart, "
            "a closed row dimmed to 58 % with the not-allowed cursor and a red pill", rows)


ROWS_HOLD_CONTENT = """
return [...document.querySelectorAll('#assignment-list .selection-card-assignment')].map(row => {
  const box = row.getBoundingClientRect();
  const inner = [...row.querySelectorAll('.assignment-order, .selection-title, .selection-meta, .assignment-row-side')]
    .map(e => e.getBoundingClientRect());
  return {top: box.top, bottom: box.bottom, right: box.right,
          lowest: Math.max(...inner.map(b => b.bottom)), rightmost: Math.max(...inner.map(b => b.right))};
});
"""


def check_rows_follow_resize(t, page, width):
    def hold():
        rows = page.js(ROWS_HOLD_CONTENT)
        expect(rows, "no rows")
        for i, r in enumerate(rows, 1):
            expect(r["lowest"] <= r["bottom"] + 0.5 and r["rightmost"] <= r["right"] + 0.5,
                   f"row {i} {r}: its text runs out of it")
    t.check(f"rows drawn wider still hold their text after the window narrows to {width} px", hold)


def check_click_across_redraw(t, page):
    def held():
        row = "[data-assignment-id='demo-essay-rain']"
        # What every refresh of the bootstrap does, while the button is held.
        press_across(page, row, "window.__PENWRIGHT_STUDENT_TEST_HOOKS__.frameHooks.renderLauncher()")
        wait_for("the essay open", lambda: page.js("return document.body.dataset.appView") == "workspace", timeout=30)
    t.check("a click whose press and release straddle a redraw of the launcher opens the assignment", held)


def main():
    def checks(t, args, env, tmp):
        log_path = start_service(args, env, tmp)
        with open_page(Page(env), args.quillbox) as page:
            def boot():
                page.wait_ready()
                wait_for("the empty class list", lambda: page.js(
                    "return document.getElementById('classroom-list').textContent")
                    == "You have not joined any classes yet.", timeout=30)
                # The page starts with its application hidden and shows it once started.
                shown = page.js("return [getComputedStyle(document.getElementById('join-button')).visibility,"
                                " document.documentElement.classList.contains('is-starting')]")
                expect(shown == ["visible", False], f"the launcher is shown once started: {shown}")
                # The launcher's periodic refreshes would redraw it too: with them stopped, what
                # changes the page below is the student's typing alone.
                page.js("const s = window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state;"
                        "clearInterval(s.bootstrapRefreshTimer); clearInterval(s.bootstrapSyncTimer);")
            t.check("the launcher starts with no classes", boot)

            for width, height in SIZES:
                t.check(f"the window takes {width}x{height}", lambda: resize(page, env, width, height))
                check_form_stays_put(t, page, width)

            resize(page, env, *SIZES[0])
            check_greeting_follows_name(t, page)
            check_enter_joins(t, page, log_path)
            for width, height in SIZES:
                resize(page, env, width, height)
                if width != SIZES[0][0]:
                    check_rows_follow_resize(t, page, width)
                if page.js("return document.body.dataset.appView") != "classes":
                    page.click("#change-class-button")
                check_cards(t, page, width)
                page.click(".selection-card-button")
                wait_for("the assignment rows", lambda: page.js(
                    "return document.querySelectorAll('.selection-card-assignment').length") >= 1, timeout=30)
                check_rows(t, page, width)
                if width == SIZES[0][0]:
                    check_enter_in_code_joins(t, page, log_path)
            check_click_across_redraw(t, page)
            page.check_no_problems(t)
    return run_window_test(__file__, "the launcher test", ["quillbox", "standin"], checks,
                           page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
