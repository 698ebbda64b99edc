// How the settings page of the main window reads and looks as served: the key names and Linux
// texts, dark controls with their drop-down arrows, and the shortcut capture box brought into
// view at the smallest and a common window size; the back-end bridge is scripted.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';

import { launchBrowser, openPage, startAssetServer, waitInPage } from './support/harness.mjs';

const NOW = new Date('2026-12-14T21:30:00Z');
const GRANTED = { microphone: 'granted', accessibility: 'granted', input_monitoring: 'granted' };

const SETTINGS = {
  language: 'tr', languages: ['tr'], format_model: 'off', hotkey_accel: 'Control+Shift+Space',
  hotkey_label: '⌃ ⇧ Space', fn_enabled: true, show_dock: true, onboarded: true, capture_context: false,
  smart_mode: false, enhance_local_model: 'qwen3:8b', capture_screen: false, ostrel_enabled: false,
  ostrel_url: 'http://127.0.0.1:8765', user_name: 'Deniz', input_device: '', streaming_stt: false,
  terminal_tek_satir: true, stt_threads: null, audio_keep_days: 30, audio_max_mb: 2048,
};

const DEFAULT_REPLIES = {
  get_stats: { value: { time_saved_min: 0, wpm: 0, streak_days: 0, total_words: 0, today_count: 0 } },
  get_history: { value: [] },
  get_settings: { value: SETTINGS },
  get_permissions: { value: GRANTED },
  model_status: { value: { present: true, name: 'ggml-large-v3-turbo-q5_0.bin' } },
  get_build_info: { value: { version: '0.6.6', OrloSaylBuild: '0123456789abcdef0123456789abcdef01234567' } },
  list_input_devices: { value: { devices: ['Dahili Mikrofon'], pinned: '', system_default: 'Dahili Mikrofon' } },
  get_app_icon: { value: null },
};

let browser;
let server;
let win;

