// @ts-check
// The page's one debug logger, wired to the real clock, local storage and native log.
import { studentFrontendDebugLog } from './commands.js';
import { createDebugLog } from './debug.js';
import { storage } from './state.js';

export const debugLogEvent = createDebugLog({
  now: () => Date.now(),
  storage,
  console,
  forward: (request) => studentFrontendDebugLog(request),
});
