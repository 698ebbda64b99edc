// The main window as served: the frame (navigation, router, escaping, notices, start-up hooks)
// and the home page (statistics, history with day headers and application chips, dictation
// events, file drop), with the back-end bridge scripted and the clock and time zone fixed.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { waitInPage } from './support/harness.mjs';
import { usePageSuite } from './support/suite.mjs';

const S1 = { session_id: '11111111-1111-4111-8111-111111111111', session_seq: 1 };
const S2 = { session_id: '22222222-2222-4222-8222-222222222222', session_seq: 2 };
// 00:30 on 15 December 2026 in Istanbul (UTC+3).
const NOW = new Date('2026-12-14T21:30:00Z');

const STATS = {
  time_saved_min: 12, wpm: 138, streak_days: 4, total_words: 2310, total_entries: 40, today_count: 3,
  total_ms_p50_7d: 1350,
};
const GRANTED = { microphone: 'granted', accessibility: 'granted', input_monitoring: 'granted' };

function entry(id, createdAt, extra = {}) {
  return {
    stt_ms: 820, enhance_ms: null, paste_ms: 40, total_ms: 1460, model: 'ggml-large-v3-turbo-q5_0.bin',
    audio_device: 'Mikrofon', tier: 'direct', id, content: `metin ${id}`, raw_content: 'ham', app_name: 'Gedit',
    app_bundle_id: 'org.gnome.gedit', audio_path: null, duration_ms: 2000, created_at: createdAt,
    typed_context: null, screen_path: null, ...extra,
  };
}

const DEFAULT_REPLIES = {
  get_stats: { value: STATS },
  get_history: { value: [] },
  get_settings: { value: { onboarded: true, user_name: 'Deniz' } },
  get_permissions: { value: GRANTED },
  model_status: { value: { present: true, name: 'ggml-large-v3-turbo-q5_0.bin' } },
  get_app_icon: { value: null },
};

const suite = usePageSuite('main');
let win;

// Opens index.html with the replies in place before its scripts run.
async function open(replies = {}, viewport = { width: 920, height: 660 }) {
  win = await suite.openMain({ ...DEFAULT_REPLIES, ...replies }, { time: NOW, viewport });
  await waitInPage(win.page, () => window.__bridge.calls.some((c) => c.command === 'model_status'));
  return win;
}

const ev = (fn, arg) => win.page.evaluate(fn, arg);
const text = (id) => ev((i) => document.getElementById(i).textContent, id);
const calls = (command) => ev((c) => window.__bridge.calls.filter((x) => x.command === c).map((x) => x.args), command);
const activePage = () => ev(() => [...document.querySelectorAll('.page.active')].map((p) => p.id).join(','));
const reply = (command, outcome) => ev(([c, o]) => window.__bridge.reply(c, o), [command, outcome]);

test('navigation lists the six pages in order and shows one section at a time', async () => {
  await open();
  const labels = await ev(() => [...document.querySelectorAll('.nav-item')].map((b) => [b.dataset.page, b.querySelector('span').textContent]));
  assert.deepEqual(labels, [
    ['home', 'Ana sayfa'], ['dictionary', 'Sözlük'], ['snippets', 'Kısayollar'],
    ['personalization', 'Kişiselleştirme'], ['settings', 'Dil & Tuş'], ['permissions', 'İzinler'],
  ]);
  assert.equal(await activePage(), 'page-home');
  await win.page.click('.nav-item[data-page="snippets"]');
  assert.equal(await activePage(), 'page-snippets');
  assert.deepEqual(await ev(() => [...document.querySelectorAll('.nav-item.active')].map((b) => b.dataset.page)), ['snippets']);
  await win.page.click('#accountBtn');
  assert.equal(await activePage(), 'page-settings');
});

test('open-page switches to a page that exists and ignores any other id', async () => {
  await open();
  await win.emit('open-page', 'settings');
  assert.equal(await activePage(), 'page-settings');
  await win.emit('open-page', 'nereye');
  assert.equal(await activePage(), 'page-settings');
  await win.emit('open-page', '');
  assert.equal(await activePage(), 'page-home');
});

