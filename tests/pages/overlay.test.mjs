// The overlay page as served to the overlay window: its states, texts, timers and level bars,
// driven by the events a dictation sends, with the page's clock under the test's control.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';

import { openPage } from './support/harness.mjs';
import { usePageSuite } from './support/suite.mjs';

const S1 = { session_id: '11111111-1111-4111-8111-111111111111', session_seq: 1 };
const S2 = { session_id: '22222222-2222-4222-8222-222222222222', session_seq: 2 };

const suite = usePageSuite('overlay');
let overlay;

beforeEach(async () => {
  overlay = await suite.open('overlay.html', { clock: true });
});

const emit = (name, payload) => overlay.emit(name, payload);
const run = (ms) => overlay.page.clock.runFor(ms);

function view() {
  return overlay.page.evaluate(() => {
    const pill = document.getElementById('pill');
    const ptext = document.getElementById('ptext');
    const shown = (el) => getComputedStyle(el).display !== 'none';
    return {
      classes: [...pill.classList].sort().join(' '),
      text: ptext.textContent,
      textShown: shown(ptext),
      clock: document.getElementById('recordClock').textContent,
      clockShown: shown(document.getElementById('recordClock')),
      meterShown: shown(document.getElementById('wave')),
      width: Math.round(pill.getBoundingClientRect().width * 10) / 10,
      bars: [...document.querySelectorAll('#wave .bar')].map((b) => parseFloat(b.style.height || '3.5')),
    };
  });
}

async function record(session, seconds) {
  await emit('session-started', { ...session });
  await emit('overlay-show', { ...session });
  await emit('recording-started', { ...session });
  await run(seconds * 1000);
}

test('the pill is hidden at load and shows with the dictation start, before the microphone runs', async () => {
  const atLoad = await view();
  assert.equal(atLoad.classes, '');
  assert.equal(await overlay.page.evaluate(() => getComputedStyle(document.getElementById('pill')).opacity), '0');
  await emit('session-started', { ...S1 });
  const started = await view();
  assert.equal(started.classes, 'active');
  assert.equal(started.meterShown, true);
  assert.equal(started.clockShown, false);
  assert.equal(started.textShown, false);
});

