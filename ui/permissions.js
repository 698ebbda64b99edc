// The permissions page, the missing-permission badge and banner with their polling, and the
// first-run wizard (name, permissions, language, interest packs, speech model, shortcut).
// Loaded after main.js and settings.js and sharing their globals (`$`, `esc`, `invoke`,
// `showPage`, `pageLoaders`, the key names, `appSettings`, `modelInfo` and the settings page's
// language, shortcut and fn-toggle functions); registers its hooks with the frame at the end.
'use strict';

// ---- constants

const PERM_ICONS = {
  microphone: '<svg viewBox="0 0 24 24"><rect x="9" y="3" width="6" height="11.5" rx="3"/><path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21"/></svg>',
  accessibility: '<svg viewBox="0 0 24 24"><circle cx="12" cy="4.5" r="1.8"/><path d="M5 8.5l7 1.5 7-1.5M12 10v5M12 15l-3.5 6M12 15l3.5 6"/></svg>',
  input_monitoring: '<svg viewBox="0 0 24 24"><rect x="2.5" y="6" width="19" height="12" rx="2.5"/><path d="M6.5 10h.01M10 10h.01M14 10h.01M17.5 10h.01M7.5 14h9"/></svg>',
};

// Linux asks no per-application permission: each card stands for the desktop service the
// feature needs (`needs`), and says what the user can do while it is missing (`fix`). Only the
// microphone has a settings panel that can help (the desktop's sound settings, where an input is
// chosen or switched on); XTest, the accessibility bus and XInput2 are not switched on there,
// so their cards offer no button.
const PERMS = [
  {
    key: 'microphone', title: 'Mikrofon', settings: true,
    reason: 'Konuştuğunu yakalamak için. Ses yalnızca cihazında işlenir.',
    needs: 'Gerekli: ses sunucusunda (PulseAudio ya da PipeWire) bir giriş cihazı.',
    fix: 'Mikrofonu tak ya da masaüstünün ses ayarlarından bir giriş cihazını aç.',
  },
  {
    key: 'accessibility', title: 'Erişilebilirlik', settings: false,
    reason: `Yazıyı aktif uygulamaya yapıştırmak için (${shortcutCaption(PASTE_KEYS)}).`,
    needs: "Gerekli: X sunucusunun XTest eklentisi ve yanıt veren erişilebilirlik veri yolu (AT-SPI).",
    fix: 'at-spi2-core paketini kur (sudo apt install at-spi2-core) ve oturumu yeniden aç; X sunucusunda XTest açık olmalı.',
  },
  {
    key: 'input_monitoring', title: 'Giriş İzleme', settings: false,
    reason: `${FN_KEY_NAME} tuşunu her uygulamanın üstünden yakalamak için.`,
    needs: 'Gerekli: X sunucusundan XInput2 (2.1 ya da üstü) ham tuş olayları.',
    fix: 'Orlo Sayl\'u bir X11 oturumunda çalıştır (giriş ekranında Xorg oturumunu seç); Wayland oturumu yetmez.',
  },
];

const PERM_PILL = {
  granted: { text: 'Verildi ✓', cls: 'ok' },
  prompt: { text: 'Bekliyor', cls: 'wait' },
  denied: { text: 'Reddedildi', cls: 'bad' },
};

const PERM_POLL_MS = 2000;
const OB_POLL_MS = 1500;
// The steps whose state can change outside the window while they are shown: the permissions
// (a service started) and the model (a file put into the models folder by hand).
const OB_POLLED_STEPS = ['permissions', 'model'];

const OB_STEPS = ['welcome', 'permissions', 'language', 'interests', 'model', 'hotkey', 'done'];

// ---- page state

// The last answer of `get_permissions`; empty before the first.
let permState = {};
let permPollTimer = null;

let obStep = 0;
const obInterests = new Set();
let obPollTimer = null;
let obModelDlStarted = false;
let obBusy = false;
// The wizard's own pack list, used only when the dictionary page's list is not there.
let obPacks = [];
// What the model step shows of a download, kept so that drawing the step again keeps it.
const obModelView = { bar: false, percent: 0, status: '' };
// Whether the model step on screen was drawn for a present model (null: the step is not shown).
let obModelDrawnPresent = null;

