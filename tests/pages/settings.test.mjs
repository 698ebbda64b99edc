// The settings page of the main window as served: shortcut capture, language chips, drop-downs
// and hints, the speech-model download display, saves that fail and put the control back, and
// the sidebar's account button; the back-end bridge is scripted and the clock is held.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { waitInPage } from './support/harness.mjs';
import { SETTINGS, openSettings } from './support/settings_page.mjs';
import { usePageSuite } from './support/suite.mjs';

const SAVE_FAILED = 'Ayar kaydedilemedi — tekrar dene';
const NEW_RECORDINGS = 'Yeni kayıtlarda geçerli · 10 saniyeye kadar aynı davranış';

const suite = usePageSuite('settings', { fullPage: true });
let win;

const open = async (replies, viewport) => { win = await openSettings(suite, replies, viewport); return win; };

const ev = (fn, arg) => win.page.evaluate(fn, arg);
const text = (id) => ev((i) => document.getElementById(i).textContent, id);
const value = (id) => ev((i) => document.getElementById(i).value, id);
const shown = (id) => ev((i) => !document.getElementById(i).hidden, id);
const isOn = (id) => ev((i) => document.getElementById(i).classList.contains('on'), id);
const calls = (command) => ev((c) => window.__bridge.calls.filter((x) => x.command === c).map((x) => x.args), command);
const reply = (command, outcome) => ev(([c, o]) => window.__bridge.reply(c, o), [command, outcome]);
// The bridge answers at once, so the page's handlers have run to their end by the next task.
const settled = () => ev(() => null);
const waitFor = (probe, arg) => waitInPage(win.page, probe, arg);
const rowError = (id) => ev((i) => {
  const row = document.getElementById(i).closest('.setting-toggle-row, .hotkey-row, .lang-block');
  return row.querySelector('.save-error')?.textContent ?? null;
}, id);

