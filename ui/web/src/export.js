// @ts-check
// Exporting the open document as a Word file: the page builds the file, the native side asks
// where to save it; when the native side cannot, the web view downloads it.
import { exportDocument as exportDocumentCommand } from './commands.js';
import { describeError } from './debug.js';
import { docxFileName, exportDecision } from './export_rules.js';
import { snapshotDocHistory } from './history.js';
import { recordViolation } from './inputguard.js';
import { currentStudentName } from './launcher.js';
import { debugLogEvent } from './log.js';
import { state } from './state.js';
import { statusLater } from './status_line.js';
import { studentLastName } from './text.js';

/** The Word writer, loaded on the first export. @type {Promise<typeof import('./docx.js')> | null} */
let writer = null;

function loadWriter() {
  if (!writer) {
    writer = import('./docx.js');
    // A failed load is tried again by the next export.
    writer.catch(() => {
      writer = null;
    });
  }
  return writer;
}

/** The open editor's document as a Word file. */
export async function buildDocx() {
  // The document as it is now, not as it is once the writer has loaded.
  const doc = state.editorView ? state.editorView.state.doc.toJSON() : null;
  const lastName = studentLastName(currentStudentName());
  const { docxBytes } = await loadWriter();
  return new Blob([docxBytes(doc, lastName)], { type: 'application/zip' });
}

/** @param {Blob} blob @param {string} filename */
function download(blob, filename) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = filename;
  link.rel = 'noreferrer';
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

/**
 * @param {Blob} blob @param {string} filename
 * @param {{show: (text: string) => void}} [status] where the outcome is told: the line as it was when the
 *   export began, so an outcome that comes after the assignment was closed says nothing
 */
export async function exportViaBackend(blob, filename, status = statusLater()) {
  const setStatus = (/** @type {string} */ text) => status.show(text);
  const bytes = new Uint8Array(await blob.arrayBuffer());
  const { bytesToBase64 } = await loadWriter();
  try {
    const reply = await exportDocumentCommand({
      filename,
      mime_type: blob.type || 'application/octet-stream',
      data_base64: bytesToBase64(bytes),
    });
    if (reply && reply.cancelled) setStatus('Export canceled.');
    else if (reply && reply.path) setStatus(`Exported to ${reply.path}.`);
    else setStatus('Export complete.');
  } catch (err) {
    debugLogEvent('export.nativeFallback', { filename, error: describeError(err) });
    download(blob, filename);
    setStatus(`Exported ${filename}.`);
  }
}

/** @param {string} format */
export async function exportDocument(format) {
  // The edit history is brought up to date before the file is made.
  void snapshotDocHistory();
  const decision = exportDecision(format, state.assignment);
  if (decision.action === 'ignore') return;
  if (decision.action === 'blocked') {
    if (state.assignment) recordViolation(decision.kind, decision.message);
    return;
  }
  const status = statusLater();
  const filename = docxFileName(state.assignment.title);
  await exportViaBackend(await buildDocx(), filename, status);
}

/** The toolbar's export: a failure is logged. @param {string} format */
export function startExport(format) {
  exportDocument(format).catch((err) => debugLogEvent('export.failed', { error: describeError(err) }));
}
