// @ts-check
// The viewer of a reference PDF inside the resources panel. The web engine shows nothing for a PDF
// in a frame, so the page draws the pages itself (pdf_draw.js, loaded when the first PDF shows).

/** @type {Promise<typeof import('./pdf_draw.js')> | null} */
let drawing = null;
/** @type {typeof import('./pdf_draw.js') | null} */
let drawn = null;

function loadDrawing() {
  if (!drawing) {
    drawing = import('./pdf_draw.js').then((m) => (drawn = m));
    // A failed load is tried again by the next viewer.
    drawing.catch(() => {
      drawing = null;
    });
  }
  return drawing;
}

/**
 * @param {HTMLElement} container @param {Uint8Array} bytes @param {number} zoom
 * @returns {Promise<number>} the number of pages drawn
 */
export async function drawPdfPages(container, bytes, zoom) {
  const m = await loadDrawing();
  return m.drawPdfPages(container, bytes, zoom);
}

/**
 * The viewer element: a scrolling column of drawn pages. It keeps the class of the frame it
 * stands for, so the panel finds it and does not rebuild it while the same PDF is shown.
 * @param {{title: string, objectUrl: string, viewerUrl: string, bytes?: Uint8Array, zoom: number}} pdf
 * @param {{onFailure?: (err: unknown) => void, onReady?: (pages: number) => void}} [options]
 * @returns {HTMLElement}
 */
export function renderPdfInto(pdf, options = {}) {
  drawn?.releaseDetached();
  const viewer = document.createElement('div');
  viewer.className = 'browser-reference-pdf';
  viewer.setAttribute('role', 'document');
  viewer.setAttribute('aria-label', pdf.title);
  viewer.dataset.pdfState = 'loading';
  if (!pdf.bytes) {
    viewer.dataset.pdfState = 'failed';
    return viewer;
  }
  drawPdfPages(viewer, pdf.bytes, pdf.zoom).then(
    (pages) => {
      viewer.dataset.pdfState = 'ready';
      options.onReady?.(pages);
    },
    (err) => {
      viewer.dataset.pdfState = 'failed';
      const note = document.createElement('div');
      note.className = 'browser-placeholder';
      note.innerHTML = '<h3>PDF unavailable</h3><p>This reference file could not be opened in the student app.</p>';
      viewer.replaceChildren(note);
      options.onFailure?.(err);
    },
  );
  return viewer;
}
