// The permissions page, the missing-permission badge and banner with their polling, and the
// first-run wizard, in the main window as served; the back-end bridge is scripted (with a few
// replies that change when the page asks for a permission) and the clock moves only when the
// test moves it.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { waitInPage } from './support/harness.mjs';
import { usePageSuite } from './support/suite.mjs';

const NOW = new Date('2026-12-14T21:30:00Z');
const GRANTED = { microphone: 'granted', accessibility: 'granted', input_monitoring: 'granted' };
const NONE = { microphone: 'prompt', accessibility: 'prompt', input_monitoring: 'prompt' };
const PACKS = [
  { id: 'yazilim', label: 'Yazılım', total: 120, installed: 0 },
  { id: 'tip', label: 'Tıp <b>', total: 80, installed: 0 },
  { id: 'hukuk', label: 'Hukuk', total: 60, installed: 0 },
];

const DEFAULT_REPLIES = {
  get_stats: { value: { time_saved_min: 0, wpm: 0, streak_days: 0, total_words: 0, today_count: 0 } },
  get_history: { value: [] },
  get_settings: { value: { onboarded: true, user_name: 'Deniz', language: 'tr', languages: ['tr'] } },
  get_permissions: { value: GRANTED },
  model_status: { value: { present: true, name: 'ggml-large-v3-turbo-q5_0.bin' } },
  get_build_info: { value: { version: '0.6.6', OrloSaylBuild: '0'.repeat(40) } },
  list_input_devices: { value: { devices: [], pinned: '', system_default: null } },
  get_dict_packs: { value: PACKS },
  get_app_icon: { value: null },
};

const suite = usePageSuite('permissions');
let win;

// Opens index.html with the replies in place before its scripts run. `grants` maps a request
// command to the permission states that `get_permissions` answers from then on, as a user who
// grants (or refuses) in the system's dialog would leave them.
async function open(replies = {}, grants = {}) {
  // A command named in `grants` makes the next permissions answer the one given for it.
  const grantsAfterCommands = (view) => view.page.addInitScript((grantsAfter) => {
    const inner = window.orlo.invoke;
    window.orlo.invoke = (command, args) => {
      if (grantsAfter[command]) window.__bridge.reply('get_permissions', { value: grantsAfter[command] });
      return inner(command, args);
    };
  }, grants);
  win = await suite.openMain({ ...DEFAULT_REPLIES, ...replies }, { time: NOW, prepare: grantsAfterCommands });
  await waitInPage(win.page, () => window.__bridge.calls.some((c) => c.command === 'model_status'));
  return win;
}

const ev = (fn, arg) => win.page.evaluate(fn, arg);
const text = (id) => ev((i) => document.getElementById(i).textContent, id);
const shown = (id) => ev((i) => !document.getElementById(i).hidden, id);
const commands = () => ev(() => window.__bridge.calls.map((c) => c.command));
const calls = (command) => ev((c) => window.__bridge.calls.filter((x) => x.command === c).map((x) => x.args), command);
const count = async (command) => (await calls(command)).length;
const reply = (command, outcome) => ev(([c, o]) => window.__bridge.reply(c, o), [command, outcome]);
const waitFor = (probe, arg) => waitInPage(win.page, probe, arg);
const activePage = () => ev(() => [...document.querySelectorAll('.page.active')].map((p) => p.id).join(','));
const cards = (listId) => ev((id) => [...document.getElementById(id).querySelectorAll('.perm-card')].map((card) => ({
  key: card.dataset.perm,
  title: card.querySelector('.perm-title').firstChild.textContent,
  pill: `${card.querySelector('.perm-pill').className}: ${card.querySelector('.perm-pill').textContent}`,
  dimmed: card.classList.contains('granted'),
  buttons: [...card.querySelectorAll('button')].map((b) => b.textContent),
})), listId);
const obNext = () => ev(() => {
  const next = document.getElementById('obNext');
  return { text: next.textContent, disabled: next.disabled, title: next.getAttribute('title') };
});
const obTitle = () => ev(() => document.querySelector('#obBody .ob-title')?.textContent ?? null);
// Moves the held clock on in small steps so that each timer's follow-up work runs in between.
async function advance(ms) {
  for (let done = 0; done < ms; done += 100) await win.page.clock.runFor(100);
}