test('shortcut capture: the table of key presses, withheld from the page, saved with its label', async () => {
  await open();
  const dialogs = [];
  win.page.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    dialog.dismiss();
  });
  await ev(() => {
    window.__pageKeys = 0;
    document.addEventListener('keydown', () => { window.__pageKeys += 1; });
  });
  // The stored label of an older build ("⌃ ⇧ Space") is shown with the key names of this one.
  assert.equal(await text('hkCurrent'), 'Ctrl+Shift+Space');
  assert.equal(await text('settingsHotkey'), 'Ctrl+Shift+Space');

  const cases = [
    { keys: ['Meta+KeyK'], accel: 'Super+KeyK', label: 'Super+K' },
    { keys: ['Control+Alt+Digit1'], accel: 'Control+Alt+Digit1', label: 'Ctrl+Alt+1' },
    { keys: ['F12'], accel: 'F12', label: 'F12' },
    { keys: ['Control+Shift+ArrowUp'], accel: 'Control+Shift+ArrowUp', label: 'Ctrl+Shift+Up' },
    { keys: ['Alt+Backquote'], accel: 'Alt+Backquote', label: 'Alt+Backquote' },
    { keys: ['Control+Shift+Space'], accel: 'Control+Shift+Space', label: 'Ctrl+Shift+Space' },
    // Modifiers alone wait; a plain key is refused with the hint and the capture goes on.
    { keys: ['Shift', 'KeyQ', 'ControlRight', 'Control+Enter'], accel: 'Control+Enter', label: 'Ctrl+Enter', refusedOnce: true },
  ];
  for (const c of cases) {
    const before = (await calls('set_hotkey')).length;
    await win.page.click('#hkRecord');
    assert.equal(await shown('hkCapture'), true, c.label);
    assert.equal(await ev(() => document.querySelector('#hkCapture .hk-capture-text').textContent), 'Tuşlara bas… (en az bir değiştirici + bir tuş)');
    for (const key of c.keys.slice(0, -1)) {
      await win.page.keyboard.press(key);
      assert.equal(await shown('hkCapture'), true, `${c.label}: ${key} keeps the capture`);
      assert.equal((await calls('set_hotkey')).length, before);
    }
    if (c.refusedOnce) {
      assert.equal(await ev(() => document.querySelector('#hkCapture .hk-capture-text').textContent), 'Bir değiştirici (Ctrl/Alt/Shift/Super) + tuş bas, veya bir F-tuşu');
    }
    await win.page.keyboard.press(c.keys.at(-1));
    await waitFor((label) => document.getElementById('hkCurrent').textContent === label, c.label);
    assert.equal(await shown('hkCapture'), false, c.label);
    assert.deepEqual((await calls('set_hotkey')).slice(before), [{ accel: c.accel, label: c.label }]);
    assert.equal(await text('settingsHotkey'), c.label);
  }
  // F13 is not on the test's keyboard; the event such a keyboard sends is dispatched instead.
  await win.page.click('#hkRecord');
  await ev(() => document.body.dispatchEvent(new KeyboardEvent('keydown', { code: 'F13', key: 'F13', bubbles: true, cancelable: true })));
  await waitFor(() => document.getElementById('hkCurrent').textContent === 'F13');
  assert.deepEqual((await calls('set_hotkey')).at(-1), { accel: 'F13', label: 'F13' });
  assert.equal(await ev(() => window.__pageKeys), 0, 'key presses of a capture reach the page');

  // Escape and "İptal" end the capture without a change.
  const count = (await calls('set_hotkey')).length;
  await win.page.click('#hkRecord');
  await win.page.keyboard.press('Escape');
  assert.equal(await shown('hkCapture'), false);
  await win.page.click('#hkRecord');
  await win.page.click('#hkCancel');
  assert.equal(await shown('hkCapture'), false);
  await win.page.keyboard.press('Control+KeyJ');
  assert.equal((await calls('set_hotkey')).length, count);

  // A refused shortcut keeps the old label and says why.
  await reply('set_hotkey', { error: 'Kısayol kaydedilemedi: kısayol başka bir uygulamada' });
  await win.page.click('#hkRecord');
  await win.page.keyboard.press('Control+KeyL');
  await waitFor(() => window.__bridge.calls.filter((c) => c.command === 'set_hotkey').length === 9);
  await waitFor(() => !document.getElementById('appAlert').hidden);
  assert.equal(await text('appAlertText'), 'Kısayol ayarlanamadı: Kısayol kaydedilemedi: kısayol başka bir uygulamada');
  // Enter closes the window's own alert; the browser's dialog never shows.
  await win.page.keyboard.press('Enter');
  assert.equal(await shown('appAlert'), false);
  assert.deepEqual(dialogs, []);
  assert.equal(await text('hkCurrent'), 'F13');
  assert.equal(await ev(() => appSettings.hotkey_accel), 'F13');
});

test('a capture keeps typed keys out of a focused field', async () => {
  await open();
  await win.page.fill('#userName', '');
  await win.page.focus('#userName');
  await ev(() => startHotkeyCapture());
  await win.page.keyboard.press('KeyQ');
  await win.page.keyboard.press('Escape');
  assert.equal(await value('userName'), '');
  assert.equal(await shown('hkCapture'), false);
});

