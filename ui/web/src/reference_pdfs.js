// @ts-check
// The assignment's reference PDFs: which of its documents are PDFs, the one open in the resources
// panel, and the object addresses their bytes are shown from (kept while the document stays, released
// when it goes).
import { debugLogEvent } from './log.js';
import { clampPdfZoom, pdfDataUrlBytes, referenceDocumentKey } from './resources_model.js';
import { state } from './state.js';

export function pdfReferenceDocuments() {
  const docs = state.assignment && Array.isArray(state.assignment.reference_documents) ? state.assignment.reference_documents : [];
  return docs.filter((/** @type {any} */ d) => d && d.mime_type === 'application/pdf' && d.data_url);
}

/** @param {string | null} id */
export const findReferenceDocument = (id) =>
  (state.assignment && Array.isArray(state.assignment.reference_documents) ? state.assignment.reference_documents : []).find(
    (/** @type {any} */ d) => d && d.id === id,
  ) || null;
export const firstPdfReferenceId = () => pdfReferenceDocuments()[0]?.id ?? null;
export function activeReferenceDocument() {
  if (!state.activeReferenceDocumentId) return null;
  return pdfReferenceDocuments().find((/** @type {any} */ d) => d.id === state.activeReferenceDocumentId) || null;
}

// ---------------------------------------------------------------- PDF object URLs

/** @param {any} doc */
export function referenceObjectUrl(doc) {
  const key = referenceDocumentKey(doc);
  const cached = state.referenceDocumentObjectUrls.get(key);
  if (cached) return /** @type {any} */ (cached).objectUrl;
  let bytes;
  try {
    bytes = pdfDataUrlBytes(doc.data_url);
  } catch (err) {
    debugLogEvent('referenceDocument.objectUrlFailed', { documentId: doc.id, error: err instanceof Error ? err.message : String(err) });
    return null;
  }
  if (!bytes) return null;
  const objectUrl = URL.createObjectURL(new Blob([bytes], { type: 'application/pdf' }));
  state.referenceDocumentObjectUrls.set(key, /** @type {any} */ ({ dataUrl: doc.data_url, objectUrl, bytes }));
  return objectUrl;
}

/** @param {{keepKeys?: Iterable<string>}} [options] */
export function releaseReferenceObjectUrls({ keepKeys } = {}) {
  const keep = new Set(keepKeys || []);
  for (const [key, entry] of state.referenceDocumentObjectUrls) {
    if (keep.has(key)) continue;
    URL.revokeObjectURL(/** @type {any} */ (entry).objectUrl);
    state.referenceDocumentObjectUrls.delete(key);
  }
}

export function pruneReferenceObjectUrls() {
  releaseReferenceObjectUrls({ keepKeys: pdfReferenceDocuments().map(referenceDocumentKey) });
}

/** @param {string} objectUrl */
export function pdfViewerUrl(objectUrl) {
  return `${String(objectUrl).split('#')[0]}#zoom=${clampPdfZoom(state.referencePdfZoomPercent)}`;
}