test('the organize notice shows once however often the event comes', async () => {
  await open();
  assert.equal(await ev(() => document.getElementById('organizeNotice').hidden), true);
  await win.emit('organize-unavailable', {});
  const first = await text('organizeNotice');
  assert.match(first, /^Organize için Ollama gerekli: https?:\/\/\S+ → kur → `ollama pull qwen3:8b`$/);
  await ev(() => { document.getElementById('organizeNotice').textContent = 'değişmedi'; });
  await win.emit('organize-unavailable', {});
  assert.equal(await text('organizeNotice'), 'değişmedi');
});

test('start-up opens the wizard, the permissions page or stays home as the settings and permissions say', async () => {
  const cases = [
    { name: 'not onboarded', settings: { onboarded: false }, perms: GRANTED, wizard: true, page: 'page-home' },
    { name: 'a permission missing', settings: { onboarded: true }, perms: { ...GRANTED, accessibility: 'denied' }, wizard: false, page: 'page-permissions' },
    { name: 'all set', settings: { onboarded: true }, perms: GRANTED, wizard: false, page: 'page-home' },
  ];
  for (const c of cases) {
    await open({ get_settings: { value: c.settings }, get_permissions: { value: c.perms } });
    assert.equal(await ev(() => !document.getElementById('onboarding').hidden), c.wizard, c.name);
    assert.equal(await activePage(), c.page, c.name);
    // The settings page also asks for the build line and the microphones on the way; the
    // start-up's own steps keep their order.
    const startUp = ['get_stats', 'get_history', 'get_settings', 'get_permissions', 'model_status'];
    const order = await ev(() => window.__bridge.calls.map((x) => x.command));
    assert.deepEqual(order.filter((command) => startUp.includes(command)).slice(0, 5), startUp, c.name);
    assert.deepEqual(win.errors, []);
    await win.close();
    win = null;
  }
});

test('statistics fill the cards and the usage line', async () => {
  await open();
  await waitInPage(win.page, () => document.getElementById('statWpm').textContent === '138');
  assert.equal(await text('statSaved'), '12');
  assert.equal(await text('statStreak'), '4');
  assert.equal(await text('statWords'), '2310 kelime');
  assert.equal(await text('statLatency'), 'Son 7 gün p50 toplam gecikme: 1.4s');
  assert.equal(await text('status'), 'Bugün 3 kez kullanıldı');

  await reply('get_stats', { value: { ...STATS, total_words: 0, total_ms_p50_7d: null, today_count: 0 } });
  await ev(() => loadStats());
  assert.equal(await text('statWords'), 'konuşarak');
  assert.equal(await text('statLatency'), 'Son 7 gün p50 toplam gecikme: —');
  assert.equal(await text('status'), 'Bugün henüz dikte yok');
});

test('statistics cards stay equal and whole at the smallest window with large figures', async () => {
  const cases = [
    { name: 'small figures', stats: STATS },
    { name: 'large figures', stats: { ...STATS, time_saved_min: 1234567, wpm: 99999, streak_days: 36500, total_words: 987654321 } },
  ];
  for (const size of [{ width: 720, height: 520 }, { width: 1280, height: 800 }]) {
    for (const c of cases) {
      const label = `${c.name} at ${size.width}×${size.height}`;
      await open({ get_stats: { value: c.stats } }, size);
      await waitInPage(win.page, (wpm) => document.getElementById('statWpm').textContent === wpm, String(c.stats.wpm));
      const cards = await ev(() => [...document.querySelectorAll('.stat-card')].map((card) => {
        const box = card.getBoundingClientRect();
        const number = card.querySelector('.stat-number');
        const unit = number.querySelector('.stat-unit').getBoundingClientRect();
        return {
          width: Math.round(box.width),
          right: box.right,
          overflow: card.scrollWidth > card.clientWidth || number.scrollWidth > number.clientWidth,
          unitInside: unit.right <= box.right && unit.left >= box.left,
          fontSize: parseFloat(getComputedStyle(number).fontSize),
        };
      }));
      assert.equal(cards.length, 3, label);
      assert.equal(new Set(cards.map((card) => card.width)).size, 1, `${label}: equal widths ${cards.map((card) => card.width)}`);
      for (const card of cards) {
        assert.equal(card.overflow, false, `${label}: a figure overflows its card`);
        assert.equal(card.unitInside, true, `${label}: a unit leaves its card`);
      }
      assert.ok(cards.at(-1).right <= size.width, `${label}: the last card leaves the window`);
      // Short figures keep the large size wherever there is room for it.
      if (c.stats === STATS && size.width === 1280) assert.ok(cards.every((card) => card.fontSize === 40), label);
    }
  }
});