test('badge and banner count the permissions known to be missing', async () => {
  const cases = [
    { name: 'only the microphone', perms: { ...NONE, microphone: 'granted' }, badge: '2', banner: '2 izin eksik — kurmak için tıkla' },
    { name: 'one refused', perms: { ...GRANTED, input_monitoring: 'denied' }, badge: '1', banner: '1 izin eksik — kurmak için tıkla' },
    { name: 'none', perms: NONE, badge: '3', banner: 'İzinler eksik — Sağ Ctrl tuşuyla dikte için kurmak gerek' },
    { name: 'all granted', perms: GRANTED, badge: null, banner: null },
    { name: 'an answer without states', perms: {}, badge: null, banner: null },
  ];
  for (const c of cases) {
    await open({ get_permissions: { value: c.perms } });
    assert.equal(await shown('permBadge') ? await text('permBadge') : null, c.badge, c.name);
    assert.equal(await shown('permBanner') ? await text('permBannerText') : null, c.banner, c.name);
  }
  // Before the first answer (here: the query fails) neither shows.
  await open({ get_permissions: { error: 'yok' } });
  assert.equal(await shown('permBadge'), false);
  assert.equal(await shown('permBanner'), false);

  await open({ get_permissions: { value: { ...GRANTED, accessibility: 'prompt' } } });
  await win.page.click('.nav-item[data-page="home"]');
  await win.page.click('#permBanner');
  assert.equal(await activePage(), 'page-permissions');
});

// What each card says Linux needs and, while missing, what to do.
const NEEDS = [
  'Gerekli: ses sunucusunda (PulseAudio ya da PipeWire) bir giriş cihazı.',
  'Gerekli: X sunucusunun XTest eklentisi ve yanıt veren erişilebilirlik veri yolu (AT-SPI).',
  'Gerekli: X sunucusundan XInput2 (2.1 ya da üstü) ham tuş olayları.',
];
const FIXES = {
  microphone: 'Mikrofonu tak ya da masaüstünün ses ayarlarından bir giriş cihazını aç.',
  accessibility: 'at-spi2-core paketini kur (sudo apt install at-spi2-core) ve oturumu yeniden aç; X sunucusunda XTest açık olmalı.',
  input_monitoring: "Orlo Sayl'u bir X11 oturumunda çalıştır (giriş ekranında Xorg oturumunu seç); Wayland oturumu yetmez.",
};
const fixes = (listId) => ev((id) => Object.fromEntries([...document.getElementById(id).querySelectorAll('.perm-card')]
  .map((card) => [card.dataset.perm, card.querySelector('.perm-fix')?.textContent ?? null])), listId);