// ---- permission states

function permStateOf(key) {
  const state = permState[key];
  return state === 'granted' || state === 'denied' ? state : 'prompt';
}

function permKnown(key) {
  return typeof permState[key] === 'string';
}

function permissionsMissing() {
  return PERMS.filter(({ key }) => permKnown(key) && permState[key] !== 'granted').length;
}

function allPermissionsGranted() {
  return PERMS.every(({ key }) => permState[key] === 'granted');
}

function permissionsPageShown() {
  return $('page-permissions').classList.contains('active');
}

function refreshPermBadge() {
  const missing = permissionsMissing();
  const badge = $('permBadge');
  const banner = $('permBanner');
  badge.hidden = missing === 0;
  banner.hidden = missing === 0;
  if (missing === 0) return;
  badge.textContent = String(missing);
  $('permBannerText').textContent = missing === PERMS.length
    ? `İzinler eksik — ${FN_KEY_NAME} tuşuyla dikte için kurmak gerek`
    : `${missing} izin eksik — kurmak için tıkla`;
}

async function loadPermissions() {
  let answer;
  try {
    answer = await invoke('get_permissions');
  } catch (err) {
    console.warn('izin durumu:', err);
    return permState;
  }
  permState = answer && typeof answer === 'object' ? answer : {};
  if (permissionsPageShown()) renderPermList();
  refreshPermBadge();
  ensurePermPolling();
  return permState;
}

function ensurePermPolling() {
  const needed = permissionsPageShown() || permissionsMissing() > 0;
  if (needed && !permPollTimer) permPollTimer = setInterval(loadPermissions, PERM_POLL_MS);
  if (!needed && permPollTimer) {
    clearInterval(permPollTimer);
    permPollTimer = null;
  }
}

// ---- settings panels

async function openPermSettings(key) {
  try {
    await invoke('open_settings', { pane: key });
  } catch (err) {
    console.warn('ayarları aç:', err);
  }
}

// Reads the states at once (the user has just fixed something), the button disabled meanwhile.
async function recheckPermissions() {
  const button = $('permCheckBtn');
  button.disabled = true;
  try {
    await loadPermissions();
  } finally {
    button.disabled = false;
  }
}

// ---- permission cards

function permCardHtml(perm) {
  const state = permStateOf(perm.key);
  const pill = PERM_PILL[state];
  const granted = state === 'granted';
  const buttons = !granted && perm.settings
    ? `<button class="btn-ghost" data-perm-open="${esc(perm.key)}">Ayarları aç</button>` : '';
  return `<div class="perm-card${granted ? ' granted' : ''}" data-perm="${esc(perm.key)}">`
    + `<div class="perm-icon">${PERM_ICONS[perm.key]}</div>`
    + '<div class="perm-body">'
    + `<div class="perm-title">${esc(perm.title)}<span class="perm-pill ${pill.cls}">${esc(pill.text)}</span></div>`
    + `<div class="perm-reason">${esc(perm.reason)}</div>`
    + `<div class="perm-needs">${esc(perm.needs)}</div>`
    + (granted ? '' : `<div class="perm-fix">${esc(perm.fix)}</div>`)
    + '</div>'
    + (buttons ? `<div class="perm-actions">${buttons}</div>` : '')
    + '</div>';
}

function renderPermList() {
  $('permList').innerHTML = PERMS.map(permCardHtml).join('');
}

function renderObPermList() {
  const list = $('obPermList');
  if (list) list.innerHTML = PERMS.map(permCardHtml).join('');
}

async function onPageOpenSettings(key) {
  await openPermSettings(key);
  ensurePermPolling();
}

// ---- wizard: state of its steps

function wizardShown() {
  return !$('onboarding').hidden;
}

function wizardOnStep(step) {
  return wizardShown() && OB_STEPS[obStep] === step;
}