test('the frame reaches the pages only through the hooks they register', async () => {
  await open();
  // Every hook the frame calls is the function its page defines, registered, not replaced.
  const hooks = await ev(() => Object.fromEntries(Object.entries(pageHooks).map(([name, hook]) => [name, hook === window[name]])));
  assert.deepEqual(hooks, {
    loadSettings: true, loadPermissions: true, permissionsMissing: true, ensurePermPolling: true,
    refreshModelUI: true, refreshMics: true, startOnboarding: true, openDetail: true,
  });
  assert.equal(await ev(() => { try { registerHooks({ noSuchHook: () => {} }); return null; } catch (err) { return String(err.message); } }),
    'bilinmeyen sayfa kancası: noSuchHook');

  // No script of the window declares a top-level name that another one declares too.
  const html = await (await fetch(`${suite.server.baseUrl}/index.html`)).text();
  const scripts = [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
  assert.ok(scripts.includes('main.js') && scripts.length >= 6, `scripts of the window: ${scripts}`);
  const declaredIn = new Map();
  for (const script of scripts) {
    const source = await (await fetch(`${suite.server.baseUrl}/${script}`)).text();
    for (const m of source.matchAll(/^(?:async\s+)?(?:function\*?|const|let|var|class)\s+([A-Za-z_$][\w$]*)/gm)) {
      declaredIn.set(m[1], [...(declaredIn.get(m[1]) || []), script]);
    }
  }
  const twice = [...declaredIn].filter(([, where]) => where.length > 1).map(([name, where]) => `${name}: ${where.join(', ')}`);
  assert.deepEqual(twice, []);
});

test('alerts show in the window\'s own style, one after another, with a Turkish button', async () => {
  await open();
  const dialogs = [];
  win.page.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    dialog.dismiss();
  });
  await ev(() => { document.getElementById('micBtn').focus(); });
  await ev(() => { window.__closed = []; showAlert('birinci <b>hata</b>').then(() => window.__closed.push(1)); showAlert('ikinci').then(() => window.__closed.push(2)); });
  assert.equal(await ev(() => document.getElementById('appAlert').hidden), false);
  assert.equal(await text('appAlertText'), 'birinci <b>hata</b>');
  assert.equal(await text('appAlertOk'), 'Tamam');
  assert.equal(await ev(() => document.activeElement.id), 'appAlertOk');
  assert.equal(await ev(() => document.querySelector('#appAlert [role="alertdialog"]') !== null), true);
  await win.page.click('#appAlertOk');
  assert.equal(await text('appAlertText'), 'ikinci');
  assert.deepEqual(await ev(() => window.__closed), [1]);
  await win.page.keyboard.press('Escape');
  assert.equal(await ev(() => document.getElementById('appAlert').hidden), true);
  assert.deepEqual(await ev(() => window.__closed), [1, 2]);
  // The focus goes back where it was.
  assert.equal(await ev(() => document.activeElement.id), 'micBtn');
  assert.deepEqual(dialogs, []);
});

