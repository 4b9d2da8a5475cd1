import assert from 'node:assert/strict';
import { test } from 'node:test';
import { readShim } from '../build.mjs';

const tick = () => new Promise((r) => setImmediate(r));

/** Runs the bridge's page half in a fake top frame whose native side answers every call at once. */
function startShim(href = 'pw://localhost/index.html') {
  const posted = [];
  let nextId = 41;
  const document = new EventTarget();
  const window = {
    btoa,
    webkit: {
      messageHandlers: {
        pw_ipc: {
          postMessage(text) {
            const message = JSON.parse(text);
            posted.push([message.cmd, message.args]);
            let value = null;
            if (message.cmd === 'plugin:event|listen') value = nextId++;
            else if (message.cmd === 'load_bootstrap') value = { asked: posted.length };
            return Promise.resolve(JSON.stringify({ ok: true, value }));
          },
        },
      },
    },
  };
  window.top = window;
  const run = new Function('window', 'location', 'document', readShim().replace('@PW_TOKEN@', 'secret'));
  run(window, new URL(href), document);
  return { bridge: window.__pw_ipc, posted, document };
}

test("the page's first identical calls take the answers sent as the document began", async () => {
  const { bridge, posted } = startShim();
  assert.deepEqual(posted.map(([cmd]) => cmd), ['plugin:event|listen', 'plugin:event|listen', 'load_bootstrap']);
  await tick();
  assert.deepEqual(await bridge.invoke('load_bootstrap', {}), { asked: 3 });
  assert.equal(posted.length, 3, 'answered from the early call');
  assert.deepEqual(await bridge.invoke('load_bootstrap', {}), { asked: 4 }, 'a second call is sent anew');
  assert.deepEqual(await bridge.invoke('load_bootstrap', { other: 1 }), { asked: 5 }, 'other arguments are sent anew');
});

test('events of an early subscription wait for the page and arrive in order', async () => {
  const { bridge, posted } = startShim();
  await tick();
  bridge.dispatch('lockdown_violation', 1);
  bridge.dispatch('lockdown_violation', 2);
  const seen = [];
  await bridge.listen('lockdown_violation', (e) => seen.push(e.payload));
  bridge.dispatch('lockdown_violation', 3);
  assert.deepEqual(seen, [1, 2, 3]);
  assert.equal(posted.filter(([cmd]) => cmd === 'plugin:event|listen').length, 2, 'the subscription was not asked for again');
});

test('what the page has not taken when its document has loaded is dropped', async () => {
  const { bridge, posted, document } = startShim();
  await tick();
  bridge.dispatch('student-browser-event', 'early');
  document.dispatchEvent(new Event('DOMContentLoaded'));
  await tick();
  assert.deepEqual(
    posted.filter(([cmd]) => cmd === 'plugin:event|unlisten').map(([, args]) => args),
    [{ event: 'student-browser-event', id: 41 }, { event: 'lockdown_violation', id: 42 }],
  );
  assert.deepEqual(await bridge.invoke('load_bootstrap', {}), { asked: 6 }, 'a late call is never answered from the start');
  const seen = [];
  await bridge.listen('student-browser-event', (e) => seen.push(e.payload));
  bridge.dispatch('student-browser-event', 'late');
  assert.deepEqual(seen, ['late'], 'held events went with their subscription');
});

test('only the page that makes those calls gets them early', () => {
  assert.deepEqual(startShim('pw://localhost/other.html').posted, []);
  assert.deepEqual(startShim('https://localhost/index.html').posted, []);
});