function wizardPacks() {
  // The dictionary page's list when that page is there (the element of the same id is not it).
  return typeof dictPacks !== 'undefined' && Array.isArray(dictPacks) ? dictPacks : obPacks;
}

async function loadWizardPacks() {
  if (typeof loadDictPacks === 'function') await loadDictPacks();
  if (wizardPacks().length) return;
  try {
    const packs = await invoke('get_dict_packs');
    obPacks = Array.isArray(packs) ? packs : [];
  } catch (err) {
    console.warn('paketler:', err);
  }
}

function nameLength(text) {
  return [...String(text ?? '').trim()].length;
}

function obNameValue() {
  const input = $('obName');
  return input ? input.value : String(appSettings.user_name ?? '');
}

// The hover title of a blocked "Devam", or null when the step lets the user go on.
function obBlockedTitle() {
  switch (OB_STEPS[obStep]) {
    case 'welcome': return nameLength(obNameValue()) < 2 ? 'Adını yaz (en az 2 harf)' : null;
    case 'permissions': return allPermissionsGranted() ? null : 'Üç izni de ver';
    case 'interests': return obInterests.size ? null : 'En az bir ilgi alanı seç';
    case 'model': return modelInfo.present ? null : 'Model indirilmeden devam edilemez';
    default: return null;
  }
}

function refreshObNext() {
  const next = $('obNext');
  const blocked = obBlockedTitle();
  next.disabled = blocked !== null || obBusy;
  if (blocked) next.title = blocked;
  else next.removeAttribute('title');
}

// ---- wizard: step bodies

function welcomeHtml() {
  const points = [
    ['$0 · yerel · offline', 'Abonelik yok, bulut yok; sesin cihazından çıkmaz.'],
    [`Her yerde ${FN_KEY_NAME}`, `Her uygulamada ${FN_KEY_NAME} tuşunu tek başına basılı tut, konuş, bırak.`],
    ['Türkçe öncelikli', 'Türkçe yazım kuralları ve kişisel sözlüğünle.'],
  ];
  return '<img class="ob-icon" src="brand-icon.png" alt="">'
    + '<h1 class="ob-title">Orlo Sayl\'a hoş geldin</h1>'
    + '<p class="ob-text">Konuş, yazıya dönsün — her uygulamada. Tamamen cihazında çalışır.</p>'
    + `<div class="ob-points">${points.map(([title, text]) => `<div class="ob-point"><div class="ob-point-title">${esc(title)}</div><div class="ob-point-text">${esc(text)}</div></div>`).join('')}</div>`
    + '<label class="ob-field"><span class="ob-field-label">Adın <span class="ob-required">(zorunlu)</span></span>'
    + `<input class="ob-input" id="obName" type="text" placeholder="Adını yaz" value="${esc(appSettings.user_name ?? '')}"></label>`;
}

function permissionsStepHtml() {
  return '<h1 class="ob-title">Üç izin gerekiyor</h1>'
    + `<p class="ob-text">Mikrofon zorunlu. Diğer ikisi ${FN_KEY_NAME} tuşuyla dikte ve metni yapıştırmak için.</p>`
    + '<div class="perm-list" id="obPermList"></div>';
}

function languageStepHtml() {
  return '<h1 class="ob-title">Hangi dilde konuşuyorsun?</h1>'
    + '<p class="ob-text">Doğru dil yazıya çevirmeyi iyileştirir. Sonra "Dil &amp; Tuş" sayfasından değiştirebilirsin.</p>'
    + '<div class="lang-block"><div class="lang-row"><div class="lang-chips" id="obLangChips"></div>'
    + '<select class="select" id="obLangAdd"></select></div></div>';
}

function interestsStepHtml() {
  const chips = wizardPacks().map((pack) => {
    const active = obInterests.has(pack.id) ? ' active' : '';
    return `<button class="lang-chip ob-interest${active}" data-interest="${esc(pack.id)}">${esc(pack.label)}</button>`;
  }).join('');
  return '<h1 class="ob-title">Hangi alanlarla ilgileniyorsun?</h1>'
    + '<p class="ob-text">En az bir alan seç — terimler sözlüğe otomatik eklenir.</p>'
    + `<div class="ob-chips">${chips}</div>`;
}