test('language chips: add, choose and remove, stored as the settings commands expect', async () => {
  await open();
  const chips = () => ev(() => [...document.querySelectorAll('#langChips .lang-chip')].map((chip) => ({
    code: chip.dataset.lang,
    name: chip.firstChild.textContent,
    active: chip.classList.contains('active'),
    remove: chip.querySelector('.lang-remove')?.title ?? null,
  })));
  const offered = () => ev(() => [...document.getElementById('langAdd').options].map((o) => o.value));
  const stored = async (from) => (await calls('set_setting')).slice(from).map((a) => `${a.key}=${a.value}`);

  assert.deepEqual(await chips(), [{ code: 'tr', name: 'Türkçe', active: true, remove: null }]);
  const options = await ev(() => [...document.getElementById('langAdd').options].map((o) => o.textContent));
  assert.equal(options[0], '+ Dil ekle…');
  assert.equal(options.length, 20);
  assert.equal(options.at(-1), 'Otomatik algıla');
  assert.deepEqual((await offered()).slice(0, 4), ['', 'en', 'de', 'fr']);

  await win.page.selectOption('#langAdd', 'en');
  await waitFor(() => window.__bridge.calls.filter((c) => c.command === 'set_setting').length === 2);
  assert.deepEqual(await stored(0), ['languages=["tr","en"]', 'language=en']);
  assert.deepEqual(await chips(), [
    { code: 'tr', name: 'Türkçe', active: false, remove: 'Kaldır' },
    { code: 'en', name: 'İngilizce', active: true, remove: 'Kaldır' },
  ]);
  assert.equal(await value('langAdd'), '');
  assert.equal((await offered()).includes('en'), false);

  await win.page.click('#langChips .lang-chip[data-lang="tr"]');
  await waitFor(() => window.__bridge.calls.filter((c) => c.command === 'set_setting').length === 3);
  assert.deepEqual(await stored(2), ['language=tr']);

  // Removing the active language makes the first remaining one active; the chip's own click
  // does not run.
  await win.page.click('#langChips .lang-chip[data-lang="tr"] .lang-remove');
  await waitFor(() => window.__bridge.calls.filter((c) => c.command === 'set_setting').length === 5);
  assert.deepEqual(await stored(3), ['languages=["en"]', 'language=en']);
  assert.deepEqual(await chips(), [{ code: 'en', name: 'İngilizce', active: true, remove: null }]);

  // Loaded lists: an empty list becomes the active language, an unknown code shows itself.
  const loads = [
    { settings: { languages: [], language: 'de' }, expect: [['de', 'Almanca', true]] },
    { settings: { languages: 'tr', language: '' }, expect: [['tr', 'Türkçe', false]] },
    { settings: { languages: ['tr', '<b>x</b>'], language: '<b>x</b>' }, expect: [['tr', 'Türkçe', false], ['<b>x</b>', '<b>x</b>', true]] },
  ];
  for (const c of loads) {
    await open({ get_settings: { value: { ...SETTINGS, ...c.settings } } });
    const got = (await chips()).map((chip) => [chip.code, chip.name, chip.active]);
    assert.deepEqual(got, c.expect, JSON.stringify(c.settings));
    assert.equal(await ev(() => document.querySelectorAll('#langChips b').length), 0);
  }
});

