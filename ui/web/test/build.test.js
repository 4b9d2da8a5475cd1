import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fillPlaceholders } from '../build.mjs';

test('every placeholder of the page is filled, or the build fails', () => {
  assert.equal(fillPlaceholders('<a src="%SCRIPT%"> 100% sure', { SCRIPT: '/x.js' }), '<a src="/x.js"> 100% sure');
  assert.throws(() => fillPlaceholders('%SCRIPT% %STYLESHEET%', { SCRIPT: '/x.js' }), /%STYLESHEET% left unreplaced/);
});
