// The dictation detail view of the main window as served: opened from the history list, with the
// back-end bridge scripted, the clock and the time zone fixed, and chosen calls held open so
// that the states in between can be seen.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import { waitInPage } from './support/harness.mjs';
import { usePageSuite } from './support/suite.mjs';

// 00:30 on 15 December 2026 in Istanbul (UTC+3).
const NOW = new Date('2026-12-14T21:30:00Z');
const AUDIO = '/home/deniz/.local/share/orlo-sayl/audio/a1.wav';
const SCREEN = '/home/deniz/.local/share/orlo-sayl/screens/a1.png';

function entry(id, extra = {}) {
  return {
    stt_ms: 820, enhance_ms: null, paste_ms: 40, total_ms: 1460, model: 'ggml-large-v3-turbo-q5_0.bin',
    audio_device: 'Mikrofon', tier: 'direct', id, content: `metin ${id}`, raw_content: `metin ${id}`,
    app_name: 'TextEdit', app_bundle_id: 'org.example.TextEdit', audio_path: AUDIO, duration_ms: 4250,
    created_at: '2026-03-07T09:05:00+03:00', typed_context: null, screen_path: null, ...extra,
  };
}

const INFO_48K = { native: true, native_rate: 48000, mp3: true, format: 'wav' };

const DEFAULT_REPLIES = {
  get_stats: { value: { time_saved_min: 0, wpm: 0, streak_days: 0, total_words: 0, total_entries: 1, today_count: 0, total_ms_p50_7d: null } },
  get_settings: { value: { onboarded: true, user_name: 'Deniz' } },
  get_permissions: { value: { microphone: 'granted', accessibility: 'granted', input_monitoring: 'granted' } },
  model_status: { value: { present: true } },
  get_app_icon: { value: null },
  audio_export_info: { value: INFO_48K },
};

const suite = usePageSuite('detail');
let win;

// The shell's file-to-URL conversion, pointed at this server (the local-file protocol exists
// only in the shell; the test answers those requests itself), and calls that a test holds
// open: a held command's promise waits until the test settles it.
function extendBridge() {
  window.orlo.convertFileSrc = (p) => `${location.origin}/__local${String(p).split('/').map(encodeURIComponent).join('/')}`;
  const held = new Map();
  const invoke = window.orlo.invoke;
  window.__held = {
    hold(command) { held.set(command, []); },
    pending(command) { return (held.get(command) || []).length; },
    settle(command, outcome) {
      const waiting = held.get(command).shift();
      if ('error' in outcome) waiting.reject(outcome.error); else waiting.resolve(outcome.value);
    },
  };
  window.orlo.invoke = (command, args = {}) => {
    if (!held.has(command)) return invoke(command, args);
    window.__bridge.calls.push({ command, args });
    return new Promise((resolve, reject) => held.get(command).push({ resolve, reject }));
  };
}

// A tone as a 16 kHz mono 16-bit WAV, as the application records: half a second unless said.
function toneWav(seconds = 0.5, frequency = 440) {
  const rate = 16000;
  const samples = Math.round(rate * seconds);
  const wav = Buffer.alloc(44 + samples * 2);
  wav.write('RIFF', 0);
  wav.writeUInt32LE(36 + samples * 2, 4);
  wav.write('WAVEfmt ', 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(rate, 24);
  wav.writeUInt32LE(rate * 2, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write('data', 36);
  wav.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i += 1) wav.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * frequency * i) / rate)), 44 + i * 2);
  return wav;
}

// Recordings of one second each, for the player.
const PLAYED = ['p1', 'p2', 'p3'].map((id, i) => ({ id, path: AUDIO.replace('a1.wav', `${id}.wav`), frequency: 330 + 110 * i }));
// Ten seconds, long enough to be paused in its middle however slowly the test runs.
const LONG = AUDIO.replace('a1.wav', 'uzun.wav');

const LOCAL_FILES = new Map([
  [AUDIO, { contentType: 'audio/wav', body: toneWav() }],
  ...PLAYED.map(({ path, frequency }) => [path, { contentType: 'audio/wav', body: toneWav(1, frequency) }]),
  [LONG, { contentType: 'audio/wav', body: toneWav(10) }],
  [SCREEN, { contentType: 'image/png', body: fs.readFileSync(new URL('../../ui/brand-icon.png', import.meta.url)) }],
]);