test('drop-downs, switches and hints follow the loaded settings', async () => {
  const cases = [
    {
      name: 'defaults',
      settings: {},
      devices: { devices: ['Dahili Mikrofon', 'USB <Mic>'], pinned: '', system_default: 'Dahili Mikrofon' },
      expect: {
        audioKeepSelect: '30', audioKeepHint: '30 gün · Metin geçmişi korunur', fmtSelect: 'off',
        fmtHint: 'Kapalı — anında yapıştır', micSelect: '', micHint: 'Otomatik — sistem varsayılanı: Dahili Mikrofon',
        sttThreads: '', streaming: false, terminal: true,
      },
    },
    {
      name: 'stored values outside the offers',
      settings: { audio_keep_days: 45, format_model: 'llama3:8b', streaming_stt: true, terminal_tek_satir: false, stt_threads: 4 },
      devices: { devices: ['USB <Mic>'], pinned: 'USB <Mic>', system_default: null },
      expect: {
        audioKeepSelect: '30', audioKeepHint: '30 gün · Metin geçmişi korunur', fmtSelect: 'off',
        fmtHint: 'llama3:8b ile temizlenir (biraz yavaş)', micSelect: 'USB <Mic>', micHint: 'Sabit: USB <Mic>',
        sttThreads: '4', streaming: true, terminal: false,
      },
    },
    {
      name: 'offered values, a pinned device that is gone, no default',
      settings: { audio_keep_days: 7, format_model: 'gemma3:4b', format: '' },
      devices: { devices: [], pinned: 'Eski Mikrofon', system_default: null },
      expect: {
        audioKeepSelect: '7', audioKeepHint: '7 gün · Metin geçmişi korunur', fmtSelect: 'gemma3:4b',
        fmtHint: 'gemma3:4b ile temizlenir (biraz yavaş)', micSelect: '', micHint: 'Sabit: Eski Mikrofon',
        sttThreads: '', streaming: false, terminal: true,
      },
    },
    {
      name: 'empty formatting model, no device',
      settings: { audio_keep_days: 90, format_model: '' },
      devices: { devices: [], pinned: '', system_default: null },
      expect: {
        audioKeepSelect: '90', audioKeepHint: '90 gün · Metin geçmişi korunur', fmtSelect: 'off',
        fmtHint: 'Kapalı — anında yapıştır', micSelect: '', micHint: 'Otomatik — sistem varsayılanı: (yok)',
        sttThreads: '', streaming: false, terminal: true,
      },
    },
  ];
  for (const c of cases) {
    await open({ get_settings: { value: { ...SETTINGS, ...c.settings } }, list_input_devices: { value: c.devices } });
    await waitFor((hint) => document.getElementById('micHint').textContent === hint, c.expect.micHint);
    const got = {};
    for (const id of ['audioKeepSelect', 'fmtSelect', 'micSelect', 'sttThreads']) got[id] = await value(id);
    for (const id of ['audioKeepHint', 'fmtHint', 'micHint']) got[id] = await text(id);
    got.streaming = await isOn('streamingToggle');
    got.terminal = await isOn('terminalToggle');
    assert.deepEqual(got, c.expect, c.name);
    assert.equal(await ev(() => document.getElementById('streamingToggle').getAttribute('aria-checked')), String(c.expect.streaming));
    assert.equal(await ev(() => document.getElementById('terminalToggle').getAttribute('aria-checked')), String(c.expect.terminal));
    assert.deepEqual(await ev(() => [...document.getElementById('micSelect').options].map((o) => o.textContent)),
      ['Otomatik (önerilen)', ...c.devices.devices], c.name);
  }
  assert.equal(await text('engineHint'), 'Yerel Ollama — offline, gizli');
  await waitFor(() => document.getElementById('aboutBuild').textContent !== 'Derleme bilgisi yükleniyor…');

  // Choosing a device pins it and reads the list again; automatic sends the empty name.
  await open({ list_input_devices: { value: { devices: ['Dahili', 'USB'], pinned: '', system_default: 'Dahili' } } });
  await waitFor(() => document.getElementById('micSelect').options.length === 3);
  await reply('list_input_devices', { value: { devices: ['Dahili', 'USB'], pinned: 'USB', system_default: 'Dahili' } });
  await win.page.selectOption('#micSelect', 'USB');
  await waitFor(() => document.getElementById('micHint').textContent === 'Sabit: USB');
  assert.deepEqual(await calls('set_input_device'), [{ name: 'USB' }]);
  assert.equal(await value('micSelect'), 'USB');
});

test('the build line, or its failure', async () => {
  await open();
  await waitFor(() => document.getElementById('aboutBuild').textContent.startsWith('Orlo Sayl'));
  assert.equal(await text('aboutBuild'), 'Orlo Sayl 0.6.6 · 0123456789abcdef0123456789abcdef01234567');
  await open({ get_build_info: { error: 'yok' } });
  await waitFor(() => document.getElementById('aboutBuild').textContent === 'Derleme bilgisi alınamadı');
});

