// How the settings page of the main window reads and looks as served: the key names and Linux
// texts, dark controls with their drop-down arrows, and the shortcut capture box brought into
// view at the smallest and a common window size; the back-end bridge is scripted.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { waitInPage } from './support/harness.mjs';
import { openSettings } from './support/settings_page.mjs';
import { usePageSuite } from './support/suite.mjs';

const suite = usePageSuite('settings-look', { fullPage: true });
let win;

const open = async (replies, viewport) => { win = await openSettings(suite, replies, viewport); return win; };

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