// What the browser logs for a local file that does not exist.
const NOT_FOUND = 'Failed to load resource: the server responded with a status of 404 (Not Found)';

// Opens index.html with the history given; `prepare` is one more script to run before the page's.
async function open(items, replies = {}, { prepare } = {}) {
  const serveLocalFiles = async (view) => {
    await view.page.addInitScript(extendBridge);
    if (prepare) await view.page.addInitScript(prepare);
    view.localRequests = [];
    await view.page.route(`${suite.server.baseUrl}/__local/**`, (route) => {
      const file = decodeURIComponent(new URL(route.request().url()).pathname.slice('/__local'.length));
      view.localRequests.push(file);
      const found = LOCAL_FILES.get(file);
      return route.fulfill(found ? { status: 200, ...found } : { status: 404, body: '' });
    });
  };
  win = await suite.openMain({ ...DEFAULT_REPLIES, get_history: { value: items }, ...replies },
    { time: NOW, prepare: serveLocalFiles });
  // The history can arrive before the page's later scripts have run: wait for both.
  await waitInPage(win.page, (n) => document.readyState === 'complete' && document.querySelectorAll('.history-row').length === n, items.length);
  return win;
}

async function openRow(id) {
  await win.page.click(`.history-row[data-id="${id}"] .row-app`);
  await waitInPage(win.page, () => !document.getElementById('detail').hidden);
}

// Polls a condition on the test's side until it holds, for at most `timeoutMs`.
async function waitFor(condition, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`condition not met within ${timeoutMs} ms: ${condition}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

const ev = (fn, arg) => win.page.evaluate(fn, arg);
const text = (id) => ev((i) => document.getElementById(i).textContent, id);
const hidden = (id) => ev((i) => document.getElementById(i).hidden, id);
const disabled = (id) => ev((i) => document.getElementById(i).disabled, id);
const calls = (command) => ev((c) => window.__bridge.calls.filter((x) => x.command === c).map((x) => x.args), command);
const reply = (command, outcome) => ev(([c, o]) => window.__bridge.reply(c, o), [command, outcome]);
const hold = (command) => ev((c) => window.__held.hold(c), command);
const settle = (command, outcome) => ev(([c, o]) => window.__held.settle(c, o), [command, outcome]);
// Lets the page finish the work that an answer started (promise continuations only).
const settled = () => ev(async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
});
const waitPending = (command, n = 1) => waitInPage(win.page, ([c, k]) => window.__held.pending(c) === k, [command, n]);

function exportView() {
  return ev(() => {
    const option = (list, value) => document.querySelector(`#${list} option[value="${value}"]`);
    return {
      format: document.getElementById('dFormat').value,
      mp3: { label: option('dFormat', 'mp3').textContent, disabled: option('dFormat', 'mp3').disabled },
      quality: document.getElementById('dQuality').value,
      native: { label: option('dQuality', 'native').textContent, disabled: option('dQuality', 'native').disabled },
      tip: document.getElementById('dQuality').title,
    };
  });
}