test('history is grouped under local day headers with chips, latencies and escaped texts', async () => {
  const hostile = '<img src=x onerror="window.__pwned=1">';
  await open({
    get_history: {
      value: [
        entry('a', '2026-12-15T00:10:00+03:00', { content: hostile, app_name: '<b>Safari</b>' }),
        entry('b', '2026-12-14T23:50:00+03:00', { stt_ms: null, total_ms: null }),
        entry('c', '2026-12-14T08:00:00+03:00', { app_name: null, app_bundle_id: null }),
        entry('d', '2026-12-10T12:00:00+03:00', { app_name: 'Terminal' }),
        entry('e', null),
      ],
    },
  });
  await waitInPage(win.page, () => document.querySelectorAll('.history-row').length === 5);
  const view = await ev(() => [...document.getElementById('history').children].map((el) => (el.classList.contains('day-header')
    ? { header: el.textContent, muted: el.querySelector('.day-date')?.textContent ?? null }
    : {
      text: el.querySelector('.row-text').textContent,
      app: el.querySelector('.row-app').textContent,
      latency: el.querySelector('.row-latency')?.textContent ?? null,
      time: el.querySelector('.row-time').textContent,
    })));
  assert.deepEqual(view, [
    { header: 'Bugün15 Ara 2026', muted: '15 Ara 2026' },
    { text: hostile, app: '<b>Safari</b>', latency: 'STT 0.8s · toplam 1.5s', time: '00:10' },
    { header: 'Dün14 Ara 2026', muted: '14 Ara 2026' },
    { text: 'metin b', app: 'Gedit', latency: null, time: '23:50' },
    { text: 'metin c', app: 'Orlo Sayl', latency: 'STT 0.8s · toplam 1.5s', time: '08:00' },
    { header: '10 Ara 2026', muted: '10 Ara 2026' },
    { text: 'metin d', app: 'Terminal', latency: 'STT 0.8s · toplam 1.5s', time: '12:00' },
    { header: '', muted: null },
    { text: 'metin e', app: 'Gedit', latency: 'STT 0.8s · toplam 1.5s', time: '' },
  ]);
  assert.equal(await ev(() => document.querySelectorAll('#history img').length), 0);
  assert.equal(await ev(() => window.__pwned), undefined);
});

// The chip's hue is the name's 32-bit rolling hash (× 31 per UTF-16 unit) modulo 360.
function expectedChip(name) {
  let h = 0n;
  for (const unit of name) h = (h * 31n + BigInt(unit.charCodeAt(0))) % 4294967296n;
  const hue = Number(h % 360n);
  return { letter: name.trim()[0].toUpperCase(), background: `hsl(${hue}, 42%, 22%)`, color: `hsl(${hue}, 70%, 72%)` };
}

test('application chips keep their colours per name and show the icon the back end gives', async () => {
  await open({
    get_history: {
      value: [
        entry('a', '2026-12-15T00:10:00+03:00', { app_name: 'şekil düzenleyici', app_bundle_id: 'org.example.Sekil' }),
        entry('b', '2026-12-15T00:05:00+03:00', { app_name: '', app_bundle_id: 'org.example.Icon' }),
        entry('c', '2026-12-15T00:01:00+03:00', { app_name: 'şekil düzenleyici', app_bundle_id: 'org.example.Sekil' }),
      ],
    },
  });
  await reply('get_app_icon', { value: null });
  await waitInPage(win.page, () => document.querySelectorAll('.history-row').length === 3);
  const chips = await ev(() => [...document.querySelectorAll('.app-chip')].map((c) => ({
    letter: c.textContent, background: c.style.background, color: c.style.color,
  })));
  const rgb = await ev((styles) => styles.map((s) => {
    const probe = document.createElement('span');
    probe.style.background = s.background;
    probe.style.color = s.color;
    return { background: probe.style.background, color: probe.style.color };
  }), [expectedChip('şekil düzenleyici'), expectedChip('Orlo Sayl')]);
  assert.deepEqual(chips[0], { letter: 'Ş', ...rgb[0] });
  assert.deepEqual(chips[2], chips[0]);
  assert.deepEqual(chips[1], { letter: 'O', ...rgb[1] });
  // Each bundle id is asked once for the page's life.
  assert.deepEqual(await calls('get_app_icon'), [{ bundleId: 'org.example.Sekil' }, { bundleId: 'org.example.Icon' }]);

  const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNg+M9QDwADgQF/e5IkGQAAAABJRU5ErkJggg==';
  await open({
    get_history: { value: [entry('a', '2026-12-15T00:10:00+03:00', { app_bundle_id: 'org.example.Icon' })] },
    get_app_icon: { value: png },
  });
  await waitInPage(win.page, () => document.querySelector('.app-chip img') !== null);
  assert.deepEqual(await ev(() => {
    const chip = document.querySelector('.app-chip');
    return { letter: chip.textContent, src: chip.querySelector('img').getAttribute('src'), background: chip.style.background };
  }), { letter: '', src: png, background: 'transparent' });
});