test('permission cards show each state with its pill, what Linux needs and what to do', async () => {
  const cases = [
    {
      name: 'microphone granted, the others missing',
      perms: { microphone: 'granted', accessibility: 'denied', input_monitoring: 'whatever' },
      cards: [
        { key: 'microphone', title: 'Mikrofon', pill: 'perm-pill ok: Verildi ✓', dimmed: true, buttons: [] },
        { key: 'accessibility', title: 'Erişilebilirlik', pill: 'perm-pill bad: Reddedildi', dimmed: false, buttons: [] },
        { key: 'input_monitoring', title: 'Giriş İzleme', pill: 'perm-pill wait: Bekliyor', dimmed: false, buttons: [] },
      ],
      fixes: { microphone: null, accessibility: FIXES.accessibility, input_monitoring: FIXES.input_monitoring },
    },
    {
      // Only the sound settings can help: a card whose service no settings panel switches on
      // offers no button.
      name: 'microphone missing',
      perms: { ...GRANTED, microphone: 'prompt' },
      cards: [
        { key: 'microphone', title: 'Mikrofon', pill: 'perm-pill wait: Bekliyor', dimmed: false, buttons: ['Ayarları aç'] },
        { key: 'accessibility', title: 'Erişilebilirlik', pill: 'perm-pill ok: Verildi ✓', dimmed: true, buttons: [] },
        { key: 'input_monitoring', title: 'Giriş İzleme', pill: 'perm-pill ok: Verildi ✓', dimmed: true, buttons: [] },
      ],
      fixes: { microphone: FIXES.microphone, accessibility: null, input_monitoring: null },
    },
  ];
  for (const c of cases) {
    await open({ get_permissions: { value: c.perms } });
    assert.equal(await activePage(), 'page-permissions', c.name);
    await waitFor(() => document.querySelectorAll('#permList .perm-card').length === 3);
    assert.deepEqual(await cards('permList'), c.cards, c.name);
    assert.deepEqual(await fixes('permList'), c.fixes, c.name);
    assert.deepEqual(await ev(() => [...document.querySelectorAll('#permList .perm-needs')].map((r) => r.textContent)), NEEDS, c.name);
  }
  assert.deepEqual(await ev(() => [...document.querySelectorAll('#permList .perm-reason')].map((r) => r.textContent)), [
    'Konuştuğunu yakalamak için. Ses yalnızca cihazında işlenir.',
    'Yazıyı aktif uygulamaya yapıştırmak için (Ctrl+V).',
    'Sağ Ctrl tuşunu her uygulamanın üstünden yakalamak için.',
  ]);
  // The page names no macOS place, program or key.
  assert.doesNotMatch(await text('page-permissions'), /Applications|\.app\b|Sistem Ayarları|⌘|⌃|⌥|⇧/);

  // "Ayarları aç" opens the sound settings; nothing asks for a permission on Linux.
  await win.page.click('#permList [data-perm-open="microphone"]');
  await waitFor(() => window.__bridge.calls.some((c) => c.command === 'open_settings'));
  assert.deepEqual(await calls('open_settings'), [{ pane: 'microphone' }]);
  await reply('get_permissions', { value: GRANTED });
  await advance(2000);
  await waitFor(() => document.querySelector('#permList [data-perm="microphone"]').classList.contains('granted'));
  assert.equal(await shown('permBadge'), false);
  assert.deepEqual(await ev(() => window.__bridge.calls.filter((c) => c.command.startsWith('request_'))), []);
});

test('"Yeniden denetle" reads the states at once and redraws the cards', async () => {
  await open({ get_permissions: { value: { ...GRANTED, accessibility: 'prompt' } } });
  await waitFor(() => document.querySelectorAll('#permList .perm-card').length === 3);
  assert.equal(await text('permCheckBtn'), 'Yeniden denetle');
  await reply('get_permissions', { value: GRANTED });
  const reads = await count('get_permissions');
  await win.page.click('#permCheckBtn');
  await waitFor((n) => window.__bridge.calls.filter((c) => c.command === 'get_permissions').length > n, reads);
  await waitFor(() => document.querySelectorAll('#permList .perm-card.granted').length === 3);
  await waitFor(() => !document.getElementById('permCheckBtn').disabled);
  assert.equal(await shown('permBadge'), false);
});

