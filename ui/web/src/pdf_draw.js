// @ts-check
// Drawing a reference PDF's pages with PDF.js. The page loads this module only when it first shows
// a PDF: PDF.js is most of the application's code and start-up should not wait on it. The parser
// runs on the page's thread (no worker file, no network), with code generation off so the
// content-security policy's script rule holds.
import { getDocument } from 'pdfjs-dist/build/pdf.mjs';
import * as pdfWorker from 'pdfjs-dist/build/pdf.worker.mjs';

// PDF.js looks here for a parser it can run without a worker.
/** @type {any} */ (globalThis).pdfjsWorker = pdfWorker;

/** @type {Map<HTMLElement, {destroy: () => Promise<void>}>} */
const openDocuments = new Map();

/** Ends the work of viewers that left the page. */
export function releaseDetached() {
  for (const [el, task] of openDocuments) {
    if (el.isConnected) continue;
    openDocuments.delete(el);
    void task.destroy().catch(() => {});
  }
}

/**
 * @param {HTMLElement} container @param {Uint8Array} bytes @param {number} zoom
 * @returns {Promise<number>} the number of pages drawn
 */
export async function drawPdfPages(container, bytes, zoom) {
  // PDF.js takes the buffer over, so the cached bytes are copied for it.
  const task = getDocument({
    data: bytes.slice(),
    isEvalSupported: false,
    useWorkerFetch: false,
    useSystemFonts: true,
    disableAutoFetch: true,
    disableStream: true,
    enableXfa: false,
  });
  openDocuments.set(container, task);
  const pdf = await task.promise;
  const ratio = Math.max(1, globalThis.devicePixelRatio || 1);
  for (let n = 1; n <= pdf.numPages; n += 1) {
    if (!container.isConnected) break;
    const page = await pdf.getPage(n);
    const viewport = page.getViewport({ scale: zoom / 100 });
    const canvas = document.createElement('canvas');
    canvas.className = 'browser-reference-pdf-page';
    canvas.width = Math.ceil(viewport.width * ratio);
    canvas.height = Math.ceil(viewport.height * ratio);
    canvas.style.width = `${Math.ceil(viewport.width)}px`;
    canvas.style.height = `${Math.ceil(viewport.height)}px`;
    canvas.dataset.page = String(n);
    container.append(canvas);
    const context = /** @type {CanvasRenderingContext2D} */ (canvas.getContext('2d'));
    await page.render({ canvas, canvasContext: context, viewport, transform: ratio === 1 ? undefined : [ratio, 0, 0, ratio, 0, 0] }).promise;
  }
  container.dataset.pdfPages = String(pdf.numPages);
  return pdf.numPages;
}