test('the pill writes in the page font of the main window, loaded with the page', async () => {
  await emit('overlay-flash', 'Pencere yakalandı');
  const font = await overlay.page.evaluate(async () => {
    await document.fonts.ready;
    return {
      family: getComputedStyle(document.getElementById('ptext')).fontFamily,
      loaded: document.fonts.check("13px 'DM Sans'"),
    };
  });
  assert.equal(font.family.split(',')[0].replaceAll(/["']/g, '').trim(), 'DM Sans');
  assert.equal(font.loaded, true);
  assert.deepEqual(overlay.errors, []);
});

test('the clock runs while recording and the first estimate follows the recorded length', async () => {
  for (const [seconds, clock, estimate] of [[10, '00:10', 1], [59, '00:59', 3], [65, '01:05', 4]]) {
    await record(S1, seconds);
    const recording = await view();
    assert.equal(recording.classes, 'active recording');
    assert.equal(recording.clock, clock);
    assert.equal(recording.clockShown, true);

    await emit('recording-stopped', { ...S1 });
    const processing = await view();
    assert.equal(processing.text, `Yazıya çevriliyor… ~${estimate} sn`, `${seconds} s`);
    assert.equal(processing.classes, 'active full processing');
    assert.equal(processing.width, 296);
    assert.equal(processing.meterShown, false);
    assert.equal(processing.clockShown, false);
    // The clock is stopped: time passing changes nothing.
    await run(2000);
    assert.equal((await view()).clock, clock);
  }
});

test('the processing text follows the stage and the estimate of the back end', async () => {
  const cases = [
    [{ stage: 'transcribing', estimate_seconds: 4 }, 'Yazıya çevriliyor… ~4 sn'],
    [{ stage: 'transcribing', estimate_seconds: 2.1 }, 'Yazıya çevriliyor… ~3 sn'],
    [{ stage: 'transcribing', estimate_seconds: 0 }, 'Yazıya çevriliyor… ~1 sn'],
    [{ stage: 'transcribing' }, 'Yazıya çevriliyor… ~1 sn'],
    [{}, 'Yazıya çevriliyor… ~1 sn'],
    [{ stage: 'organizing', raw_copied: true }, 'Düzenleniyor…\nHam metin panoda'],
    [{ stage: 'organizing', raw_copied: false }, 'Düzenleniyor…'],
  ];
  await record(S1, 3);
  for (const [payload, text] of cases) {
    await emit('overlay-processing', { ...payload, ...S1 });
    const shown = await view();
    assert.equal(shown.text, text, JSON.stringify(payload));
    assert.equal(shown.classes, 'active full processing');
  }
  const twoLines = await overlay.page.evaluate(() => document.getElementById('ptext').getClientRects()[0].height);
  await emit('overlay-processing', { stage: 'organizing', raw_copied: true, ...S1 });
  const height = await overlay.page.evaluate(() => document.getElementById('ptext').getClientRects()[0].height);
  assert.ok(height > twoLines * 1.5, `the organising text takes two lines (${twoLines} → ${height})`);
});

test('a string flash shows at once, hides the pill after 3,000 ms and the clock stays off', async () => {
  await record(S1, 5);
  await emit('overlay-flash', 'Pencere yakalandı');
  const flashed = await view();
  assert.equal(flashed.classes, 'active flash');
  assert.equal(flashed.text, 'Pencere yakalandı');
  assert.equal(flashed.meterShown, false);
  assert.equal(flashed.clockShown, false);
  assert.equal(flashed.width, 296);

  await run(2999);
  assert.equal((await view()).classes, 'active flash');
  await run(1);
  const gone = await view();
  assert.equal(gone.classes, '');
  assert.equal(gone.text, '');
  // Events that set no state keep the pill hidden; the next state brings it back.
  await emit('audio-level', { level: 0.5, ...S1 });
  await run(1000);
  assert.equal((await view()).classes, '');
  await emit('recording-stopped', { ...S1 });
  assert.equal((await view()).classes, 'active full processing');
});

test('flashes, failures and warnings are announced to screen readers', async () => {
  const region = () => overlay.page.evaluate(() => {
    const live = document.getElementById('announce');
    const box = live.getBoundingClientRect();
    return { text: live.textContent, live: live.getAttribute('aria-live'), role: live.getAttribute('role'), drawn: box.width > 1 || box.height > 1 };
  });
  assert.deepEqual(await region(), { text: '', live: 'polite', role: 'status', drawn: false });
  await emit('overlay-flash', 'Pencere yakalandı');
  assert.equal((await region()).text, 'Pencere yakalandı');
  await record(S1, 1);
  await emit('mic-warning', { message: 'Mikrofon sessizdi (USB) → Dahili', ...S1 });
  assert.equal((await region()).text, 'Mikrofon sessizdi (USB) → Dahili');
  await emit('overlay-flash', { message: 'Mikrofon açılamadı', ...S1 });
  assert.equal((await region()).text, 'Mikrofon açılamadı');
  // The processing text is the pill's own status, not a message.
  await emit('overlay-processing', { stage: 'transcribing', estimate_seconds: 2, ...S1 });
  assert.equal((await region()).text, 'Mikrofon açılamadı');
});

test('a second flash restarts the time from its own arrival', async () => {
  await emit('overlay-flash', 'birinci');
  await run(2000);
  await emit('overlay-flash', { message: 'ikinci', ...S1 });
  await run(2500);
  assert.equal((await view()).text, 'ikinci');
  await run(500);
  assert.equal((await view()).classes, '');
});

test('an object flash is shown only for the followed session', async () => {
  await emit('session-started', { ...S2 });
  await emit('overlay-flash', { message: 'eski dikte', ...S1 });
  await emit('overlay-flash', null);
  assert.equal((await view()).classes, 'active');
  await emit('overlay-flash', { message: 'Mikrofon açılamadı', ...S2 });
  const shown = await view();
  assert.equal(shown.classes, 'active flash');
  assert.equal(shown.text, 'Mikrofon açılamadı');
});

test('a microphone warning shows for 4,000 ms while the recording goes on', async () => {
  await record(S1, 2);
  await emit('mic-warning', { message: 'Mikrofondan ses gelmiyor', ...S1 });
  const warned = await view();
  assert.equal(warned.classes, 'active recording warn');
  assert.equal(warned.text, 'Mikrofondan ses gelmiyor');
  assert.equal(warned.meterShown, true);
  assert.equal(warned.clockShown, true);
  assert.equal(warned.width, 296);
  assert.equal(await overlay.page.evaluate(() => getComputedStyle(document.getElementById('ptext')).color), 'rgb(255, 184, 77)');

  await run(4000);
  const after = await view();
  assert.equal(after.classes, 'active recording');
  assert.equal(after.text, '');
  assert.equal(after.clock, '00:06');
});

test('a flash or the processing text ends a warning at once', async () => {
  for (const [name, payload, classes] of [
    ['overlay-flash', { message: 'Kayıt çok kısa' }, 'active flash'],
    ['overlay-processing', { stage: 'transcribing', estimate_seconds: 2 }, 'active full processing'],
  ]) {
    await record(S1, 1);
    await emit('mic-warning', { message: 'uyarı', ...S1 });
    await emit(name, { ...payload, ...S1 });
    assert.equal((await view()).classes, classes, name);
    // The cancelled warning timer must not empty the newer text later.
    const text = (await view()).text;
    await run(2500);
    assert.equal((await view()).text, text, name);
    await emit('overlay-hide', { ...S1 });
  }
});

test('the level bars rise to at most 20.4 px and settle at 3.5 px', async () => {
  await record(S1, 1);
  await emit('audio-level', { level: 1, ...S1 });
  let tallest = 0;
  for (let i = 0; i < 60; i++) {
    await run(16);
    const { bars } = await view();
    for (const h of bars) assert.ok(h >= 3.5 && h <= 20.4, `bar height ${h}`);
    tallest = Math.max(tallest, ...bars);
  }
  assert.ok(tallest > 17, `the loudest bar reached ${tallest} px`);

  await emit('audio-level', { level: 0, ...S1 });
  await run(3000);
  assert.deepEqual((await view()).bars, Array(9).fill(3.5));
});

test('levels outside [0, 1] are clamped and null counts as silence', async () => {
  const loudest = async (level) => {
    await emit('audio-level', { level, ...S1 });
    let top = 0;
    for (let i = 0; i < 40; i++) {
      await run(16);
      top = Math.max(top, ...(await view()).bars);
    }
    return top;
  };
  await record(S1, 1);
  const over = await loudest(1.7);
  assert.ok(over <= 20.4 && over > 17, `1.7 draws as 1 (${over})`);
  for (const level of [-0.4, null]) {
    await emit('audio-level', { level: 0, ...S1 });
    await run(3000);
    assert.equal(await loudest(level), 3.5, `level ${level}`);
  }
});

test('the bars stand still while processing', async () => {
  await record(S1, 1);
  await emit('audio-level', { level: 1, ...S1 });
  await run(500);
  await emit('recording-stopped', { ...S1 });
  const before = (await view()).bars;
  await run(1000);
  assert.deepEqual((await view()).bars, before);
});

test('the meter asks for frames only while the pill is shown', async () => {
  // Counts the page's frame requests from here on.
  await overlay.page.evaluate(() => {
    window.__frames = 0;
    const request = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => {
      window.__frames += 1;
      return request(callback);
    };
  });
  const framesOver = async (ms) => {
    await overlay.page.evaluate(() => { window.__frames = 0; });
    await run(ms);
    return overlay.page.evaluate(() => window.__frames);
  };
  assert.equal(await framesOver(1000), 0, 'at load');

  await record(S1, 1);
  assert.ok((await framesOver(1000)) > 0, 'while recording');
  await emit('recording-stopped', { ...S1 });
  assert.ok((await framesOver(1000)) > 0, 'while processing');
  await emit('overlay-hide', { ...S1 });
  await run(100);
  assert.equal(await framesOver(1000), 0, 'after overlay-hide');

  // A flash shows the pill and hides it by itself after 3,000 ms.
  await emit('overlay-flash', 'Pencere yakalandı');
  assert.ok((await framesOver(1000)) > 0, 'while a flash shows');
  await run(2500);
  assert.equal(await framesOver(1000), 0, 'after the flash');

  // A new dictation starts the loop again and the bars follow its level.
  await record(S2, 1);
  await emit('audio-level', { level: 1, ...S2 });
  await run(500);
  assert.ok(Math.max(...(await view()).bars) > 17);
});

test('overlay-hide fades the pill out and a new dictation starts afresh', async () => {
  await record(S1, 3);
  await emit('mic-warning', { message: 'uyarı', ...S1 });
  await emit('overlay-hide', { ...S1 });
  const hidden = await view();
  assert.equal(hidden.classes, '');
  assert.equal(hidden.text, '');

  await emit('session-started', { ...S2 });
  const fresh = await view();
  assert.equal(fresh.classes, 'active');
  assert.equal(fresh.clock, '00:00');
  // Late events of the older dictation no longer reach the page.
  await emit('overlay-processing', { stage: 'organizing', raw_copied: true, ...S1 });
  assert.equal((await view()).classes, 'active');
});

// Starts the page's first drawing (the shell calls it once the page has loaded) and notes every
// look the pill takes from here on.
async function startFirstDrawing() {
  await overlay.page.evaluate(() => {
    window.__looks = [];
    new MutationObserver(() => window.__looks.push(document.getElementById('pill').className)).observe(
      document.getElementById('pill'), { attributes: true, attributeFilter: ['class'] });
    window.__drawn = false;
    drawEachStateOnce().then(() => { window.__drawn = true; });
  });
}

// Moves the page's clock on (its frames with it) until `probe` holds, for at most 60 s of page time.
async function runUntil(probe) {
  for (let step = 0; step < 1200; step++) {
    if (await overlay.page.evaluate(probe)) return true;
    await run(50);
  }
  return overlay.page.evaluate(probe);
}

test('the first drawing shows each look of the pill once, then hides it and has announced nothing', async () => {
  await startFirstDrawing();
  assert.equal(await runUntil(() => window.__drawn), true);
  const looks = await overlay.page.evaluate(() => window.__looks.join(' ').split(' '));
  for (const look of ['active', 'recording', 'processing', 'full', 'flash', 'warn']) {
    assert.ok(looks.includes(look), look);
  }
  const after = await view();
  assert.equal(after.classes, '');
  assert.equal(after.text, '');
  assert.equal(await overlay.page.evaluate(() => document.getElementById('announce').textContent), '');
  // The followed dictation is still none: the first one's events all reach the page.
  await emit('session-started', { ...S1 });
  assert.equal((await view()).classes, 'active');
});

test('an event before or during the first drawing ends it with the state a fresh page shows', async () => {
  const cases = [
    { when: 'before', name: 'session-started', payload: S1, classes: 'active', announced: '' },
    { when: 'during', name: 'session-started', payload: S1, classes: 'active', announced: '' },
    { when: 'during', name: 'overlay-flash', payload: 'Pencere yakalandı', classes: 'active flash', announced: 'Pencere yakalandı' },
  ];
  for (const c of cases) {
    overlay = await suite.open('overlay.html', { clock: true });
    // A message hides itself after seconds, which the frames of a busy machine may take: the
    // page's timers of a second or more are held.
    await overlay.page.evaluate(() => {
      const later = window.setTimeout;
      window.setTimeout = (work, ms, ...args) => (ms >= 1000 ? 0 : later(work, ms, ...args));
    });
    if (c.when === 'before') await emit(c.name, c.payload);
    await startFirstDrawing();
    if (c.when === 'during') {
      assert.equal(await runUntil(() => document.getElementById('pill').classList.contains('processing')), true);
      await emit(c.name, c.payload);
    }
    assert.equal(await runUntil(() => window.__drawn), true, c.when + ' ' + c.name);
    const seen = await view();
    assert.equal(seen.classes, c.classes, c.when + ' ' + c.name);
    assert.equal(seen.text, c.name === 'overlay-flash' ? c.payload : '');
    assert.equal(await overlay.page.evaluate(() => document.getElementById('announce').textContent), c.announced);
  }
});

test('the inline script runs under the page policy and a changed byte is refused', async () => {
  assert.match(overlay.response.headers()['content-security-policy'] || '', /script-src [^;]*'sha256-/);
  assert.equal(await overlay.page.evaluate(() => window.__bridge.listening('session-started')), 1);
  assert.deepEqual(await overlay.page.evaluate(() => window.__bridge.violations), []);

  // The same page with one byte of its inline script changed, served with the same headers.
  const tampered = await openPage(suite.browser, suite.server, null);
  await tampered.page.route('**/overlay.html', async (route) => {
    const response = await route.fetch();
    const body = (await response.text()).replace('const RISE = 0.5;', 'const RISE = 0.6;');
    assert.notEqual(body, await response.text());
    await route.fulfill({ response, body });
  });
  await tampered.page.goto(`${suite.server.baseUrl}/overlay.html`);
  await tampered.page.waitForFunction(() => window.__bridge.violations.length > 0, null, { timeout: 10000 });
  const violations = await tampered.page.evaluate(() => window.__bridge.violations);
  assert.match(violations[0].directive, /^script-src/);
  assert.equal(await tampered.page.evaluate(() => window.__bridge.listening('session-started')), 0);
  await tampered.close();
});