test('states are polled every 2 s while one is missing or the page is shown, and not otherwise', async () => {
  await open({ get_permissions: { value: { ...GRANTED, accessibility: 'prompt' } } });
  await win.page.click('.nav-item[data-page="home"]');
  // Whatever the timer's phase, each 2 s window holds exactly one poll.
  const start = await count('get_permissions');
  await advance(2000);
  assert.equal(await count('get_permissions'), start + 1);
  await advance(2000);
  assert.equal(await count('get_permissions'), start + 2);

  // Granted in the system: the next poll sees it, the badge goes, and polling stops off the page.
  await reply('get_permissions', { value: GRANTED });
  await advance(2000);
  await waitFor(() => document.getElementById('permBadge').hidden);
  const settled = await count('get_permissions');
  await advance(6000);
  assert.equal(await count('get_permissions'), settled);

  // On the permissions page it polls even with everything granted; leaving the page stops it.
  await win.page.click('.nav-item[data-page="permissions"]');
  const shownAt = await count('get_permissions');
  await advance(4000);
  assert.equal(await count('get_permissions'), shownAt + 2);
  await win.page.click('.nav-item[data-page="settings"]');
  const leftAt = await count('get_permissions');
  await advance(6000);
  assert.equal(await count('get_permissions'), leftAt);

  // The window gaining the focus reads the states at once.
  await ev(() => window.dispatchEvent(new Event('focus')));
  assert.equal(await count('get_permissions'), leftAt + 1);
});

// Opens the window of a first start: not set up, the given permissions, model and name.
async function openWizard({ perms = GRANTED, model = { present: true, name: 'ggml-large-v3-turbo-q5_0.bin' }, name = '', replies = {}, grants = {} } = {}) {
  await open({
    get_settings: { value: { onboarded: false, user_name: name, language: 'tr', languages: ['tr'], hotkey_accel: 'Control+Shift+Space', hotkey_label: '⌃ ⇧ Space', fn_enabled: true } },
    get_permissions: { value: perms },
    model_status: { value: model },
    ...replies,
  }, grants);
  await waitFor(() => !document.getElementById('onboarding').hidden && document.getElementById('obName') !== null);
}

async function next() {
  await win.page.click('#obNext');
  await ev(() => null);
}

test('wizard: the name step needs two letters and stores the trimmed name', async () => {
  await openWizard();
  assert.equal(await obTitle(), "Orlo Sayl'a hoş geldin");
  assert.equal(await ev(() => document.querySelectorAll('.ob-point')[1].textContent),
    'Her yerde Sağ CtrlHer uygulamada Sağ Ctrl tuşunu tek başına basılı tut, konuş, bırak.');
  assert.equal(await shown('obBack'), false);
  assert.equal(await ev(() => document.querySelectorAll('.ob-dot').length), 7);
  for (const typed of ['', 'a', '   ', ' ş ']) {
    await win.page.fill('#obName', typed);
    assert.deepEqual(await obNext(), { text: 'Devam', disabled: true, title: 'Adını yaz (en az 2 harf)' }, JSON.stringify(typed));
  }
  await win.page.fill('#obName', '  iz ');
  assert.deepEqual(await obNext(), { text: 'Devam', disabled: false, title: null });
  await next();
  await waitFor(() => document.getElementById('obPermList') !== null);
  assert.deepEqual(await calls('set_setting'), [{ key: 'user_name', value: 'iz' }]);
  assert.equal(await text('accountAvatar'), 'İ');
  assert.deepEqual(await ev(() => [...document.querySelectorAll('.ob-dot')].map((d) => d.className)),
    ['ob-dot passed', 'ob-dot current', 'ob-dot', 'ob-dot', 'ob-dot', 'ob-dot', 'ob-dot']);

  // Back and forward again with the same name stores nothing new.
  await win.page.click('#obBack');
  assert.equal(await ev(() => document.getElementById('obName').value), 'iz');
  await next();
  assert.equal(await count('set_setting'), 1);
});