test('an entry with audio shows its header, text, player and enabled export controls', async () => {
  await open([
    entry('a1', { raw_content: 'ham metin', typed_context: '  Sayın ilgili,\n ', screen_path: SCREEN }),
    entry('b2', {
      screen_path: '/home/deniz/.local/share/orlo-sayl/screens/yok.png',
      audio_path: '/home/deniz/.local/share/orlo-sayl/audio/yok.wav',
    }),
  ]);
  assert.equal(await text('dMeta'), '—');
  await openRow('a1');
  assert.equal(await text('dAppName'), 'TextEdit');
  assert.equal(await text('dApp'), 'T');
  assert.equal(await text('dMeta'), '7 Mart 2026 09:05 · 4.3 sn');
  assert.equal(await text('dTranscript'), 'metin a1');
  assert.equal(await hidden('dContext'), false);
  assert.equal(await text('dContextText'), 'Sayın ilgili,');
  assert.equal(await hidden('dRawToggle'), false);
  assert.equal(await text('dRawToggle'), 'Ham hali');
  assert.equal(await hidden('dAudio'), false);
  assert.equal(await hidden('dNoAudio'), true);
  for (const id of ['dFormat', 'dQuality', 'dDownload', 'dRetranscribe']) assert.equal(await disabled(id), false, id);
  assert.deepEqual(await calls('audio_export_info'), [{ id: 'a1' }]);
  await waitInPage(win.page, () => document.getElementById('dScreen').complete);
  assert.equal(await hidden('dScreen'), false);
  // The recording is read from the local-file protocol and decoded in the page: the controls
  // know its length.
  await waitInPage(win.page, () => !document.getElementById('dPlay').disabled, undefined, 30000);
  assert.equal(await ev(() => document.getElementById('dSeek').max), '0.5');
  assert.equal(await text('dTime'), '0:00 / 0:00');
  assert.equal(await ev(() => document.getElementById('dPlay').getAttribute('aria-label')), 'Oynat');
  assert.deepEqual(win.localRequests.filter((f) => f.endsWith('.wav')), [AUDIO]);

  // The raw toggle flips the box and its label.
  await win.page.click('#dRawToggle');
  assert.equal(await text('dTranscript'), 'ham metin');
  assert.equal(await text('dRawToggle'), 'İşlenmiş hali');
  await win.page.click('#dRawToggle');
  assert.equal(await text('dTranscript'), 'metin a1');
  assert.equal(await text('dRawToggle'), 'Ham hali');

  // A capture that cannot be loaded hides itself; a recording that cannot be read leaves the
  // player empty.
  await win.page.keyboard.press('Escape');
  assert.equal(await hidden('detail'), true);
  await openRow('b2');
  await waitInPage(win.page, () => document.getElementById('dScreen').hidden);
  await waitFor(() => win.errors.length >= 2);
  assert.deepEqual(win.errors.splice(0), [NOT_FOUND, NOT_FOUND]);
  await waitInPage(win.page, () => document.getElementById('dTime').textContent === 'Ses kaydı okunamadı');
  assert.equal(await disabled('dPlay'), true);
  assert.equal(await disabled('dSeek'), true);
});

test('an entry without audio says so, disables export and re-transcription and asks no export choices', async () => {
  await open([entry('n1', { audio_path: null, duration_ms: 0, created_at: null, app_name: '', app_bundle_id: null })]);
  await openRow('n1');
  assert.equal(await hidden('dNoAudio'), false);
  assert.equal(await text('dNoAudio'), 'Bu dikteye ait ses kaydı yok.');
  assert.equal(await hidden('dAudio'), true);
  for (const id of ['dFormat', 'dQuality', 'dDownload', 'dRetranscribe']) assert.equal(await disabled(id), true, id);
  assert.deepEqual(await calls('audio_export_info'), []);
  // Raw text equal to the text: no toggle; no context, capture, date or length.
  assert.equal(await hidden('dRawToggle'), true);
  assert.equal(await hidden('dContext'), true);
  assert.equal(await hidden('dScreen'), true);
  assert.equal(await text('dMeta'), '');
  assert.equal(await text('dAppName'), 'Orlo Sayl');
  assert.equal(await text('dApp'), 'O');
  // A click on the disabled button starts nothing.
  await win.page.click('#dDownload', { force: true });
  assert.deepEqual(await calls('export_audio'), []);
});

test('export choices fill the lists from the answer for the entry still shown', async () => {
  const cases = [
    {
      name: '44.1 kHz copy, no MP3 encoder, MP3 remembered',
      info: { native: true, native_rate: 44100, mp3: false, format: 'mp3' },
      view: {
        format: 'wav', mp3: { label: 'MP3 (lame gerekli)', disabled: true }, quality: 'native',
        native: { label: 'Özgün 44.1 kHz', disabled: false }, tip: 'Mikrofonun özgün kaydı (kayıpsız)',
      },
    },
    {
      name: '48 kHz copy, FLAC remembered',
      info: { native: true, native_rate: 48000, mp3: true, format: 'flac' },
      view: {
        format: 'flac', mp3: { label: 'MP3', disabled: false }, quality: 'native',
        native: { label: 'Özgün 48 kHz', disabled: false }, tip: 'Mikrofonun özgün kaydı (kayıpsız)',
      },
    },
    {
      name: 'no lossless copy',
      info: { native: false, native_rate: null, mp3: true, format: 'mp3' },
      view: {
        format: 'mp3', mp3: { label: 'MP3', disabled: false }, quality: 'speech',
        native: { label: 'Özgün (bu kayıtta yok)', disabled: true },
        tip: 'Bu kayıt 0.6.4 öncesi: yalnız 16 kHz konuşma sesi saklanmış',
      },
    },
    {
      name: 'a copy whose rate cannot be read',
      info: { native: true, native_rate: null, mp3: true, format: 'aiff' },
      view: {
        format: 'aiff', mp3: { label: 'MP3', disabled: false }, quality: 'native',
        native: { label: 'Özgün (bu kayıtta yok)', disabled: false }, tip: 'Mikrofonun özgün kaydı (kayıpsız)',
      },
    },
  ];
  await open([entry('a1'), entry('b2', { created_at: '2026-03-07T09:00:00+03:00' })]);
  await hold('audio_export_info');
  for (const c of cases) {
    await openRow('a1');
    await waitPending('audio_export_info');
    await settle('audio_export_info', { value: c.info });
    await waitInPage(win.page, (label) => document.querySelector('#dQuality option[value="native"]').textContent === label, c.view.native.label);
    assert.deepEqual(await exportView(), c.view, c.name);
    await ev(() => closeDetail());
  }

  // An answer that arrives after the modal moved to another entry changes nothing.
  await openRow('a1');
  await waitPending('audio_export_info');
  const before = await exportView();
  await ev(() => closeDetail());
  await openRow('b2');
  await waitPending('audio_export_info', 2);
  await settle('audio_export_info', { value: { native: false, native_rate: null, mp3: false, format: 'flac' } });
  await settled();
  assert.deepEqual(await exportView(), before);
  // A failed call leaves the lists as they were.
  await settle('audio_export_info', { error: 'veritabanı kilitli' });
  await settled();
  assert.deepEqual(await exportView(), before);
});