test('successful saves send the setting texts and keep the change', async () => {
  await open({ request_screen_recording: { value: true } });
  const cases = [
    { click: '#ctxToggle', command: 'set_setting', args: { key: 'capture_context', value: 'true' }, on: '#ctxToggle' },
    { click: '#ostrelToggle', command: 'set_setting', args: { key: 'ostrel_enabled', value: 'true' }, on: '#ostrelToggle' },
    { click: '#screenToggle', command: 'set_setting', args: { key: 'capture_screen', value: 'true' }, on: '#screenToggle' },
    { click: '#fnToggle', command: 'set_fn_enabled', args: { enabled: false }, off: '#fnToggle' },
    { click: '#dockToggle', command: 'set_dock_visibility', args: { visible: false }, off: '#dockToggle' },
    { click: '#streamingToggle', command: 'set_setting', args: { key: 'streaming_stt', value: 'true' }, on: '#streamingToggle' },
    { click: '#terminalToggle', command: 'set_setting', args: { key: 'terminal_tek_satir', value: 'false' }, off: '#terminalToggle' },
  ];
  for (const c of cases) {
    const before = (await calls(c.command)).length;
    await win.page.click(c.click);
    await waitFor(([command, n]) => window.__bridge.calls.filter((x) => x.command === command).length > n, [c.command, before]);
    assert.deepEqual((await calls(c.command)).at(-1), c.args, c.click);
    await settled();
    const selector = c.on || c.off;
    assert.equal(await ev((s) => document.querySelector(s).classList.contains('on'), selector), Boolean(c.on), c.click);
  }
  assert.deepEqual(await calls('request_screen_recording'), [{}]);
  assert.equal(await text('streamingHint'), NEW_RECORDINGS);
  assert.equal(await text('terminalHint'), 'GNOME Terminal, Konsole, xterm, kitty ve benzerleri · IDE editörlerini etkilemez');

  await win.page.selectOption('#audioKeepSelect', '90');
  await waitFor(() => document.getElementById('audioKeepHint').textContent === '90 gün · Metin geçmişi korunur');
  await win.page.selectOption('#fmtSelect', 'gemma3:4b');
  await waitFor(() => document.getElementById('fmtHint').textContent === 'gemma3:4b ile temizlenir (biraz yavaş)');
  await win.page.click('.advanced summary');
  await win.page.fill('#sttThreads', '8');
  await win.page.dispatchEvent('#sttThreads', 'change');
  await win.page.fill('#sttThreads', '');
  await win.page.dispatchEvent('#sttThreads', 'change');
  await waitFor(() => window.__bridge.calls.filter((x) => x.command === 'set_setting' && x.args.key === 'stt_threads').length === 2);
  assert.deepEqual((await calls('set_setting')).filter((a) => ['audio_keep_days', 'format_model', 'stt_threads'].includes(a.key)), [
    { key: 'audio_keep_days', value: '90' }, { key: 'format_model', value: 'gemma3:4b' },
    { key: 'stt_threads', value: '8' }, { key: 'stt_threads', value: '' },
  ]);
  assert.equal(await ev(() => appSettings.stt_threads), null);
  assert.equal(await ev(() => document.querySelectorAll('.save-error').length), 0);
});