test('wizard: the permissions step waits for all three, polling every 1.5 s while shown', async () => {
  await openWizard({ perms: { ...NONE, microphone: 'granted' }, name: 'Deniz' });
  await next();
  await waitFor(() => document.querySelectorAll('#obPermList .perm-card').length === 3);
  assert.equal(await obTitle(), 'Üç izin gerekiyor');
  assert.deepEqual(await obNext(), { text: 'Devam', disabled: true, title: 'Üç izni de ver' });
  assert.deepEqual((await cards('obPermList')).map((c) => c.buttons), [[], [], []]);
  assert.deepEqual(await fixes('obPermList'), { microphone: null, accessibility: FIXES.accessibility, input_monitoring: FIXES.input_monitoring });

  // The user fixes the desktop meanwhile (a package, a session): the step's poll sees it.
  await reply('get_permissions', { value: GRANTED });
  await advance(1500);
  await waitFor(() => !document.getElementById('obNext').disabled);
  assert.equal(await ev(() => document.querySelectorAll('#obPermList .perm-card.granted').length), 3);

  // Once the step is left its poll stops (the page's own polling stops too: nothing is missing).
  await next();
  assert.equal(await obTitle(), 'Hangi dilde konuşuyorsun?');
  const reads = await count('get_permissions');
  await advance(6000);
  assert.equal(await count('get_permissions'), reads);

  // A missing microphone offers the sound settings in the wizard too; the step's poll goes on
  // after the panel opens.
  await openWizard({ perms: NONE, name: 'Deniz' });
  await next();
  await waitFor(() => document.querySelectorAll('#obPermList .perm-card').length === 3);
  assert.deepEqual((await cards('obPermList')).map((c) => c.buttons), [['Ayarları aç'], [], []]);
  await win.page.click('#obPermList [data-perm-open="microphone"]');
  await waitFor(() => window.__bridge.calls.some((c) => c.command === 'open_settings'));
  assert.deepEqual(await calls('open_settings'), [{ pane: 'microphone' }]);
  await reply('get_permissions', { value: GRANTED });
  await advance(1500);
  await waitFor(() => !document.getElementById('obNext').disabled);
});

test('wizard: languages, interests applied in the order chosen, and again after going back', async () => {
  await openWizard({ name: 'Deniz' });
  await next();
  await next();
  assert.equal(await obTitle(), 'Hangi dilde konuşuyorsun?');
  await win.page.selectOption('#obLangAdd', 'en');
  await waitFor(() => document.querySelector('#obLangChips .lang-chip.active')?.dataset.lang === 'en');
  assert.equal(await ev(() => document.querySelectorAll('#langChips .lang-chip').length), 2);
  await next();

  assert.equal(await obTitle(), 'Hangi alanlarla ilgileniyorsun?');
  assert.deepEqual(await ev(() => [...document.querySelectorAll('[data-interest]')].map((c) => c.textContent)), ['Yazılım', 'Tıp <b>', 'Hukuk']);
  assert.deepEqual(await obNext(), { text: 'Devam', disabled: true, title: 'En az bir ilgi alanı seç' });
  await win.page.click('[data-interest="hukuk"]');
  await win.page.click('[data-interest="yazilim"]');
  await win.page.click('[data-interest="tip"]');
  await win.page.click('[data-interest="tip"]');
  assert.deepEqual(await ev(() => [...document.querySelectorAll('[data-interest].active')].map((c) => c.dataset.interest)), ['yazilim', 'hukuk']);
  await next();
  await waitFor(() => window.__bridge.calls.filter((c) => c.command === 'apply_dict_pack').length === 2);
  assert.deepEqual(await calls('apply_dict_pack'), [{ pack: 'hukuk' }, { pack: 'yazilim' }]);
  assert.equal(await obTitle(), 'Dil modeli hazır ✓');
  await next();
  assert.equal(await obTitle(), 'Konuşma tuşunu seç');
  await win.page.click('#obBack');
  await win.page.click('#obBack');
  await next();
  await waitFor(() => window.__bridge.calls.filter((c) => c.command === 'apply_dict_pack').length === 4);
  assert.deepEqual((await calls('apply_dict_pack')).slice(2), [{ pack: 'hukuk' }, { pack: 'yazilim' }]);
  await ev(() => { obStep = 6; renderOnboarding(); });
  assert.equal(await ev(() => document.querySelector('#obBody .ob-muted').textContent),
    'Seçtiğin alanların terim sözlüğü yüklendi; yanlış yazılan bir terimi geçmişten "Terim öğret" ile öğretebilirsin.');
});

