// @ts-check
// What the native side reports of the program beside its answers: its version and release, and
// whether the input monitoring runs; and the version line that shows them.
import { elements, state } from './state.js';

/** Takes the program's fields of an answer that carries them into the bootstrap. @param {any} reply */
export function mergeInputMonitoring(reply) {
  if (!reply || typeof reply !== 'object' || !('hid_active' in reply || 'input_monitoring' in reply)) return;
  const kept = state.bootstrap || { assignments: [], memberships: [] };
  const hid = Boolean(reply.hid_active);
  state.bootstrap = {
    ...kept,
    app_version: reply.app_version ?? kept.app_version,
    app_release_id: reply.app_release_id ?? kept.app_release_id,
    hid_active: hid,
    input_monitoring: reply.input_monitoring ?? kept.input_monitoring ?? (hid ? 'Input guard active' : 'Input guard unavailable'),
  };
  renderAppVersion();
}

export function renderAppVersion() {
  const el = elements.appVersion;
  if (!el) return;
  const b = state.bootstrap || {};
  const version = String(b.app_version ?? '').trim();
  const release = String(b.app_release_id ?? '').trim();
  const text = release && release !== version ? `${version} / ${release}` : version;
  if (text) {
    el.textContent = `v${text}`;
    el.title = `Installed student app: ${text}`;
  } else {
    el.textContent = 'Version unavailable';
    el.title = 'Installed student app version unavailable';
  }
}