before(async () => {
  server = await startAssetServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

afterEach(async (t) => {
  if (!win) return;
  const shots = process.env.ORLO_PAGE_SHOTS;
  if (shots) {
    fs.mkdirSync(shots, { recursive: true });
    const name = t.name.replace(/[^A-Za-z0-9]+/g, '-').slice(0, 80);
    await win.page.screenshot({ path: path.join(shots, `settings-look-${name}.png`), fullPage: true });
  }
  assert.deepEqual(win.errors, [], 'the page logged errors');
  assert.deepEqual(await win.page.evaluate(() => window.__bridge.violations), [], 'content-security violations');
  await win.close();
  win = null;
});

// Opens index.html with the replies in place before its scripts run, waits for the start-up to
// finish and shows the settings page.
async function open(replies = {}, viewport = { width: 920, height: 660 }) {
  if (win) await win.close();
  win = await openPage(browser, server, null, {
    clock: true, time: NOW, timezoneId: 'Europe/Istanbul', viewport,
  });
  const table = { ...DEFAULT_REPLIES, ...replies };
  await win.page.addInitScript((entries) => {
    for (const [command, outcome] of Object.entries(entries)) window.__bridge.reply(command, outcome);
  }, table);
  await win.page.goto(`${server.baseUrl}/index.html`);
  await win.page.clock.pauseAt(new Date(NOW.getTime() + 60_000));
  await waitInPage(win.page, () => window.__bridge.calls.some((c) => c.command === 'model_status'));
  await win.page.click('.nav-item[data-page="settings"]');
  await waitInPage(win.page, () => document.getElementById('page-settings').classList.contains('active'));
  return win;
}

const ev = (fn, arg) => win.page.evaluate(fn, arg);
const text = (id) => ev((i) => document.getElementById(i).textContent, id);
const shown = (id) => ev((i) => !document.getElementById(i).hidden, id);
const calls = (command) => ev((c) => window.__bridge.calls.filter((x) => x.command === c).map((x) => x.args), command);
const reply = (command, outcome) => ev(([c, o]) => window.__bridge.reply(c, o), [command, outcome]);
const waitFor = (probe, arg) => waitInPage(win.page, probe, arg);

test('key caps and texts name the Linux keys, places and programs', async () => {
  await open();
  const caps = await ev(() => [...document.querySelectorAll('#page-settings .guide-keys')].map((row) => row.textContent));
  assert.deepEqual(caps, ['Sağ Ctrl', 'Sağ Ctrl+Shift', 'Sağ Ctrl+Sol Ctrl', 'Ctrl+Shift+Space']);
  // The fn key is the one PC keyboards send: Right Control held alone.
  assert.equal(await ev(() => document.getElementById('fnToggle').getAttribute('aria-label')), 'Sağ Ctrl tuşuyla dikte');
  const page = await text('page-settings');
  for (const phrase of [
    'Masaüstünün kendi kısayollarıyla (Super, Alt+Tab) çakışmayan bir kombinasyon seç.',
    'Görev çubuğunda göster',
    'Kapalıyken Orlo Sayl sistem tepsisinde çalışır; pencereyi tray ikonundan açarsın.',
    'Sağ Ctrl tuşuyla her yerden dikte',
    'Sağ Ctrl tuşunu tek başına basılı tut — aşağıdaki kısayol rehberine bak.',
    'Canlı dikte Sağ Ctrl+Shift veya Sağ Ctrl+Sol Ctrl ile düzenlenir.',
    'ORGANIZE · Sağ Ctrl+Shift / Sağ Ctrl+Sol Ctrl',
    'Ctrl+Alt+Shift+S ile alınan pencere karesi metne dosya yolu olarak eklenir. X11 oturumu gerekir.',
    'Ctrl+Alt+Shift+S ile ekran karesi',
  ]) assert.ok(page.includes(phrase), phrase);
  assert.equal(await ev(() => document.getElementById('dockToggle').getAttribute('aria-label')), 'Görev çubuğunda göster');
  assert.doesNotMatch(page, /⌘|⌃|⌥|⇧|Spotlight|Dock|menü çubuğu|iTerm2|Ghostty|Ekran Kaydı|Sistem Ayarları/);
  // Every key cap has the caption's font and is drawn at the caption's size.
  const fonts = await ev(() => [...document.querySelectorAll('#page-settings .hk-keys')].map((cap) => getComputedStyle(cap).fontFamily));
  const pageFont = await ev(() => getComputedStyle(document.body).fontFamily);
  assert.deepEqual([...new Set(fonts)], [pageFont]);
});

test('form and media controls are dark, and every drop-down shows its arrow', async () => {
  await open();
  assert.equal(await ev(() => getComputedStyle(document.documentElement).colorScheme), 'dark');
  const arrows = await ev(() => [...document.querySelectorAll('select')].map((select) => ({
    id: select.id, arrow: getComputedStyle(select).backgroundImage.startsWith('url("data:image/svg+xml'),
  })));
  assert.ok(arrows.length >= 5, String(arrows.map((a) => a.id)));
  assert.deepEqual(arrows.filter((a) => !a.arrow), []);
});

test('the shortcut capture box is scrolled into view when it opens', async () => {
  for (const size of [{ width: 720, height: 520 }, { width: 1280, height: 800 }]) {
    await open({}, size);
    // The button sits at the bottom edge of the scrolled column, so the box opens below the fold.
    await ev(() => document.getElementById('hkRecord').scrollIntoView({ block: 'end' }));
    await ev(() => document.getElementById('hkRecord').click());
    assert.equal(await shown('hkCapture'), true);
    const place = await ev(() => {
      const box = document.getElementById('hkCapture').getBoundingClientRect();
      const column = document.querySelector('.content').getBoundingClientRect();
      return { top: box.top, bottom: box.bottom, columnTop: column.top, columnBottom: column.bottom };
    });
    assert.ok(place.top >= place.columnTop && place.bottom <= place.columnBottom + 0.5, `${size.width}×${size.height}: ${JSON.stringify(place)}`);
    await win.page.keyboard.press('Escape');
  }
});
