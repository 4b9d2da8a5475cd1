// @ts-check
// The resources panel's pure rules: the split, the study browser's rectangle and zoom, PDF zoom,
// document keys and the decoding of PDF data URLs.

export const split = Object.freeze({ min: 28, max: 72, initial: 42 });
export const pdfZoom = Object.freeze({ min: 75, max: 240, step: 15, fit: 110 });
const inset = 8;
const topGuard = 0;

/** @param {unknown} url */
export function isNavigableUrl(url) {
  const u = String(url ?? '').trim().toLowerCase();
  return u !== '' && u !== 'about:blank';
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