test('wizard: the model step downloads without a click, once, and shows the progress', async () => {
  await openWizard({ name: 'Deniz', model: { present: false, name: null } });
  // The download answers only when it is over; the progress events tell the rest.
  await ev(() => {
    const inner = window.orlo.invoke;
    window.orlo.invoke = (command, args) => {
      const answer = inner(command, args);
      return command === 'download_model' ? new Promise(() => {}) : answer;
    };
  });
  await next();
  await next();
  await next();
  await win.page.click('[data-interest="yazilim"]');
  await next();
  assert.equal(await obTitle(), 'Dil modelini indir');
  // The step asks for the model again first, then downloads.
  await waitFor(() => window.__bridge.calls.filter((c) => c.command === 'download_model').length === 1);
  assert.equal(await text('obModelStatus'), 'İndiriliyor…');
  assert.equal(await ev(() => document.getElementById('obModelDl').disabled), true);
  assert.equal(await shown('obModelWrap'), true);
  assert.deepEqual(await obNext(), { text: 'Devam', disabled: true, title: 'Model indirilmeden devam edilemez' });

  await win.emit('model-download-progress', 40.4);
  assert.equal(await text('obModelStatus'), 'İndiriliyor… %40');
  assert.equal(await ev(() => document.getElementById('obModelFill').style.width), '40.4%');
  // Leaving and coming back keeps the progress and starts nothing new.
  await win.page.click('#obBack');
  await next();
  assert.equal(await count('download_model'), 1);
  assert.equal(await text('obModelStatus'), 'İndiriliyor… %40');

  await reply('model_status', { value: { present: true, name: 'ggml-large-v3-turbo-q5_0.bin' } });
  await win.emit('model-download-progress', 100);
  await waitFor(() => document.querySelector('#obBody .ob-title').textContent === 'Dil modeli hazır ✓');
  assert.deepEqual(await obNext(), { text: 'Devam', disabled: false, title: null });
});

test('wizard: a failed download offers the button again and says where a model file goes by hand', async () => {
  const model = { present: false, name: null, folder: '/home/deniz/modeller', names: ['ggml-large-v3-turbo-q5_0.bin', 'ggml-base.bin'] };
  await openWizard({ name: 'Deniz', model, replies: { download_model: { error: 'curl çalıştırılamadı: No such file or directory' } } });
  await ev(() => { obStep = 4; renderOnboarding(); });
  await waitFor(() => document.getElementById('obModelStatus')?.textContent.startsWith('Hata'));
  assert.equal(await text('obModelStatus'), 'Hata: curl çalıştırılamadı: No such file or directory'
    + ' Model dosyasını elle de koyabilirsin: /home/deniz/modeller klasörüne, adı şunlardan biri olsun:'
    + ' ggml-large-v3-turbo-q5_0.bin, ggml-base.bin. Oraya konan dosya kendiliğinden bulunur.');
  assert.equal(await ev(() => document.getElementById('obModelDl').disabled), false);
  await reply('download_model', { value: null });
  await win.page.click('#obModelDl');
  assert.equal(await count('download_model'), 2);
});

test('wizard: a model file put by hand is taken when the step is entered, without a download', async () => {
  const absent = { present: false, name: null, folder: '/home/deniz/modeller', names: ['ggml-base.bin'] };
  const placed = { ...absent, present: true, name: 'ggml-base.bin' };
  await openWizard({ name: 'Deniz', model: absent });
  await reply('model_status', { value: placed });
  await ev(() => { obStep = 4; renderOnboarding(); });
  await waitFor(() => document.querySelector('#obBody .ob-title').textContent === 'Dil modeli hazır ✓');
  assert.equal(await count('download_model'), 0);
  assert.deepEqual(await obNext(), { text: 'Devam', disabled: false, title: null });
});