function modelStepHtml() {
  obModelDrawnPresent = modelInfo.present;
  if (modelInfo.present) {
    return '<h1 class="ob-title">Dil modeli hazır ✓</h1>'
      + '<p class="ob-text">Türkçe-güçlü model cihazında kurulu. Her şey yerel, offline ve $0.</p>';
  }
  return '<h1 class="ob-title">Dil modelini indir</h1>'
    + '<p class="ob-text">Ses tanıma modeli bir kez indirilir (yaklaşık 547 MB); sonra her şey cihazında, internetsiz çalışır.</p>'
    + `<button class="btn-primary" id="obModelDl"${obModelDlStarted ? ' disabled' : ''}>İndir (~547MB)</button>`
    + `<div class="progress" id="obModelWrap"${obModelView.bar ? '' : ' hidden'}><div class="progress-fill" id="obModelFill" style="width:${obModelView.percent}%"></div></div>`
    + `<div class="ob-status" id="obModelStatus">${esc(obModelView.status)}</div>`;
}

function hotkeyStepHtml() {
  return '<h1 class="ob-title">Konuşma tuşunu seç</h1>'
    + `<p class="ob-text">${FN_KEY_NAME} varsayılan olarak açık. İstersen bir tuş kombinasyonu da ekleyebilirsin.</p>`
    + '<div class="hotkey-row"><div class="st-text"><div class="hk-label">Kısayol</div>'
    + '<span class="hk-keys" id="obHkCurrent"></span></div>'
    + '<button class="btn-primary" id="obHkRecord" data-hk-record>Değiştir</button></div>'
    + '<div class="hk-capture" id="obHkCapture" hidden><span class="hk-capture-text"></span></div>'
    + `<div class="setting-toggle-row"><div class="st-text"><div class="st-title">${FN_KEY_NAME} tuşuyla her yerden dikte</div>`
    + `<div class="st-sub">${FN_KEY_NAME} tuşunu tek başına basılı tut → her uygulamada dikte.</div></div>`
    + `<button class="toggle fn-toggle" id="obFnToggle" aria-label="${FN_KEY_NAME} tuşuyla dikte"></button></div>`;
}

function doneStepHtml() {
  const label = currentHotkeyLabel();
  const teach = 'yanlış yazılan bir terimi geçmişten "Terim öğret" ile öğretebilirsin.';
  const line = obInterests.size ? `Seçtiğin alanların terim sözlüğü yüklendi; ${teach}` : `Y${teach.slice(1)}`;
  return '<img class="ob-icon ob-icon-large" src="brand-icon.png" alt="">'
    + '<h1 class="ob-title">Hazırsın 🎉</h1>'
    + `<p class="ob-text">Herhangi bir metin alanında ${FN_KEY_NAME} tuşunu ya da ${esc(label)} kısayolunu basılı tut, konuş ve bırak.</p>`
    + `<p class="ob-text ob-muted">${esc(line)}</p>`;
}

const OB_BODIES = {
  welcome: welcomeHtml,
  permissions: permissionsStepHtml,
  language: languageStepHtml,
  interests: interestsStepHtml,
  model: modelStepHtml,
  hotkey: hotkeyStepHtml,
  done: doneStepHtml,
};

// ---- wizard: drawing

function renderObDots() {
  $('obDots').innerHTML = OB_STEPS.map((_, index) => {
    let cls = '';
    if (index < obStep) cls = ' passed';
    if (index === obStep) cls = ' current';
    return `<span class="ob-dot${cls}"></span>`;
  }).join('');
}