test('export sends the lists and the proposed name, then reports success, cancel and failure', async () => {
  await open([
    entry('a1', { app_name: '  TextEdit ' }),
    entry('b2', { created_at: null, app_name: '' }),
  ]);
  await hold('export_audio');
  await openRow('a1');
  await waitInPage(win.page, () => document.querySelector('#dQuality option[value="native"]').textContent === 'Özgün 48 kHz');
  await win.page.selectOption('#dFormat', 'm4a');
  await win.page.selectOption('#dQuality', 'speech');
  await win.page.click('#dDownload');
  await waitPending('export_audio');
  assert.deepEqual(await calls('export_audio'), [
    { id: 'a1', format: 'm4a', quality: 'speech', fileStem: 'OrloSayl_2026-03-07_09-05_TextEdit' },
  ]);
  assert.equal(await text('dDownload'), 'Hazırlanıyor…');
  for (const id of ['dFormat', 'dQuality', 'dDownload']) assert.equal(await disabled(id), true, id);
  assert.equal(await hidden('dExportStatus'), true);
  // A second click while the first export runs starts nothing.
  await ev(() => exportAudio());
  assert.equal((await calls('export_audio')).length, 1);

  await settle('export_audio', { value: '/home/deniz/Müzik/kayıt <1>.m4a' });
  await waitInPage(win.page, () => !document.getElementById('dExportStatus').hidden);
  assert.equal(await text('dExportMsg'), 'Kaydedildi ✓ kayıt <1>.m4a');
  assert.equal(await ev(() => document.getElementById('dExportStatus').classList.contains('failed')), false);
  assert.equal(await hidden('dReveal'), false);
  assert.equal(await text('dReveal'), 'Dosya yöneticisinde göster');
  assert.equal(await text('dDownload'), 'Kaydedildi ✓');
  for (const id of ['dFormat', 'dQuality', 'dDownload']) assert.equal(await disabled(id), false, id);
  // The choices are asked again after the export.
  assert.equal((await calls('audio_export_info')).length, 2);
  await win.page.clock.runFor(1499);
  assert.equal(await text('dDownload'), 'Kaydedildi ✓');
  await win.page.clock.runFor(1);
  assert.equal(await text('dDownload'), 'Ses indir');

  await win.page.click('#dReveal');
  assert.deepEqual(await calls('reveal_in_finder'), [{ path: '/home/deniz/Müzik/kayıt <1>.m4a' }]);
  await reply('reveal_in_finder', { error: 'dosya yöneticisi <yok>' });
  await win.page.click('#dReveal');
  await waitInPage(win.page, () => document.getElementById('dExportMsg').textContent.startsWith('Dosya yöneticisi'));
  assert.equal(await text('dExportMsg'), 'Dosya yöneticisi açılamadı: dosya yöneticisi <yok>');
  assert.equal(await ev(() => document.getElementById('dExportStatus').classList.contains('failed')), true);
  assert.equal(await hidden('dReveal'), true);

  // Cancelled: no status, the button reads "Ses indir" again.
  await win.page.click('#dDownload');
  await waitPending('export_audio');
  assert.equal(await hidden('dExportStatus'), true);
  await settle('export_audio', { value: null });
  await waitInPage(win.page, () => !document.getElementById('dDownload').disabled);
  assert.equal(await text('dDownload'), 'Ses indir');
  assert.equal(await hidden('dExportStatus'), true);

  // Failed: the error in the failure colour, no reveal link.
  await win.page.click('#dDownload');
  await waitPending('export_audio');
  await settle('export_audio', { error: 'MP3 için lame ya da ffmpeg gerekli (Terminal: sudo apt install lame).' });
  await waitInPage(win.page, () => !document.getElementById('dExportStatus').hidden);
  assert.equal(await text('dExportMsg'), 'İndirilemedi: MP3 için lame ya da ffmpeg gerekli (Terminal: sudo apt install lame).');
  assert.equal(await ev(() => getComputedStyle(document.getElementById('dExportStatus')).color), 'rgb(255, 107, 107)');
  assert.equal(await hidden('dReveal'), true);
  assert.equal(await text('dDownload'), 'Ses indir');

  // Without a date the name takes the current time; without an application it is left out.
  await ev(() => closeDetail());
  await openRow('b2');
  await win.page.click('#dDownload');
  await waitPending('export_audio');
  assert.equal((await calls('export_audio')).at(-1).fileStem, 'OrloSayl_2026-12-15_00-31');
  await settle('export_audio', { value: null });
});