test('wizard: the shortcut step, and finishing only when model, permissions and name are there', async () => {
  await openWizard({ name: 'Deniz', perms: { ...GRANTED, input_monitoring: 'prompt' } });
  await ev(() => { obStep = 5; renderOnboarding(); });
  assert.equal(await obTitle(), 'Konuşma tuşunu seç');
  assert.equal(await text('obHkCurrent'), 'Ctrl+Shift+Space');
  // The step names the fn key of this build: Right Control held alone.
  assert.match(await ev(() => document.getElementById('obBody').textContent),
    /Sağ Ctrl varsayılan olarak açık\..*Sağ Ctrl tuşuyla her yerden dikteSağ Ctrl tuşunu tek başına basılı tut → her uygulamada dikte\./);
  assert.equal(await ev(() => document.getElementById('obFnToggle').getAttribute('aria-label')), 'Sağ Ctrl tuşuyla dikte');
  await win.page.click('#obHkRecord');
  assert.equal(await shown('obHkCapture'), true);
  assert.equal(await ev(() => document.querySelectorAll('#obHkCapture button').length), 0);
  await win.page.keyboard.press('Escape');
  assert.equal(await shown('obHkCapture'), false);
  await win.page.click('#obHkRecord');
  await win.page.keyboard.press('Control+Alt+KeyD');
  await waitFor(() => document.getElementById('obHkCurrent').textContent === 'Ctrl+Alt+D');
  assert.equal(await text('hkCurrent'), 'Ctrl+Alt+D');
  await win.page.click('#obFnToggle');
  await waitFor(() => window.__bridge.calls.some((c) => c.command === 'set_fn_enabled'));
  assert.deepEqual(await calls('set_fn_enabled'), [{ enabled: false }]);
  assert.equal(await ev(() => document.getElementById('fnToggle').classList.contains('on')), false);

  await next();
  assert.equal(await obTitle(), 'Hazırsın 🎉');
  assert.match(await ev(() => document.getElementById('obBody').textContent),
    /Herhangi bir metin alanında Sağ Ctrl tuşunu ya da Ctrl\+Alt\+D kısayolunu basılı tut/);
  assert.equal(await ev(() => document.querySelector('#obBody .ob-muted').textContent),
    'Yanlış yazılan bir terimi geçmişten "Terim öğret" ile öğretebilirsin.');
  assert.deepEqual(await obNext(), { text: 'Başla', disabled: false, title: null });

  // A permission still missing sends the user back to that step.
  await next();
  assert.equal(await obTitle(), 'Üç izin gerekiyor');
  assert.equal(await shown('onboarding'), true);

  await reply('get_permissions', { value: GRANTED });
  await advance(1500);
  await waitFor(() => !document.getElementById('obNext').disabled);
  await ev(() => { obStep = 6; renderOnboarding(); });
  await next();
  await waitFor(() => document.getElementById('onboarding').hidden);
  assert.deepEqual((await calls('set_setting')).at(-1), { key: 'onboarded', value: 'true' });
  assert.equal(await activePage(), 'page-home');
  assert.equal(await ev(() => appSettings.onboarded), true);
});

test('wizard: finishing goes back to the model step, then to the name step', async () => {
  await openWizard({ name: 'D', model: { present: false, name: null }, replies: { download_model: { error: 'ağ yok' } } });
  await ev(() => { obStep = 6; renderOnboarding(); });
  await next();
  assert.equal(await obTitle(), 'Dil modelini indir');
  await reply('model_status', { value: { present: true, name: null } });
  await win.emit('model-download-progress', 100);
  await waitFor(() => document.querySelector('#obBody .ob-title').textContent === 'Dil modeli hazır ✓');
  await ev(() => { obStep = 6; renderOnboarding(); });
  await next();
  assert.equal(await obTitle(), "Orlo Sayl'a hoş geldin");
  assert.equal(await ev(() => document.getElementById('obName').value), 'D');
  assert.deepEqual(await commands().then((list) => list.filter((c) => c === 'set_setting')), []);
});