test('a failed save puts the control back and says so', async () => {
  const storeFails = { error: 'database is locked' };
  const cases = [
    { name: 'context', act: (p) => p.click('#ctxToggle'), read: () => isOn('ctxToggle'), was: false, error: () => rowError('ctxToggle') },
    { name: 'ostrel', act: (p) => p.click('#ostrelToggle'), read: () => isOn('ostrelToggle'), was: false, error: () => rowError('ostrelToggle') },
    { name: 'screen', act: (p) => p.click('#screenToggle'), read: () => isOn('screenToggle'), was: false, error: () => rowError('screenToggle') },
    { name: 'fn', act: (p) => p.click('#fnToggle'), read: () => isOn('fnToggle'), was: true, error: () => rowError('fnToggle'), replies: { set_fn_enabled: storeFails } },
    { name: 'dock', act: (p) => p.click('#dockToggle'), read: () => isOn('dockToggle'), was: true, error: () => rowError('dockToggle'), replies: { set_dock_visibility: storeFails } },
    { name: 'formatting model', act: (p) => p.selectOption('#fmtSelect', 'gemma3:4b'), read: () => value('fmtSelect'), was: 'off', error: () => text('fmtHint') },
    { name: 'retention', act: (p) => p.selectOption('#audioKeepSelect', '7'), read: () => value('audioKeepSelect'), was: '30', error: () => text('audioKeepHint') },
    { name: 'streaming', act: (p) => p.click('#streamingToggle'), read: () => isOn('streamingToggle'), was: false, error: () => text('streamingHint') },
    { name: 'name', act: async (p) => { await p.fill('#userName', 'Ayşe'); await p.dispatchEvent('#userName', 'change'); }, read: () => text('accountName'), was: 'Deniz', error: () => rowError('userName') },
    { name: 'language', act: (p) => p.selectOption('#langAdd', 'de'), read: () => ev(() => [...document.querySelectorAll('#langChips .lang-chip')].map((c) => c.dataset.lang).join()), was: 'tr', error: () => rowError('langChips') },
    { name: 'microphone', act: (p) => p.selectOption('#micSelect', 'Dahili Mikrofon'), read: () => value('micSelect'), was: '', error: () => text('micHint'), replies: { set_input_device: storeFails } },
  ];
  for (const c of cases) {
    await open({ set_setting: storeFails, request_screen_recording: { value: true }, ...c.replies });
    await c.act(win.page);
    await waitFor((message) => [...document.querySelectorAll('.save-error, .st-sub')].some((e) => e.textContent === message), SAVE_FAILED);
    await settled();
    assert.equal(await c.read(), c.was, c.name);
    assert.equal(await c.error(), SAVE_FAILED, c.name);
  }

  // Terminal and thread count keep their own message; the thread field shows the stored value.
  await open({ set_setting: storeFails, get_settings: { value: { ...SETTINGS, stt_threads: 6 } } });
  await win.page.click('#terminalToggle');
  await waitFor(() => document.getElementById('terminalHint').textContent === 'Ayar kaydedilemedi — önceki tercih korundu');
  assert.equal(await isOn('terminalToggle'), true);
  await win.page.click('.advanced summary');
  await win.page.fill('#sttThreads', '99');
  await win.page.dispatchEvent('#sttThreads', 'change');
  await waitFor(() => document.getElementById('streamingHint').textContent === 'Ayar kaydedilemedi — önceki tercih korundu');
  assert.equal(await value('sttThreads'), '6');
  assert.equal(await ev(() => document.getElementById('sttThreads').disabled), false);

  // The next save that works takes the message away.
  await reply('set_setting', { value: null });
  await win.page.click('#ctxToggle');
  await win.page.click('#ctxToggle');
  await reply('set_setting', storeFails);
  await win.page.click('#ctxToggle');
  await waitFor(() => document.querySelector('.save-error') !== null);
  await reply('set_setting', { value: null });
  await win.page.click('#ctxToggle');
  await waitFor(() => document.querySelector('.save-error') === null);
  assert.equal(await isOn('ctxToggle'), true);
});

test('window capture asks for screen recording and is switched on even without it', async () => {
  await open({ request_screen_recording: { value: false } });
  await win.page.click('#screenToggle');
  await waitFor(() => window.__bridge.calls.some((c) => c.command === 'set_setting' && c.args.key === 'capture_screen'));
  assert.equal(await text('status'), 'Pencere karesi için X11 oturumu gerekli');
  assert.equal(await isOn('screenToggle'), true);
  await win.page.clock.runFor(5000);
  assert.equal(await text('status'), 'Bugün henüz dikte yok');
  // Switching off asks nothing.
  await win.page.click('#screenToggle');
  await waitFor(() => window.__bridge.calls.filter((c) => c.command === 'set_setting').length === 2);
  assert.deepEqual(await calls('request_screen_recording'), [{}]);
  assert.deepEqual((await calls('set_setting')).map((a) => a.value), ['true', 'false']);
});

