// @ts-check
// The resources panel's pure rules: what an assignment offers, the status it opens with and how a
// teacher's change moves the panel, the split, the study browser's rectangle and zoom, PDF zoom,
// document keys and the decoding of PDF data URLs.

/** The status of an address the teacher's allow rule refuses. */
export const blockedSiteStatus = 'That site is not on the teacher allowlist.';

export const split = Object.freeze({ min: 28, max: 72, initial: 42 });
export const pdfZoom = Object.freeze({ min: 75, max: 240, step: 15, fit: 110 });
const inset = 8;
const topGuard = 0;

/** @param {unknown} url */
export function isNavigableUrl(url) {
  const u = String(url ?? '').trim().toLowerCase();
  return u !== '' && u !== 'about:blank';
}

/** @param {any} a */
export const isStudyBrowserEnabled = (a) => Boolean(a && a.browser_policy && a.browser_policy.browser_enabled === true);
/** @param {any} a */
export const hasLinkedAssignments = (a) => Boolean(a && Array.isArray(a.linked_assignment_ids) && a.linked_assignment_ids.length > 0);
/** @param {any} a */
export const hasReferenceDocuments = (a) => Boolean(a && Array.isArray(a.reference_documents) && a.reference_documents.length > 0);
/** @param {any} a */
export const hasResources = (a) => isStudyBrowserEnabled(a) || hasLinkedAssignments(a) || hasReferenceDocuments(a);

/**
 * An address as the study browser loads it: "https://" in front of one that names no scheme, then
 * the parsed address's own form; a text that does not parse stays as it is.
 * @param {unknown} url
 */
export function browserAddress(url) {
  const text = String(url ?? '').trim();
  if (!text) return '';
  try {
    return new URL(text.includes('://') ? text : `https://${text}`).href;
  } catch {
    return text;
  }
}

/**
 * The status a newly opened assignment's panel starts with: what the panel shows first.
 * @param {{linkedActive: boolean, pdfActive: boolean, browserEnabled: boolean}} o
 */
export function openingResourceStatus({ linkedActive, pdfActive, browserEnabled }) {
  if (linkedActive) return 'Linked assignment reference ready.';
  if (pdfActive) return 'PDF reference ready.';
  if (browserEnabled) return 'Browser ready.';
  return 'Resources ready.';
}

/**
 * What a teacher's change to the open assignment does to the resources panel. `before` and `after`
 * are the assignment with its linked references as they were and as they are now. The panel closes
 * when nothing is left to show; a disabled study browser keeps no address (so none is reported to
 * the teacher); a study browser enabled again, or a home address changed while the student was still
 * on the old one, starts on the new home address. `announce` tells whether the student should be
 * told: only when the resources came or went, not for every change of an assignment without any.
 * @param {{before: any, beforeLinked?: any[], after: any, afterLinked?: any[], currentUrl: string | null, currentUrlTitle: string | null}} o
 * @returns {{currentUrl: string | null, currentUrlTitle: string | null, status: string | null, closePanel: boolean, announce: boolean}}
 */
export function resourcesAfterChange({ before, beforeLinked = [], after, afterLinked = [], currentUrl, currentUrlTitle }) {
  const anyBefore = hasResources(before) || beforeLinked.length > 0;
  const anyAfter = hasResources(after) || afterLinked.length > 0;
  const enabledBefore = isStudyBrowserEnabled(before);
  const homeBefore = browserAddress(before && before.browser_policy && before.browser_policy.home_url);
  const homeAfter = browserAddress(after && after.browser_policy && after.browser_policy.home_url);
  const kept = { currentUrl, currentUrlTitle, status: null, closePanel: false, announce: false };
  if (!anyAfter) return { currentUrl: null, currentUrlTitle: null, status: 'Resources disabled.', closePanel: true, announce: anyBefore };
  if (!isStudyBrowserEnabled(after)) return { ...kept, currentUrl: null, currentUrlTitle: null };
  if (!enabledBefore) {
    const moved = homeAfter ? { currentUrl: homeAfter, currentUrlTitle: null } : {};
    return { ...kept, ...moved, status: 'Browser ready.', announce: true };
  }
  const onOldHome = !currentUrl || browserAddress(currentUrl) === homeBefore;
  if (homeAfter !== homeBefore && onOldHome) return { ...kept, currentUrl: homeAfter || null, currentUrlTitle: null };
  return kept;
}

/** Zoom of the study browser's page for a viewport width. @param {number} width */
export function browserZoomFactor(width) {
  const w = Math.max(1, width);
  if (w >= 1100) return 1;
  const r = Math.min(1, Math.max(0, (w - 420) / 680));
  return Math.round((0.72 + 0.28 * r) * 1000) / 1000;
}

/** The study browser's rectangle inside a content area. @param {{left: number, top: number, width: number, height: number}} rect */
export function viewportFor(rect) {
  const width = Math.max(1, rect.width - 2 * inset);
  return {
    x: rect.left + inset,
    y: rect.top + topGuard + inset,
    width,
    height: Math.max(1, rect.height - topGuard - 2 * inset),
    zoom_factor: browserZoomFactor(width),
  };
}

/** @param {unknown} percent */
export function clampSplit(percent) {
  const n = Number(percent);
  return Number.isFinite(n) ? Math.min(split.max, Math.max(split.min, n)) : split.initial;
}