test('wizard: a model file put by hand while the model step is shown is noticed by its poll, and the home page follows', async () => {
  const absent = { present: false, name: null, folder: '/home/deniz/modeller', names: ['ggml-base.bin'] };
  await openWizard({ name: 'Deniz', model: absent, replies: { download_model: { error: 'Model indirilemedi (ağ hatası). Tekrar dene.' } } });
  await ev(() => { obStep = 4; renderOnboarding(); });
  await waitFor(() => document.getElementById('obModelStatus')?.textContent.startsWith('Hata'));
  assert.equal(await obTitle(), 'Dil modelini indir');
  assert.equal(await shown('modelBanner'), true);

  // The user puts the file into the folder; the step notices it on its next poll.
  await reply('model_status', { value: { ...absent, present: true, name: 'ggml-base.bin' } });
  const asked = await count('model_status');
  await advance(1500);
  await waitFor(() => document.querySelector('#obBody .ob-title').textContent === 'Dil modeli hazır ✓');
  assert.equal(await count('model_status'), asked + 1);
  assert.deepEqual(await obNext(), { text: 'Devam', disabled: false, title: null });
  // The home page's banner went with it, with the settings page never opened.
  assert.equal(await shown('modelBanner'), false);
  assert.equal(await ev(() => document.getElementById('page-settings').classList.contains('active')), false);

  // Finishing shows the home page without the warning.
  await ev(() => { obStep = 6; renderOnboarding(); });
  await next();
  await waitFor(() => document.getElementById('onboarding').hidden);
  assert.equal(await activePage(), 'page-home');
  assert.equal(await shown('modelBanner'), false);

  // Once the wizard is closed its poll has stopped.
  const after = await count('model_status');
  await advance(4500);
  assert.equal(await count('model_status'), after);
});

test('wizard at 720×520: every step opens at its top and its buttons are in view; a taller step says it goes on below', async () => {
  await openWizard({ name: 'Deniz', perms: { ...GRANTED, accessibility: 'prompt' } });
  await win.page.setViewportSize({ width: 720, height: 520 });
  // The button at the middle of `id` is what a click there reaches, inside the window.
  const reachable = (id) => ev((i) => {
    const box = document.getElementById(i).getBoundingClientRect();
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    return x > 0 && y > 0 && x < innerWidth && y < innerHeight && document.elementFromPoint(x, y)?.closest(`#${i}`) !== null;
  }, id);
  const steps = await ev(() => OB_STEPS.length);
  for (let step = 0; step < steps; step += 1) {
    await ev((n) => { obStep = n; renderOnboarding(); }, step);
    assert.equal(await ev(() => document.getElementById('obBody').scrollTop), 0, `step ${step}`);
    assert.equal(await reachable('obNext'), true, `step ${step}`);
    if (step > 0) assert.equal(await reachable('obBack'), true, `step ${step}`);
    await ev(() => { document.getElementById('obBody').scrollTop = 10000; });
  }

  // The first step is taller than the card: the footer says so, and its link scrolls to the name.
  await ev(() => { obStep = 0; renderOnboarding(); });
  await waitFor(() => !document.getElementById('obMore').hidden);
  assert.equal(await text('obMore'), 'Devamı aşağıda ↓');
  assert.equal(await ev(() => document.querySelector('.ob-card').classList.contains('more-below')), true);
  await win.page.click('#obMore');
  await waitFor(() => document.getElementById('obMore').hidden);
  const name = await win.page.locator('#obName').boundingBox();
  const footer = await win.page.locator('.ob-footer').boundingBox();
  assert.ok(name.y > 0 && name.y + name.height <= footer.y, JSON.stringify({ name, footer }));

  // At the full size the step fits: no hint.
  await win.page.setViewportSize({ width: 1280, height: 800 });
  await ev(() => { obStep = 0; renderOnboarding(); });
  await waitFor(() => document.getElementById('obMore').hidden);
});
