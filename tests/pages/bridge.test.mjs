// The page-side API that the shell injects into every page of the application (ui/bridge.js),
// with the bytes that are compiled in, over a stand-in for WebKit's message handler that records
// each posted message and answers from a table; the overlay page is its host.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';

import { usePageSuite } from './support/suite.mjs';

const suite = usePageSuite('bridge');
let view;

// WebKit's handler as the shell sets it up: postMessage returns a promise of the reply envelope.
function installHandler() {
  delete window.orlo;  // the harness's own stand-in: the real API is tested here
  const posted = [];
  const answers = new Map();
  window.__posted = posted;
  window.__answer = (command, envelope) => answers.set(command, envelope);
  window.webkit = {
    messageHandlers: {
      orlo: {
        postMessage(message) {
          posted.push(message);
          const key = message.kind === 'invoke' ? message.command : message.kind;
          return Promise.resolve(answers.has(key) ? answers.get(key) : { ok: true });
        },
      },
    },
  };
}

beforeEach(async () => {
  view = await suite.open(null);
  const response = await fetch(`${suite.server.baseUrl}/bridge.js`);
  assert.equal(response.status, 200);
  const bridge = await response.text();
  await view.page.addInitScript(installHandler);
  // Injected twice, as at every document start: the second run keeps the API of the first.
  await view.page.addInitScript({ content: bridge });
  await view.page.addInitScript(() => { window.__firstApi = window.orlo; });
  await view.page.addInitScript({ content: bridge });
  await view.page.goto(`${suite.server.baseUrl}/overlay.html`);
});

const ev = (fn, arg) => view.page.evaluate(fn, arg);

test('a call posts the command with its arguments and settles with the answer or its error text', async () => {
  const cases = [
    { command: 'echo', args: { id: 'e1', n: 2 }, envelope: { ok: true, value: { n: 2 } }, outcome: { value: { n: 2 } } },
    { command: 'bos', args: undefined, envelope: { ok: true }, outcome: { value: null }, sent: {} },
    { command: 'fail', args: {}, envelope: { ok: false, error: 'Kayıt bulunamadı: e1' }, outcome: { error: 'Kayıt bulunamadı: e1' } },
    { command: 'garbled', args: {}, envelope: null, outcome: { error: 'Komut yanıt vermedi' } },
    { command: 'no_text', args: {}, envelope: { ok: false, error: 7 }, outcome: { error: 'Komut yanıt vermedi' } },
  ];
  for (const c of cases) {
    const seen = await ev(async ({ command, args, envelope }) => {
      window.__answer(command, envelope);
      const before = window.__posted.length;
      let outcome;
      try {
        outcome = { value: await window.orlo.invoke(command, args) };
      } catch (e) {
        outcome = { error: e, type: typeof e };
      }
      return { outcome, message: window.__posted[before] };
    }, c);
    const expected = 'error' in c.outcome ? { ...c.outcome, type: 'string' } : c.outcome;
    assert.deepEqual(seen.outcome, expected, c.command);
    assert.deepEqual(seen.message, { kind: 'invoke', command: c.command, args: c.sent ?? c.args }, c.command);
  }
});

test('arguments nested deeper than 128 levels are refused in the page and never posted', async () => {
  const cases = [
    { where: 'a member at the limit', depth: 127, asArgs: false, error: null },
    { where: 'a member one level too deep', depth: 128, asArgs: false,
      error: 'invalid args `a` for command `deep`: recursion limit exceeded' },
    { where: 'a bare array at the limit', depth: 128, asArgs: true, error: null },
    { where: 'a bare array one level too deep', depth: 129, asArgs: true, error: 'invalid message' },
  ];
  for (const c of cases) {
    const seen = await ev(async ({ depth, asArgs }) => {
      let nested = 1;
      for (let i = 0; i < depth; i += 1) nested = [nested];
      const before = window.__posted.length;
      try {
        await window.orlo.invoke('deep', asArgs ? nested : { a: nested });
        return { error: null, posted: window.__posted.length - before };
      } catch (e) {
        return { error: e, posted: window.__posted.length - before };
      }
    }, c);
    assert.equal(seen.error, c.error, c.where);
    assert.equal(seen.posted, c.error === null ? 1 : 0, c.where);
  }
});

test('events reach every listener in order until it is removed, past a listener that throws', async () => {
  const heard = await ev(async () => {
    const heard = [];
    await window.orlo.listen('olay', () => { throw new Error('dinleyici hatası'); });
    const stop = await window.orlo.listen('olay', (e) => heard.push(['first', e.event, e.payload]));
    await window.orlo.listen('olay', (e) => heard.push(['second', e.event, e.payload]));
    const errors = [];
    const log = console.error;
    console.error = (e) => errors.push(String(e));
    window.__orloDeliver('olay', { n: 1 });
    stop();
    window.__orloDeliver('olay', 'iki');
    window.__orloDeliver('baska', 3);
    console.error = log;
    return { heard, errors };
  });
  assert.deepEqual(heard.heard, [['first', 'olay', { n: 1 }], ['second', 'olay', { n: 1 }], ['second', 'olay', 'iki']]);
  assert.deepEqual(heard.errors, ['Error: dinleyici hatası', 'Error: dinleyici hatası']);
});

test('the API cannot be replaced, a second injection keeps the first, and paths and drags are posted as the shell reads them', async () => {
  const seen = await ev(async () => {
    const first = window.orlo;
    try { window.orlo = { invoke: () => Promise.resolve('sahte') }; } catch { /* not writable */ }
    try { first.invoke = () => Promise.resolve('sahte'); } catch { /* frozen */ }
    const before = window.__posted.length;
    await window.orlo.invoke('gercek');
    await window.orlo.startDragging();
    return {
      same: window.orlo === first && first === window.__firstApi,
      frozen: Object.isFrozen(window.orlo),
      posted: window.__posted.slice(before),
      src: window.orlo.convertFileSrc('/home/kişi/ses kaydı #1.wav'),
    };
  });
  assert.equal(seen.same, true);
  assert.equal(seen.frozen, true);
  assert.deepEqual(seen.posted, [{ kind: 'invoke', command: 'gercek', args: {} }, { kind: 'drag' }]);
  assert.equal(seen.src, 'orlo-asset://localhost/home/ki%C5%9Fi/ses%20kayd%C4%B1%20%231.wav');
});