test('closing the view while an export runs changes only the button label', async () => {
  await open([entry('a1'), entry('b2')]);
  await hold('export_audio');
  await openRow('a1');
  await win.page.click('#dDownload');
  await waitPending('export_audio');
  await win.page.keyboard.press('Escape');
  assert.equal(await hidden('detail'), true);
  await openRow('b2');
  // The flag is page-wide: the second entry's click waits for the first export to end.
  await win.page.click('#dDownload');
  assert.equal((await calls('export_audio')).length, 1);
  await settle('export_audio', { value: '/tmp/a1.wav' });
  await waitInPage(win.page, () => document.getElementById('dDownload').textContent === 'Ses indir');
  assert.equal(await hidden('dExportStatus'), true);
  assert.equal(await ev(() => lastExportPath), null);
  await win.page.click('#dDownload');
  assert.deepEqual((await calls('export_audio')).map((c) => c.id), ['a1', 'b2']);
  await settle('export_audio', { value: null });
});

test('back-end texts are shown as text, never as markup', async () => {
  const hostile = '<img src=x onerror="window.__pwned=1">';
  await open([entry('a1', { app_name: hostile, content: `<b>${hostile}</b>`, typed_context: '<i>bağlam</i>' })], {
    export_audio: { error: '<script>window.__pwned=2</script>' },
  });
  await openRow('a1');
  assert.equal(await text('dAppName'), hostile);
  assert.equal(await text('dApp'), '<');
  assert.equal(await text('dTranscript'), `<b>${hostile}</b>`);
  assert.equal(await text('dContextText'), '<i>bağlam</i>');
  await win.page.click('#dDownload');
  await waitInPage(win.page, () => !document.getElementById('dExportStatus').hidden);
  assert.equal(await text('dExportMsg'), 'İndirilemedi: <script>window.__pwned=2</script>');
  assert.equal(await ev(() => document.querySelectorAll('#detail img:not(#dScreen), #detail b, #detail i, #detail script').length), 0);
  assert.equal(await ev(() => window.__pwned), undefined);
});