/** @param {unknown} z */
export function clampPdfZoom(z) {
  const n = Number(z);
  return Math.min(pdfZoom.max, Math.max(pdfZoom.min, Number.isFinite(n) && n !== 0 ? n : pdfZoom.fit));
}

/** @param {any} doc */
export function referenceDocumentKey(doc) {
  const id = String(doc && doc.id ? doc.id : '').trim();
  const data = String(doc && doc.data_url ? doc.data_url : '');
  if (!id && !data) return '';
  return `${id || 'reference-document'}:${data.length}:${data.slice(0, 48)}:${data.slice(-48)}`;
}

/** The bytes of a PDF data URL, or null when it holds no PDF. @param {unknown} dataUrl */
export function pdfDataUrlBytes(dataUrl) {
  const url = String(dataUrl ?? '').trim();
  if (!/^data:application\/pdf(;[^,]*)?,/i.test(url)) return null;
  const comma = url.indexOf(',');
  const header = url.slice(5, comma);
  const body = url.slice(comma + 1);
  // Percent escapes stand for bytes here, not UTF-8 text: a PDF's binary bytes are not text.
  const binary = /;base64/i.test(header) ? atob(body) : body.replace(/%([0-9a-f]{2})/gi, (_, h) => String.fromCharCode(parseInt(h, 16)));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i) & 0xff;
  return bytes;
}

/** A file size as the student reads it: "812 bytes", "4.2 KB", "48 KB", "1.3 MB". @param {number} bytes */
export function byteSizeText(bytes) {
  const n = Math.max(0, Math.round(Number(bytes) || 0));
  if (n < 1024) return `${n} ${n === 1 ? 'byte' : 'bytes'}`;
  const [value, unit] = n < 1024 * 1024 ? [n / 1024, 'KB'] : [n / (1024 * 1024), 'MB'];
  return `${value < 10 ? Math.round(value * 10) / 10 : Math.round(value)} ${unit}`;
}

/**
 * What a reference PDF's view says about it: its pages once they are counted, and its size.
 * @param {{pages?: number | null, bytes?: number | null}} facts
 */
export function pdfFactsText({ pages, bytes }) {
  const parts = [];
  if (Number.isInteger(pages) && /** @type {number} */ (pages) > 0) parts.push(`${pages} ${pages === 1 ? 'page' : 'pages'}`);
  if (Number.isFinite(bytes) && /** @type {number} */ (bytes) > 0) parts.push(byteSizeText(/** @type {number} */ (bytes)));
  return parts.join(' \u00b7 ');
}

/**
 * The facts line of a reference PDF's view: the pages and bytes of its loaded copy when there is
 * one, else the size the assignment gives (`size_bytes`) and no pages yet.
 * @param {any} doc the reference document @param {{pages?: number, bytes?: {length: number}} | null | undefined} loaded
 */
export function referencePdfFacts(doc, loaded) {
  return pdfFactsText({ pages: loaded?.pages, bytes: loaded?.bytes?.length ?? doc?.size_bytes });
}

/**
 * What one event of the study browser changes, decided apart from the page. Null for an event that
 * changes nothing here (an unknown kind; edge scrolling, which moves the page). Otherwise:
 * `loading` (the new loading flag, when it changes), `url` (the new current address, when the event
 * names one), `title`, `webTab` (the Web tab becomes the active one), `history` (an address to step
 * to), `visit` (a visit to record), `violation` (a refusal to record), `status` and `held` (a
 * refusal or a failure holds the status line, so the student reads it before the next save's
 * status), and `dirty` (the document's records changed and are saved).
 * @param {any} p the event's payload
 * @returns {null | {loading?: boolean, url?: string, title?: string, webTab?: boolean, history?: string,
 *   visit?: {url: string, allowed: boolean, source: string}, violation?: {kind: string, detail: string},
 *   status?: string, held?: boolean, dirty: boolean}}
 */
export function studyBrowserEventEffect(p) {
  if (!p || typeof p !== 'object') return null;
  const url = p.url ? String(p.url) : '';
  const at = url ? { url } : {};
  const message = p.message ? String(p.message) : '';
  switch (p.kind) {
    case 'visit':
      return {
        loading: Boolean(p.loading),
        ...at,
        webTab: true,
        ...(url ? { history: url, visit: { url, allowed: true, source: p.source || 'embedded_navigation' } } : {}),
        ...(message ? { status: message, held: false } : {}),
        dirty: true,
      };
    case 'load':
      return { loading: Boolean(p.loading), ...at, status: message || 'Page ready.', held: false, dirty: true };
    case 'load_failed':
      // The page did not load: the student reads why, and nothing new is recorded.
      return { loading: false, ...at, status: message || `Could not load ${url}.`, held: true, dirty: false };
    case 'title':
      return { ...(p.title ? { title: String(p.title) } : {}), dirty: true };
    case 'blocked':
      return {
        loading: false,
        ...(url
          ? {
              visit: { url, allowed: false, source: p.source || 'blocked_navigation' },
              violation: { kind: 'blocked_url', detail: `Blocked navigation to ${url}` },
            }
          : {}),
        status: message || blockedSiteStatus,
        held: true,
        dirty: true,
      };
    case 'popup_redirected':
      return { status: message || 'Opened requested link in the study browser.', held: false, dirty: true };
    case 'download_blocked':
      return {
        ...(url ? { violation: { kind: 'blocked_download', detail: `Blocked download from ${url}` } } : {}),
        status: message || 'Downloads are blocked in the study browser.',
        held: true,
        dirty: true,
      };
    default:
      return null;
  }
}