function renderOnboarding() {
  const step = OB_STEPS[obStep];
  renderObDots();
  $('obBody').innerHTML = OB_BODIES[step]();
  $('obBack').hidden = obStep === 0;
  $('obNext').textContent = obStep === OB_STEPS.length - 1 ? 'Başla' : 'Devam';
  // Each step opens at its top.
  $('obBody').scrollTop = 0;
  if (step !== 'model') obModelDrawnPresent = null;
  if (step === 'permissions') renderObPermList();
  if (OB_POLLED_STEPS.includes(step)) startObPoll();
  else stopObPoll();
  if (step === 'language') refreshLangUI();
  if (step === 'hotkey') {
    refreshHotkeyLabels();
    refreshToggles();
  }
  if (step === 'model' && !modelInfo.present && !obModelDlStarted) obEnterModelStep();
  refreshObNext();
}

// The model step asks again first: a model file placed by hand since is taken without a download.
async function obEnterModelStep() {
  await refreshModelInfo();
  if (!wizardOnStep('model') || modelInfo.present) return;
  if (!obModelDlStarted) obStartDownload();
}

// Called by the settings page after every answer of `model_status`: the model step is drawn
// again when the model came or went, and "Devam" follows.
function obModelInfoChanged() {
  if (!wizardShown()) return;
  if (wizardOnStep('model') && obModelDrawnPresent !== modelInfo.present) {
    renderOnboarding();
    return;
  }
  refreshObNext();
}

// A step taller than the card scrolls inside it, under the footer that stays in view: while
// more of it lies below, the footer casts a shadow over it and offers to scroll there.
function renderObScrollHint() {
  const body = $('obBody');
  const more = body.scrollHeight - body.scrollTop - body.clientHeight > 2;
  body.closest('.ob-card').classList.toggle('more-below', more);
  $('obMore').hidden = !more;
}

function scrollObToEnd() {
  const body = $('obBody');
  body.scrollTo({ top: body.scrollHeight, behavior: 'smooth' });
}

function goToStep(step) {
  obStep = OB_STEPS.indexOf(step);
  renderOnboarding();
}

// ---- wizard: polling while the permissions or the model step is shown

async function pollObStep() {
  const step = OB_STEPS[obStep];
  if (!wizardShown() || !OB_POLLED_STEPS.includes(step)) {
    stopObPoll();
    return;
  }
  if (step === 'model') {
    await refreshModelInfo();
    return;
  }
  await loadPermissions();
  if (!wizardOnStep('permissions')) return;
  renderObPermList();
  refreshObNext();
}

function startObPoll() {
  if (obPollTimer) return;
  obPollTimer = setInterval(pollObStep, OB_POLL_MS);
}

function stopObPoll() {
  if (!obPollTimer) return;
  clearInterval(obPollTimer);
  obPollTimer = null;
}

async function onWizardOpenSettings(key) {
  await openPermSettings(key);
  if (wizardOnStep('permissions')) startObPoll();
}

// ---- wizard: model download

function renderObModelView() {
  const wrap = $('obModelWrap');
  if (wrap) wrap.hidden = !obModelView.bar;
  const status = $('obModelStatus');
  if (status) status.textContent = obModelView.status;
  const button = $('obModelDl');
  if (button) button.disabled = obModelDlStarted;
}

async function obStartDownload() {
  obModelDlStarted = true;
  obModelView.bar = true;
  obModelView.status = 'İndiriliyor…';
  renderObModelView();
  try {
    await invoke('download_model');
  } catch (err) {
    obModelDlStarted = false;
    // A file placed by hand meanwhile counts (the step is drawn again for it); otherwise the
    // error says where one goes.
    await refreshModelInfo();
    if (modelInfo.present) return;
    obModelView.status = `Hata: ${err}${modelByHandText()}`;
    renderObModelView();
  }
  refreshObNext();
}

// Called by the settings page's progress handler below 100 %.
function obModelProgress(n) {
  obModelView.percent = n;
  obModelView.status = `İndiriliyor… %${n}`;
  renderObModelView();
}