test('editing saves the trimmed text, an empty text saves nothing, a failed save stays in editing', async () => {
  await open([entry('a1', { raw_content: 'ham  metin' })]);
  await openRow('a1');
  await win.page.click('#dRawToggle');
  await win.page.click('#dEdit');
  assert.equal(await text('dEdit'), 'Kaydet');
  assert.equal(await hidden('dEditArea'), false);
  assert.equal(await hidden('dTranscript'), true);
  // The area starts with the text shown (the raw form here) and has the focus.
  assert.equal(await ev(() => document.getElementById('dEditArea').value), 'ham  metin');
  assert.equal(await ev(() => document.activeElement.id), 'dEditArea');
  await win.page.fill('#dEditArea', '  yeni\nmetin \n ');
  await win.page.click('#dEdit');
  await waitInPage(win.page, () => document.getElementById('dEdit').textContent === 'Düzenle');
  assert.deepEqual(await calls('update_entry_text'), [{ id: 'a1', text: 'yeni\nmetin' }]);
  assert.equal(await text('dTranscript'), 'yeni\nmetin');
  assert.equal(await hidden('dEditArea'), true);
  assert.equal((await calls('get_history')).length, 2);

  await win.page.click('#dEdit');
  await win.page.fill('#dEditArea', ' \n ');
  await win.page.click('#dEdit');
  assert.equal(await text('dEdit'), 'Düzenle');
  assert.equal((await calls('update_entry_text')).length, 1);
  assert.equal(await text('dTranscript'), 'yeni\nmetin');

  await reply('update_entry_text', { error: 'veritabanı kilitli' });
  await win.page.click('#dEdit');
  await win.page.fill('#dEditArea', 'başka');
  await win.page.click('#dEdit');
  await waitInPage(win.page, () => window.__bridge.calls.filter((c) => c.command === 'update_entry_text').length === 2);
  await settled();
  assert.equal(await text('dEdit'), 'Kaydet');
  assert.equal(await hidden('dEditArea'), false);
  assert.equal(await ev(() => document.getElementById('dEditArea').value), 'başka');
  assert.equal(await hidden('dExportStatus'), true);

  // Closing leaves editing; the next opening shows the text again.
  await win.page.click('#dClose');
  assert.equal(await hidden('detail'), true);
  await openRow('a1');
  assert.equal(await text('dEdit'), 'Düzenle');
  assert.equal(await hidden('dTranscript'), false);
});

test('copy buttons copy the shown text, and the context joined with it', async () => {
  const cases = [
    { context: '  Merhaba ', content: 'dünya', all: 'Merhaba dünya' },
    { context: 'Merhaba', content: '', all: 'Merhaba' },
  ];
  await open(cases.map((c, i) => entry(`c${i}`, { typed_context: c.context, content: c.content, raw_content: 'ham' })));
  for (const [i, c] of cases.entries()) {
    await openRow(`c${i}`);
    await win.page.click('#dCopyAll');
    await waitInPage(win.page, () => document.getElementById('dCopyAll').classList.contains('copied'));
    assert.deepEqual((await calls('copy_text')).at(-1), { text: c.all });
    await win.page.click('#dRawToggle');
    await win.page.click('#dCopyTop');
    assert.deepEqual((await calls('copy_text')).at(-1), { text: 'ham' });
    await win.page.clock.runFor(1000);
    assert.equal(await ev(() => document.getElementById('dCopyAll').classList.contains('copied')), false);
    await win.page.click('#dBackdrop', { position: { x: 10, y: 300 } });
    assert.equal(await hidden('detail'), true);
  }
});

test('teaching a term sends the trimmed term and heard-as text; a failure keeps the form', async () => {
  await open([entry('a1')]);
  await openRow('a1');
  assert.equal(await hidden('teachForm'), true);
  await win.page.click('#dTeach');
  assert.equal(await hidden('teachForm'), false);
  assert.equal(await ev(() => document.activeElement.id), 'teachTerm');
  assert.equal(await ev(() => document.getElementById('teachTerm').placeholder), 'Doğru yazım (ör. Higgsfield)');
  assert.equal(await ev(() => document.getElementById('teachSounds').placeholder), 'Nasıl duyulmuş (ör. higsfild, hicsfild)');

  await win.page.fill('#teachTerm', '   ');
  await win.page.click('#teachSave');
  assert.deepEqual(await calls('add_dict_word'), []);

  await reply('add_dict_word', { error: 'terim zaten var' });
  await win.page.fill('#teachTerm', ' Higgsfield ');
  await win.page.fill('#teachSounds', ' higsfild, hicsfild ');
  await win.page.click('#teachSave');
  await waitInPage(win.page, () => window.__bridge.calls.some((c) => c.command === 'add_dict_word'));
  await settled();
  assert.equal(await hidden('teachForm'), false);
  assert.equal(await ev(() => document.getElementById('teachTerm').value), ' Higgsfield ');

  await reply('add_dict_word', { value: null });
  await win.page.fill('#teachSounds', '');
  await win.page.click('#teachSave');
  await waitInPage(win.page, () => document.getElementById('teachForm').hidden);
  assert.deepEqual(await calls('add_dict_word'), [
    { term: 'Higgsfield', soundsLike: 'higsfild, hicsfild' },
    { term: 'Higgsfield', soundsLike: '' },
  ]);
  assert.equal(await ev(() => document.getElementById('teachTerm').value), '');

  await win.page.click('#dTeach');
  await win.page.click('#teachCancel');
  assert.equal(await hidden('teachForm'), true);
});

