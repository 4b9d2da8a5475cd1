// @ts-check
// The page's reading of an assignment's schedule: which windows are open, temporary access, the
// closed messages and the texts the launcher and the timer show.
import { collapseWhiteSpace } from './text.js';

export const weekdays = /** @type {const} */ (['sunday', 'monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday']);
const listOrder = /** @type {const} */ (['monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday', 'sunday']);

export const approvalText = 'Your teacher needs to approve access before you can rejoin this assignment.';
export const outsideWindowText =
  'This assignment is not open right now because you are outside its writing window or your teacher closed access.';
export const notOpenText = 'This assignment is not open right now.';

const num = (/** @type {unknown} */ v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
const pad2 = (/** @type {number} */ n) => String(n).padStart(2, '0');

/** @param {Date} d */
export function ymd(d) {
  return `${String(d.getFullYear()).padStart(4, '0')}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

/** Whether one window is open at the date (local time); both ends inclusive to the minute. @param {any} w @param {Date} [date] */
export function windowOpenAt(w, date = new Date()) {
  if (!w || typeof w !== 'object') return false;
  const start = num(w.start_hour) * 60 + num(w.start_minute);
  const end = num(w.end_hour) * 60 + num(w.end_minute);
  const now = date.getHours() * 60 + date.getMinutes();
  const overnight = start > end;
  const day = new Date(date.getFullYear(), date.getMonth(), date.getDate());
  if (overnight && now <= end) day.setDate(day.getDate() - 1);
  if (w.end_date && ymd(day) > String(w.end_date)) return false;
  if (!w.days || !w.days[weekdays[day.getDay()]]) return false;
  return overnight ? now >= start || now <= end : start <= now && now <= end;
}

/** @param {unknown} text */
function validDate(text) {
  if (typeof text !== 'string' || !text) return null;
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? null : d;
}

/** The later temporary access still running at the date, or null. @param {any} a @param {string} studentName @param {Date} [date] */
export function temporaryAccessUntil(a, studentName, date = new Date()) {
  if (!a) return null;
  const candidates = [];
  const perStudent = a.student_temporary_access_until;
  const key = String(studentName ?? '').trim().toLowerCase();
  if (perStudent && typeof perStudent === 'object' && key) candidates.push(validDate(perStudent[key]));
  candidates.push(validDate(a.temporary_access_until));
  const running = candidates.filter((d) => d && d.getTime() >= date.getTime());
  if (!running.length) return null;
  return running.reduce((x, y) => (y.getTime() > x.getTime() ? y : x));
}

/** @param {any} a @param {string} studentName @param {Date} [date] */
export function assignmentOpenNow(a, studentName, date = new Date()) {
  if (!a || a.access_revoked) return false;
  if (temporaryAccessUntil(a, studentName, date)) return true;
  return Array.isArray(a.windows) && a.windows.some((w) => windowOpenAt(w, date));
}

/** @param {any} a @param {string} studentName @param {Date} [date] */
export function scheduleOpenFlag(a, studentName, date = new Date()) {
  if (a && Object.prototype.hasOwnProperty.call(a, 'schedule_open')) return Boolean(a.schedule_open);
  return assignmentOpenNow(a, studentName, date);
}

/** @param {any} a @param {string} studentName @param {Date} [date] */
export function assignmentOpenable(a, studentName, date = new Date()) {
  if (!a || a.access_revoked) return false;
  return assignmentOpenNow(a, studentName, date);
}

/** @param {any} a @param {{scheduleOpen?: boolean, deleted?: boolean}} [options] */
export function closedMessage(a, { scheduleOpen, deleted = false } = {}) {
  if (deleted) return 'This assignment was removed by your teacher.';
  const events = a?.rejoin_history?.events;
  const last = Array.isArray(events) && events.length ? events[events.length - 1] : null;
  if (a?.access_revoked) {
    if (last?.type === 'focus_lost_locked') {
      const reason = String(last.reason ?? '').trim() || 'Attempted to leave the secure writing window.';
      return `${reason} ${approvalText}`;
    }
    if (last?.type === 'locked') {
      return `This assignment closed because you left and rejoined too many times in this writing window. ${approvalText}`;
    }
    return approvalText;
  }
  const open = typeof scheduleOpen === 'boolean' ? scheduleOpen : a && 'schedule_open' in a ? Boolean(a.schedule_open) : true;
  return open === false ? outsideWindowText : notOpenText;
}

/** @param {number} hour @param {number} minute */
export function clockText(hour, minute) {
  const h = Math.min(Math.max(Math.trunc(num(hour)), 0), 23);
  const m = Math.min(Math.max(Math.trunc(num(minute)), 0), 59);
  return `${h % 12 === 0 ? 12 : h % 12}:${pad2(m)} ${h < 12 ? 'AM' : 'PM'}`;
}

/** @param {any} a @param {string} studentName @param {Date} [date] */
export function windowText(a, studentName, date = new Date()) {
  const until = temporaryAccessUntil(a, studentName, date);
  if (until) return `Extended until ${until.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit', hour12: true })}`;
  const w = Array.isArray(a?.windows) ? a.windows[0] : null;
  if (!w) return 'Scheduled by teacher';
  const days = listOrder.filter((d) => w.days && w.days[d]).map((d) => d.slice(0, 3).toUpperCase());
  const dayText = days.length ? days.join(' \u00b7 ') : 'OPEN';
  return `${dayText} \u00b7 ${clockText(w.start_hour, w.start_minute)}\u2013${clockText(w.end_hour, w.end_minute)}`;
}

// A clock time ("11:59 PM", "9:05", "3:30 p.m."), with the range it may end ("12:00 AM–11:59 PM").
const clockPart = String.raw`\d{1,2}:\d{2}(?:[ \u00a0\u202f]?[AaPp]\.?[Mm]\.?)?`;
const timePattern = new RegExp(`${clockPart}(?:[ \u00a0\u202f]?[\u2013-][ \u00a0\u202f]?${clockPart})?`, 'g');

/**
 * A schedule text cut into its clock times (each with the range it ends, kept on one line) and
 * the text between them, in order; joined again they give the text.
 * @param {string} text
 * @returns {Array<{text: string, time: boolean}>}
 */
export function scheduleParts(text) {
  /** @type {Array<{text: string, time: boolean}>} */
  const parts = [];
  let at = 0;
  for (const m of String(text).matchAll(timePattern)) {
    const start = /** @type {number} */ (m.index);
    if (start > at) parts.push({ text: text.slice(at, start), time: false });
    parts.push({ text: m[0], time: true });
    at = start + m[0].length;
  }
  if (at < text.length) parts.push({ text: text.slice(at), time: false });
  return parts;
}

/** @param {any} a */
export function classLabel(a) {
  return collapseWhiteSpace(String(a?.classroom_name || a?.course || 'Current class')).trim();
}

/** @param {any} a */
export function accessRequestInfo(a) {
  const r = a?.student_access_request;
  if (!r || typeof r !== 'object') return null;
  const t = (/** @type {unknown} */ v) => String(v ?? '').trim();
  return { student_name: t(r.student_name), requested_at: t(r.requested_at), note: t(r.note) };
}

/** The time left as "1h 5m", "4m 9s" or "42s". @param {number} ms */
export function remainingText(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (h > 0) return `${h}h ${m}m`;
  if (m > 0) return `${m}m ${s % 60}s`;
  return `${s}s`;
}

/** What the time-left pill shows. @param {{open: boolean, scheduleOpen: boolean, endAt: Date | null, nowMs: number}} o */
export function sessionTimerView({ open, scheduleOpen, endAt, nowMs }) {
  if (!open) return { hidden: true, text: 'Time left', tone: 'default', title: '' };
  if (!endAt) {
    return scheduleOpen
      ? { hidden: false, text: 'Time left: --', tone: 'default', title: '' }
      : { hidden: false, text: 'Time left: Closed', tone: 'danger', title: '' };
  }
  const left = endAt.getTime() - nowMs;
  return {
    hidden: false,
    text: `Time left: ${remainingText(left)}`,
    tone: left <= 300000 ? 'danger' : 'default',
    title: `Editing ends ${endAt.toLocaleString()}`,
  };
}