test('the speech model: state, download progress, failure and a failing status query', async () => {
  await open({ model_status: { value: { present: false, name: null } } });
  await waitFor(() => document.getElementById('modelState').textContent === 'İndirilmedi — dikte çalışmaz');
  assert.equal(await shown('modelDl'), true);
  assert.equal(await shown('modelBanner'), true);
  assert.equal(await shown('modelWrap'), false);

  await reply('download_model', { error: 'Model indirilemedi (ağ hatası). Tekrar dene.' });
  await win.page.click('#modelDl');
  await waitFor(() => document.getElementById('modelState').textContent.startsWith('Hata'));
  assert.equal(await text('modelState'), 'Hata: Model indirilemedi (ağ hatası). Tekrar dene.');
  assert.equal(await ev(() => document.getElementById('modelDl').disabled), false);
  assert.equal(await shown('modelWrap'), true);

  await ev(() => { window.__bridge.reply('download_model', { value: null }); });
  // The download answers only when it is over; until then the events tell the progress.
  await ev(() => {
    const inner = window.orlo.invoke;
    window.orlo.invoke = (command, args) => {
      const answer = inner(command, args);
      return command === 'download_model' ? new Promise(() => {}) : answer;
    };
  });
  await win.page.click('#modelDl');
  assert.equal(await text('modelState'), 'İndiriliyor…');
  assert.equal(await ev(() => document.getElementById('modelDl').disabled), true);
  const steps = [
    [0, 'İndiriliyor… %0', '0%'], [12.4, 'İndiriliyor… %12', '12.4%'], [null, 'İndiriliyor… %0', '0%'],
    [-5, 'İndiriliyor… %0', '0%'], [57.5, 'İndiriliyor… %58', '57.5%'], [99.7, 'İndiriliyor… %99', '99.7%'],
  ];
  for (const [payload, state, width] of steps) {
    await win.emit('model-download-progress', payload);
    assert.equal(await text('modelState'), state, String(payload));
    assert.equal(await ev(() => document.getElementById('modelFill').style.width), width, String(payload));
  }
  await reply('model_status', { value: { present: true, name: 'ggml-large-v3-turbo-q5_0.bin' } });
  await win.emit('model-download-progress', 100);
  await waitFor(() => document.getElementById('modelState').textContent.startsWith('Kurulu'));
  assert.equal(await text('modelState'), 'Kurulu ✓ — ggml-large-v3-turbo-q5_0.bin');
  assert.equal(await shown('modelDl'), false);
  assert.equal(await shown('modelBanner'), false);
  assert.equal(await ev(() => document.getElementById('modelFill').style.width), '100%');

  // A status query that fails counts as a present model: no button, no banner.
  await open({ model_status: { error: 'okunamadı' } });
  await waitFor(() => document.getElementById('modelState').textContent === 'Kurulu ✓');
  assert.equal(await shown('modelDl'), false);
  assert.equal(await shown('modelBanner'), false);
});

test('the account button: trimmed name, Turkish upper-case initial, application letter when empty', async () => {
  const cases = [
    { name: '  ilkay ', label: 'ilkay', avatar: 'İ' },
    { name: 'ırmak', label: 'ırmak', avatar: 'I' },
    { name: 'şule', label: 'şule', avatar: 'Ş' },
    { name: '<img src=x>', label: '<img src=x>', avatar: '<' },
    { name: '   ', label: 'Profil', avatar: 'O' },
    { name: undefined, label: 'Profil', avatar: 'O' },
  ];
  for (const c of cases) {
    await open({ get_settings: { value: { ...SETTINGS, user_name: c.name } } });
    assert.deepEqual([await text('accountName'), await text('accountAvatar'), await value('userName')],
      [c.label, c.avatar, c.label === 'Profil' ? '' : c.label], String(c.name));
    assert.equal(await ev(() => document.querySelectorAll('.account-btn img').length), 0);
  }
  await win.page.fill('#userName', '  iclal  ');
  await win.page.dispatchEvent('#userName', 'change');
  await waitFor(() => document.getElementById('accountAvatar').textContent === 'İ');
  assert.equal(await text('accountName'), 'iclal');
  assert.deepEqual(await calls('set_setting'), [{ key: 'user_name', value: 'iclal' }]);
});