// Called by the settings page's progress handler at 100 %: the model is loaded.
function obModelReady() {
  obModelView.percent = 100;
  obModelView.status = 'Model hazır ✓';
  renderObModelView();
  refreshObNext();
  if (wizardOnStep('model')) renderOnboarding();
}

// ---- wizard: moving between steps

async function startOnboarding() {
  obStep = 0;
  if (!wizardPacks().length) await loadWizardPacks();
  $('onboarding').hidden = false;
  renderOnboarding();
}

async function saveWizardName() {
  const name = obNameValue().trim();
  if (name === String(appSettings.user_name ?? '')) return;
  const before = appSettings.user_name;
  appSettings.user_name = name;
  // A name that was not stored is not kept, so that finishing asks for it again.
  if (!(await storeSetting('user_name', name, 'ad:'))) appSettings.user_name = before;
  refreshAccount();
}

async function applyInterests() {
  for (const pack of obInterests) {
    try {
      await invoke('apply_dict_pack', { pack });
    } catch (err) {
      console.warn('paket:', err);
    }
  }
}

async function finishOnboarding() {
  stopHotkeyCapture();
  stopObPoll();
  if (!modelInfo.present) return goToStep('model');
  if (!allPermissionsGranted()) return goToStep('permissions');
  if (nameLength(appSettings.user_name) < 2) return goToStep('welcome');
  $('onboarding').hidden = true;
  appSettings.onboarded = true;
  try {
    await invoke('set_setting', { key: 'onboarded', value: 'true' });
  } catch (err) {
    console.warn('kurulum:', err);
  }
  showPage('home');
  return undefined;
}

async function obNext() {
  if (obBusy || obBlockedTitle() !== null) return;
  obBusy = true;
  refreshObNext();
  try {
    const step = OB_STEPS[obStep];
    if (step === 'welcome') await saveWizardName();
    if (step === 'interests') await applyInterests();
    if (obStep === OB_STEPS.length - 1) {
      await finishOnboarding();
      return;
    }
    obStep += 1;
    renderOnboarding();
  } finally {
    obBusy = false;
    refreshObNext();
  }
}

function obBack() {
  if (obStep === 0) return;
  obStep -= 1;
  renderOnboarding();
}

function toggleInterest(chip) {
  const id = chip.dataset.interest;
  if (obInterests.has(id)) obInterests.delete(id);
  else obInterests.add(id);
  chip.classList.toggle('active', obInterests.has(id));
  refreshObNext();
}

// ---- events

function bindPermissions() {
  $('permCheckBtn').addEventListener('click', recheckPermissions);
  $('permList').addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    const open = target && target.closest('[data-perm-open]');
    if (open) return onPageOpenSettings(open.dataset.permOpen);
    return undefined;
  });
  $('obBody').addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return undefined;
    const open = target.closest('[data-perm-open]');
    if (open) return onWizardOpenSettings(open.dataset.permOpen);
    const interest = target.closest('[data-interest]');
    if (interest) return toggleInterest(interest);
    if (target.closest('#obModelDl')) return obStartDownload();
    return undefined;
  });
  $('obBody').addEventListener('input', (event) => {
    if (event.target && event.target.id === 'obName') refreshObNext();
  });
  $('obNext').addEventListener('click', obNext);
  $('obBack').addEventListener('click', obBack);
  $('obMore').addEventListener('click', scrollObToEnd);
  // The hint follows the step's content (drawn again, an image loaded), its scrolling and the
  // window's size.
  const body = $('obBody');
  body.addEventListener('scroll', renderObScrollHint);
  body.addEventListener('load', renderObScrollHint, true);
  new MutationObserver(renderObScrollHint).observe(body, { childList: true, subtree: true, attributes: true });
  new ResizeObserver(renderObScrollHint).observe(body);
  // The user comes back from the desktop's settings or a terminal: read the states again.
  window.addEventListener('focus', () => { loadPermissions(); });
}

pageLoaders.permissions = () => {
  renderPermList();
  loadPermissions();
};
registerHooks({ loadPermissions, permissionsMissing, ensurePermPolling, startOnboarding });
bindPermissions();