test('re-transcription shows the new text and reloads the list; a failure raises an alert', async () => {
  await open([entry('a1')], { retranscribe: { value: 'yeni transkript' } });
  await hold('retranscribe');
  await openRow('a1');
  await win.page.click('#dRetranscribe');
  await waitPending('retranscribe');
  assert.equal(await text('dRetranscribe'), 'Transkribe ediliyor…');
  assert.equal(await disabled('dRetranscribe'), true);
  await settle('retranscribe', { value: 'yeni transkript' });
  await waitInPage(win.page, () => document.getElementById('dRetranscribe').textContent === 'Yeniden transkribe');
  assert.equal(await text('dTranscript'), 'yeni transkript');
  assert.equal(await disabled('dRetranscribe'), false);
  assert.deepEqual(await calls('retranscribe'), [{ id: 'a1' }]);
  assert.equal((await calls('get_history')).length, 2);

  // The failure is told in the window's own alert, never in the browser's dialog.
  const dialogs = [];
  win.page.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    dialog.dismiss();
  });
  await win.page.click('#dRetranscribe');
  await waitPending('retranscribe');
  await settle('retranscribe', { error: 'model yüklenemedi' });
  await waitInPage(win.page, () => !document.getElementById('appAlert').hidden);
  assert.equal(await text('appAlertText'), 'Yeniden transkripsiyon başarısız: model yüklenemedi');
  assert.equal(await text('appAlertOk'), 'Tamam');
  await win.page.click('#appAlertOk');
  assert.equal(await ev(() => document.getElementById('appAlert').hidden), true);
  await waitInPage(win.page, () => !document.getElementById('dRetranscribe').disabled);
  assert.deepEqual(dialogs, []);
});

// Every sound the page starts through the Web Audio API, with the context time at its start and
// at its end, and whether the page stopped it: a sound that ended by itself after as much
// context time as the part of the recording it was given has been played to its end.
function recordSounds() {
  window.__sounds = [];
  const sounds = new WeakMap();
  const { start, stop } = AudioBufferSourceNode.prototype;
  AudioBufferSourceNode.prototype.start = function startRecorded(when = 0, offset = 0, ...rest) {
    const sound = { offset, length: this.buffer.duration, startedAt: this.context.currentTime, endedAt: null, stopped: false };
    window.__sounds.push(sound);
    sounds.set(this, sound);
    this.addEventListener('ended', () => { sound.endedAt = this.context.currentTime; });
    return start.call(this, when, offset, ...rest);
  };
  AudioBufferSourceNode.prototype.stop = function stopRecorded(...args) {
    if (sounds.has(this)) sounds.get(this).stopped = true;
    return stop.apply(this, args);
  };
}

const player = () => ev(() => ({
  time: document.getElementById('dTime').textContent,
  button: document.getElementById('dPlay').getAttribute('aria-label'),
  playing: document.getElementById('dAudio').classList.contains('playing'),
  at: Number(document.getElementById('dSeek').value),
}));

// Waits for the sound started last to end by itself, and checks that it played its whole part.
async function playsToItsEnd(sounds) {
  await waitInPage(win.page, (n) => window.__sounds.length === n && window.__sounds[n - 1].endedAt !== null, sounds, 30000);
  const sound = await ev((n) => window.__sounds[n - 1], sounds);
  assert.equal(sound.stopped, false);
  assert.ok(sound.endedAt - sound.startedAt >= sound.length - sound.offset - 0.05, JSON.stringify(sound));
  await waitInPage(win.page, () => !document.getElementById('dAudio').classList.contains('playing'), undefined, 30000);
  assert.deepEqual(await player(), { time: '0:01 / 0:01', button: 'Oynat', playing: false, at: 1 });
}