test('a history failure replaces the list with its escaped message', async () => {
  await open({ get_history: { error: '<i>disk</i> dolu' } });
  await waitInPage(win.page, () => document.querySelector('.history-empty') !== null);
  assert.equal(await ev(() => document.querySelector('.history-empty').textContent), 'Geçmiş yüklenemedi: <i>disk</i> dolu');
  assert.equal(await ev(() => document.querySelectorAll('#history i').length), 0);
});

test('dropped files: only audio names are transcribed, one after another, with statuses', async () => {
  await open({ transcribe_file: { value: 'metin' } });
  await ev(() => showPage('settings'));
  await win.emit('drag-enter', { paths: ['/tmp/a.wav'], position: { x: 1, y: 1 } });
  assert.equal(await ev(() => document.body.classList.contains('dropping')), true);
  await win.emit('drag-leave', null);
  assert.equal(await ev(() => document.body.classList.contains('dropping')), false);

  await win.emit('drag-enter', { paths: [], position: { x: 1, y: 1 } });
  await win.emit('drag-drop', { paths: ['/tmp/not.txt', '/tmp/ses.WAV', '/tmp/b.wave', '/tmp/c.Aif', '/tmp/wav'], position: { x: 1, y: 1 } });
  assert.equal(await ev(() => document.body.classList.contains('dropping')), false);
  await waitInPage(win.page, () => window.__bridge.calls.filter((c) => c.command === 'get_history').length >= 2);
  assert.deepEqual(await calls('transcribe_file'), [{ path: '/tmp/ses.WAV' }, { path: '/tmp/c.Aif' }]);
  assert.equal(await activePage(), 'page-home');

  await win.emit('drag-drop', { paths: ['/tmp/notlar.txt'], position: { x: 1, y: 1 } });
  assert.equal(await text('status'), 'Desteklenmeyen dosya');
  await win.page.clock.runFor(3000);
  assert.equal(await text('status'), 'Bugün 3 kez kullanıldı');

  await reply('transcribe_file', { error: 'Ses dosyası dönüştürülemedi' });
  await win.emit('drag-drop', { paths: ['/tmp/x.mp3', '/tmp/y.flac'], position: { x: 1, y: 1 } });
  await waitInPage(win.page, () => document.getElementById('status').textContent.startsWith('Dosya'));
  assert.equal(await text('status'), 'Dosya transkripsiyonu başarısız: Ses dosyası dönüştürülemedi');
  assert.deepEqual((await calls('transcribe_file')).slice(2), [{ path: '/tmp/x.mp3' }]);
});

