import './style.css';
import { debugLog, listen } from './ipc.js';

const status = document.getElementById('status');
const events = document.getElementById('events');

function setStatus(state, text) {
  status.dataset.state = state;
  status.textContent = text;
}

function showViolation({ payload }) {
  const item = document.createElement('li');
  item.className = 'violation';
  item.textContent = payload && payload.reason ? payload.reason : 'Lockdown violation';
  events.append(item);
}

async function start() {
  try {
    await listen('lockdown_violation', showViolation);
    await debugLog('app.ready', { href: location.href });
    setStatus('ready', 'Ready.');
  } catch (err) {
    setStatus('error', `The native side did not answer: ${err}`);
  }
}

start();