test('the player plays three recordings in a row to their end, after a seek too, and plays an ended one again', async () => {
  await open(PLAYED.map(({ id, path }) => entry(id, { audio_path: path, duration_ms: 1000 })), {}, { prepare: recordSounds });
  // The sound and the bar run on real time here.
  await win.page.clock.resume();
  let sounds = 0;
  for (const { id } of PLAYED) {
    await openRow(id);
    await waitInPage(win.page, () => !document.getElementById('dPlay').disabled, undefined, 30000);
    assert.deepEqual(await player(), { time: '0:00 / 0:01', button: 'Oynat', playing: false, at: 0 }, id);

    // From the start. (The pause button of a playing recording is seen with the long one below:
    // on a loaded machine this second may be over before the page is asked.)
    await win.page.click('#dPlay');
    sounds += 1;
    await playsToItsEnd(sounds);

    // An ended recording plays again from its start.
    await win.page.click('#dPlay');
    sounds += 1;
    await playsToItsEnd(sounds);
    assert.equal(await ev((n) => window.__sounds[n - 1].offset, sounds), 0);

    // A click in the middle of the bar, then play: from there to the end.
    const bar = await win.page.locator('#dSeek').boundingBox();
    await win.page.mouse.click(bar.x + bar.width / 2, bar.y + bar.height / 2);
    const sought = await player();
    assert.ok(sought.at > 0.3 && sought.at < 0.7, JSON.stringify(sought));
    assert.equal(sought.time, '0:00 / 0:01');
    await win.page.click('#dPlay');
    sounds += 1;
    await playsToItsEnd(sounds);
    assert.ok(Math.abs(await ev((n) => window.__sounds[n - 1].offset, sounds) - sought.at) < 0.01);

    await win.page.click('#dClose');
  }
});

test('each entry keeps its own place in the player; closing the view pauses it', async () => {
  const items = [entry('l1', { audio_path: LONG, duration_ms: 10000 }), entry('p2', { audio_path: PLAYED[1].path, duration_ms: 1000 })];
  await open(items, {}, { prepare: recordSounds });
  await win.page.clock.resume();
  await openRow('l1');
  await waitInPage(win.page, () => !document.getElementById('dPlay').disabled, undefined, 30000);
  assert.equal(await text('dTime'), '0:00 / 0:10');
  await win.page.click('#dPlay');
  await waitInPage(win.page, () => Number(document.getElementById('dSeek').value) > 1
    && document.getElementById('dPlay').getAttribute('aria-label') === 'Duraklat', undefined, 30000);
  await win.page.click('#dPlay');
  const paused = await player();
  assert.equal(paused.button, 'Oynat');
  assert.equal(paused.playing, false);
  assert.ok(paused.at > 1 && paused.at < 10, JSON.stringify(paused));
  assert.equal(await ev(() => window.__sounds.at(-1).stopped), true);

  // The second entry shows its own state, not the first one's.
  await win.page.click('#dClose');
  await openRow('p2');
  await waitInPage(win.page, () => !document.getElementById('dPlay').disabled, undefined, 30000);
  assert.deepEqual(await player(), { time: '0:00 / 0:01', button: 'Oynat', playing: false, at: 0 });
  await win.page.click('#dPlay');
  await waitInPage(win.page, () => window.__sounds.length === 2, undefined, 30000);
  // Closing while it plays stops the sound.
  await win.page.keyboard.press('Escape');
  assert.equal(await ev(() => window.__sounds.at(-1).stopped || window.__sounds.at(-1).endedAt !== null), true);
  assert.equal(await ev(() => document.getElementById('dAudio').classList.contains('playing')), false);

  // Back on the first entry: where it was paused, and on from there.
  await openRow('l1');
  await waitInPage(win.page, () => !document.getElementById('dPlay').disabled, undefined, 30000);
  assert.deepEqual(await player(), paused);
  await win.page.click('#dPlay');
  await waitInPage(win.page, () => window.__sounds.length === 3, undefined, 30000);
  assert.ok(Math.abs(await ev(() => window.__sounds.at(-1).offset) - paused.at) < 0.01);
  await win.page.click('#dPlay');
});

test('a recording that is not 16-bit PCM WAV says it cannot be read', async () => {
  const path = AUDIO.replace('a1.wav', 'bozuk.wav');
  LOCAL_FILES.set(path, { contentType: 'audio/wav', body: Buffer.from('RIFF\x04\x00\x00\x00WAVE') });
  await open([entry('x1', { audio_path: path })]);
  await openRow('x1');
  await waitInPage(win.page, () => document.getElementById('dTime').textContent === 'Ses kaydı okunamadı');
  assert.equal(await disabled('dPlay'), true);
  assert.equal(await ev(() => document.getElementById('dAudio').classList.contains('failed')), true);
});