test('dictation events drive the status line and transcript; an older dictation is ignored', async () => {
  await open();
  await win.emit('session-started', { ...S1 });
  assert.equal(await text('status'), 'Hazırlanıyor…');
  assert.equal(await ev(() => document.getElementById('micBtn').classList.contains('recording')), true);
  assert.equal(await ev(() => document.getElementById('liveDot').classList.contains('live')), true);
  await win.emit('recording-started', { ...S1 });
  assert.equal(await text('status'), 'Dinliyorum…');
  await win.emit('partial-transcript', { idx: 0, text: 'yarın', ...S1 });
  assert.equal(await ev(() => document.getElementById('transcript').className), 'transcript partial');
  await win.emit('recording-stopped', { ...S1 });
  assert.equal(await text('status'), 'İşleniyor…');

  // A newer dictation starts; the older one's late events change nothing.
  await win.emit('session-started', { ...S2 });
  await win.emit('final-transcript', { text: 'eski metin', ...S1 });
  await win.emit('recording-error', { message: 'eski hata', ...S1 });
  assert.equal(await text('status'), 'Hazırlanıyor…');
  assert.equal(await ev(() => document.getElementById('transcriptBox').hidden), true);

  await win.emit('paste-status', { ok: false, copied: true, reason: 'target_not_front', ...S2 });
  await win.emit('final-transcript', { text: 'yeni <metin>', ...S2 });
  assert.equal(await text('transcript'), 'yeni <metin>');
  assert.equal(await ev(() => document.getElementById('transcriptCopy').hidden), false);
  assert.equal(await text('status'), 'Panoya kopyalandı — Ctrl+V');
  assert.equal(await ev(() => document.getElementById('micBtn').classList.contains('recording')), false);
  await win.page.clock.runFor(3000);
  assert.equal(await text('status'), 'Bugün 3 kez kullanıldı');

  await win.page.click('#transcriptCopy');
  await waitInPage(win.page, () => document.getElementById('transcriptCopy').classList.contains('copied'));
  assert.deepEqual(await calls('copy_text'), [{ text: 'yeni <metin>' }]);
  await win.page.clock.runFor(1000);
  assert.equal(await ev(() => document.getElementById('transcriptCopy').classList.contains('copied')), false);

  await win.emit('recording-error', { message: 'Mikrofon açılamadı', ...S2 });
  assert.equal(await text('status'), 'Hata: Mikrofon açılamadı');
  await win.page.clock.runFor(4000);
  assert.equal(await text('status'), 'Bugün 3 kez kullanıldı');
});

test('the record button starts and stops a window dictation, and reports a failure', async () => {
  await open();
  await win.page.click('#micBtn');
  assert.deepEqual((await ev(() => window.__bridge.calls.map((c) => c.command))).slice(-1), ['start_recording']);
  assert.equal(await text('status'), 'Dinliyorum…');
  await win.page.click('#micBtn');
  assert.deepEqual((await ev(() => window.__bridge.calls.map((c) => c.command))).slice(-1), ['stop_recording']);
  assert.equal(await text('status'), 'İşleniyor…');

  await reply('start_recording', { error: 'meşgul' });
  await win.page.click('#micBtn');
  await waitInPage(win.page, () => document.getElementById('status').textContent === 'Hata: meşgul');
  assert.equal(await ev(() => document.getElementById('micBtn').classList.contains('recording')), false);
});

test('a row click opens the detail hook; its copy button copies instead', async () => {
  await open({ get_history: { value: [entry('a', '2026-12-15T00:10:00+03:00')] } });
  await waitInPage(win.page, () => document.querySelector('.history-row') !== null);
  await ev(() => { window.__opened = []; });
  await ev(() => registerHooks({ openDetail: (item) => window.__opened.push(item.id) }));
  await win.page.hover('.history-row');
  await win.page.click('.history-row .copy-btn');
  assert.deepEqual(await calls('copy_text'), [{ text: 'metin a' }]);
  assert.deepEqual(await ev(() => window.__opened), []);
  await win.page.click('.history-row .row-text');
  assert.deepEqual(await ev(() => window.__opened), ['a']);
});

