// Session filter shared by the main page and the overlay. Every dictation sends its events
// with `session_id` and `session_seq` (the paste-ticket number); a page follows only the
// newest dictation it has heard of, so late events of an older dictation change nothing.
'use strict';

function createSessionEvents() {
  let latest = 0;
  let id = null;

  // True when the payload belongs to the followed dictation or to a newer one (which is then
  // followed for good); false for anything older, malformed or without session fields.
  function accept(payload) {
    if (payload === null || typeof payload !== 'object') return false;
    const seq = payload.session_seq;
    const sessionId = payload.session_id;
    if (typeof sessionId !== 'string' || sessionId === '') return false;
    if (!Number.isSafeInteger(seq) || seq < 1) return false;
    if (seq < latest || (seq === latest && sessionId !== id)) return false;
    latest = seq;
    id = sessionId;
    return true;
  }

  return { accept };
}