test('the usage line follows every saved dictation; a message on the line stays until it reverts', async () => {
  await open({ get_stats: { value: { ...STATS, today_count: 1 } } });
  await waitInPage(win.page, () => document.getElementById('status').textContent === 'Bugün 1 kez kullanıldı');

  // A second dictation is pasted: its text, then the saved entry.
  await win.emit('session-started', { ...S1 });
  await win.emit('final-transcript', { text: 'ikinci', ...S1 });
  assert.equal(await text('status'), 'Bugün 1 kez kullanıldı');
  await reply('get_stats', { value: { ...STATS, today_count: 2 } });
  await win.emit('history-updated', null);
  await waitInPage(win.page, () => document.getElementById('status').textContent === 'Bugün 2 kez kullanıldı');

  // A third one whose paste failed: its message keeps the line, then the new count shows.
  await win.emit('session-started', { ...S2 });
  await win.emit('paste-status', { ok: false, copied: true, reason: 'no_target', ...S2 });
  await win.emit('final-transcript', { text: 'üçüncü', ...S2 });
  await reply('get_stats', { value: { ...STATS, today_count: 3 } });
  await win.emit('history-updated', null);
  await waitInPage(win.page, () => window.__bridge.calls.filter((c) => c.command === 'get_stats').length === 3);
  await ev(async () => { for (let i = 0; i < 20; i += 1) await Promise.resolve(); });
  assert.equal(await text('status'), 'Panoya kopyalandı — Ctrl+V');
  await win.page.clock.runFor(3000);
  assert.equal(await text('status'), 'Bugün 3 kez kullanıldı');

  // While a dictation records, a saved entry of an earlier one leaves the line alone.
  await win.emit('session-started', { session_id: '33333333-3333-4333-8333-333333333333', session_seq: 3 });
  await reply('get_stats', { value: { ...STATS, today_count: 4 } });
  await win.emit('history-updated', null);
  await waitInPage(win.page, () => window.__bridge.calls.filter((c) => c.command === 'get_stats').length === 4);
  await ev(async () => { for (let i = 0; i < 20; i += 1) await Promise.resolve(); });
  assert.equal(await text('status'), 'Hazırlanıyor…');
});

test('each page opens at its top, however far the previous one was scrolled', async () => {
  await open({}, { width: 720, height: 520 });
  const scrollTop = () => ev(() => document.getElementById('content').scrollTop);
  await win.page.click('.nav-item[data-page="settings"]');
  await ev(() => { document.getElementById('content').scrollTop = 900; });
  assert.ok(await scrollTop() > 0);
  for (const page of ['permissions', 'home', 'dictionary', 'settings']) {
    await win.page.click(`.nav-item[data-page="${page}"]`);
    assert.equal(await scrollTop(), 0, page);
    await ev(() => { document.getElementById('content').scrollTop = 400; });
  }
  // A page opened by the back end too.
  await win.emit('open-page', 'permissions');
  assert.equal(await scrollTop(), 0);
  assert.equal(await ev(() => document.querySelector('#page-permissions .section-label').getBoundingClientRect().top > 0), true);
});

test('the model banner follows the model without the settings page being opened', async () => {
  const absent = { present: false, name: null, folder: '/home/deniz/modeller', names: ['ggml-base.bin'] };
  await open({ model_status: { value: absent } });
  await waitInPage(win.page, () => !document.getElementById('modelBanner').hidden);
  const asked = async () => (await calls('model_status')).length;

  // A model put by hand is noticed when the window comes back to the front…
  await reply('model_status', { value: { ...absent, present: true, name: 'ggml-base.bin' } });
  await ev(() => window.dispatchEvent(new Event('focus')));
  await waitInPage(win.page, () => document.getElementById('modelBanner').hidden);
  // …and a model removed when the home page is shown again.
  await reply('model_status', { value: absent });
  await win.page.click('.nav-item[data-page="dictionary"]');
  const before = await asked();
  await win.page.click('.nav-item[data-page="home"]');
  await waitInPage(win.page, () => !document.getElementById('modelBanner').hidden);
  assert.equal(await asked(), before + 1);
  assert.equal(await ev(() => document.getElementById('page-settings').classList.contains('active')), false);
});
