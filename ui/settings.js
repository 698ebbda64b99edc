// The settings page ("Dil & Tuş"): profile name, speech model and its download, dictation
// languages, the push-to-talk shortcut and its capture, the toggles, the microphone, streaming and
// thread count, terminal output, audio retention, the formatting model, window captures, the Ostrel
// bridge and the build line. It keeps the page copy of the settings that the sidebar, the home
// page's model banner and the first-run wizard read too. Loaded after main.js and sharing its
// globals (`$`, `esc`, `invoke`, `listen`, `pageLoaders`, `setStatus`, `showAlert`, the key names);
// registers its hooks with the frame at the end.
'use strict';

// ---- constants

const LANGS = [
  ['tr', 'Türkçe'], ['en', 'İngilizce'], ['de', 'Almanca'], ['fr', 'Fransızca'], ['es', 'İspanyolca'],
  ['it', 'İtalyanca'], ['ru', 'Rusça'], ['ar', 'Arapça'], ['fa', 'Farsça'], ['az', 'Azerice'],
  ['nl', 'Felemenkçe'], ['pt', 'Portekizce'], ['pl', 'Lehçe'], ['uk', 'Ukraynaca'], ['el', 'Yunanca'],
  ['ja', 'Japonca'], ['ko', 'Korece'], ['zh', 'Çince'], ['hi', 'Hintçe'], ['auto', 'Otomatik algıla'],
];

const MODIFIER_CODES = new Set([
  'ControlLeft', 'ControlRight', 'AltLeft', 'AltRight', 'ShiftLeft', 'ShiftRight', 'MetaLeft', 'MetaRight',
]);
const DEFAULT_HOTKEY_ACCEL = 'Control+Shift+Space';
const DEFAULT_HOTKEY_LABEL = shortcutCaption(DEFAULT_HOTKEY_ACCEL);

const FORMAT_MODELS = ['off', 'gemma3:4b'];
const KEEP_DAYS = [7, 30, 90];
const DEFAULT_KEEP_DAYS = 30;

const SETTINGS_TEXT = {
  newRecordings: 'Yeni kayıtlarda geçerli · 10 saniyeye kadar aynı davranış',
  terminal: 'GNOME Terminal, Konsole, xterm, kitty ve benzerleri · IDE editörlerini etkilemez',
  saveFailed: 'Ayar kaydedilemedi — tekrar dene',
  keptPrevious: 'Ayar kaydedilemedi — önceki tercih korundu',
  capturePrompt: 'Tuşlara bas… (en az bir değiştirici + bir tuş)',
  captureRefused: `Bir değiştirici (${Object.values(MOD_SYMBOL).join('/')}) + tuş bas, veya bir F-tuşu`,
  engine: 'Yerel Ollama — offline, gizli',
  downloading: 'İndiriliyor…',
};

// The toggles that mirror one boolean setting; every element with the class shows its state
// (the wizard has a second fn toggle).
const TOGGLES = [
  { cls: 'fn-toggle', key: 'fn_enabled' },
  { cls: 'dock-toggle', key: 'show_dock' },
  { cls: 'ctx-toggle', key: 'capture_context' },
  { cls: 'screen-toggle', key: 'capture_screen' },
  { cls: 'ostrel-toggle', key: 'ostrel_enabled' },
];

// ---- page state

// The page copy of the settings; until the first load only what the sidebar, the shortcut and
// the wizard need.
let appSettings = {
  language: 'tr',
  languages: ['tr'],
  hotkey_accel: DEFAULT_HOTKEY_ACCEL,
  hotkey_label: DEFAULT_HOTKEY_LABEL,
  fn_enabled: true,
  show_dock: true,
  onboarded: false,
};

// Whether a model is loaded or on disk; a failed query counts as present.
let modelInfo = { present: true, name: null, folder: null, names: [] };
let modelDownloading = false;
// The last download's failure, shown until a model is there or another download starts.
let modelFailure = '';
let hotkeyCapturing = false;

function takeSettings(settings) {
  appSettings = settings;
}

// ---- saving

// Shows the save-failed line in a row of the page (or the wizard) until a save there succeeds.
function showSaveError(row, text = SETTINGS_TEXT.saveFailed) {
  if (!row) return;
  let line = row.querySelector('.save-error');
  if (!line) {
    line = document.createElement('div');
    line.className = 'save-error';
    (row.querySelector('.st-text') || row).appendChild(line);
  }
  line.textContent = text;
}

function clearSaveError(row) {
  const line = row && row.querySelector('.save-error');
  if (line) line.remove();
}

function settingRowOf(element) {
  return element ? element.closest('.setting-toggle-row, .hotkey-row, .lang-block') : null;
}

// Stores one setting; a failure is logged with `label` and answered false.
async function storeSetting(key, value, label) {
  try {
    await invoke('set_setting', { key, value });
    return true;
  } catch (err) {
    console.warn(label, err);
    return false;
  }
}

// ---- account

function refreshAccount() {
  const name = String(appSettings.user_name ?? '').trim();
  $('accountName').textContent = name || 'Profil';
  const first = [...name][0] || [...'Orlo Sayl'][0];
  $('accountAvatar').textContent = first.toLocaleUpperCase('tr-TR');
  const input = $('userName');
  if (input && document.activeElement !== input) input.value = name;
}

async function changeUserName() {
  const input = $('userName');
  const before = appSettings.user_name;
  const name = input.value.trim();
  appSettings.user_name = name;
  refreshAccount();
  if (await storeSetting('user_name', name, 'ad:')) {
    clearSaveError(settingRowOf(input));
    return;
  }
  appSettings.user_name = before;
  input.value = String(before ?? '').trim();
  refreshAccount();
  showSaveError(settingRowOf(input));
}

// ---- speech model

function renderModelState() {
  const present = modelInfo.present;
  if (present) modelFailure = '';
  if (!modelDownloading) {
    $('modelState').textContent = present
      ? `Kurulu ✓${modelInfo.name ? ` — ${modelInfo.name}` : ''}`
      : modelFailure || 'İndirilmedi — dikte çalışmaz';
  }
  $('modelDl').hidden = present;
  $('modelBanner').hidden = present;
}

// Asks `model_status` and shows the answer everywhere the model's state is shown: this page's
// row, the home page's banner and the wizard's model step.
async function refreshModelInfo() {
  try {
    const status = await invoke('model_status');
    modelInfo = {
      present: !status || typeof status.present !== 'boolean' ? true : status.present,
      name: status && typeof status.name === 'string' ? status.name : null,
      folder: status && typeof status.folder === 'string' ? status.folder : null,
      names: status && Array.isArray(status.names) ? status.names.filter((n) => typeof n === 'string') : [],
    };
  } catch (err) {
    console.warn('model durumu:', err);
    modelInfo = { present: true, name: null, folder: null, names: [] };
  }
  renderModelState();
  if (typeof obModelInfoChanged === 'function') obModelInfoChanged();
  return modelInfo;
}

// After a failed download: where a model file can be put by hand, the names that are taken, and
// that a file put there is found without anything more to do.
function modelByHandText() {
  if (!modelInfo.folder || modelInfo.names.length === 0) return '';
  return ` Model dosyasını elle de koyabilirsin: ${modelInfo.folder} klasörüne, adı şunlardan biri olsun: `
    + `${modelInfo.names.join(', ')}. Oraya konan dosya kendiliğinden bulunur.`;
}

async function refreshModelUI() {
  await refreshModelInfo();
}

async function downloadModel() {
  const button = $('modelDl');
  button.disabled = true;
  $('modelWrap').hidden = false;
  $('modelState').textContent = SETTINGS_TEXT.downloading;
  modelDownloading = true;
  modelFailure = '';
  try {
    await invoke('download_model');
  } catch (err) {
    modelDownloading = false;
    button.disabled = false;
    // A file placed by hand in the meantime counts; otherwise the error says where one goes.
    await refreshModelInfo();
    if (modelInfo.present) return;
    modelFailure = `Hata: ${err}${modelByHandText()}`;
    renderModelState();
  }
}

function onModelProgress(payload) {
  const value = Number(payload);
  const p = payload === null || payload === undefined || !Number.isFinite(value) ? 0 : Math.min(100, Math.max(0, value));
  for (const id of ['modelFill', 'obModelFill']) {
    const fill = $(id);
    if (fill) fill.style.width = `${p}%`;
  }
  if (p < 100) {
    // The back end stops at 99 while curl runs; 100 only means a loaded model.
    const n = Math.min(Math.round(p), 99);
    $('modelState').textContent = `${SETTINGS_TEXT.downloading} %${n}`;
    if (typeof obModelProgress === 'function') obModelProgress(n);
    return;
  }
  modelDownloading = false;
  $('modelDl').disabled = false;
  modelInfo = { ...modelInfo, present: true };
  if (typeof obModelReady === 'function') obModelReady();
  refreshModelUI();
}

// ---- languages

function langName(code) {
  const known = LANGS.find(([c]) => c === code);
  return known ? known[1] : code;
}

function langChipsHtml() {
  const list = appSettings.languages;
  const removable = list.length > 1;
  return list.map((code) => {
    const active = code === appSettings.language ? ' active' : '';
    const remove = removable ? `<span class="lang-remove" role="button" title="Kaldır" data-remove-lang="${esc(code)}">×</span>` : '';
    return `<button class="lang-chip${active}" data-lang="${esc(code)}">${esc(langName(code))}${remove}</button>`;
  }).join('');
}

function langAddOptionsHtml() {
  const offered = LANGS.filter(([code]) => !appSettings.languages.includes(code));
  return '<option value="">+ Dil ekle…</option>'
    + offered.map(([code, name]) => `<option value="${esc(code)}">${esc(name)}</option>`).join('');
}

function refreshLangUI() {
  for (const id of ['langChips', 'obLangChips']) {
    const chips = $(id);
    if (chips) chips.innerHTML = langChipsHtml();
  }
  for (const id of ['langAdd', 'obLangAdd']) {
    const select = $(id);
    if (!select) continue;
    select.innerHTML = langAddOptionsHtml();
    select.value = '';
  }
}

function languageRows() {
  return [...document.querySelectorAll('.lang-block')];
}

// Puts back what a failed language save changed and says so where the languages are shown.
function languageSaveFailed(before) {
  appSettings.language = before.language;
  appSettings.languages = before.languages;
  refreshLangUI();
  for (const row of languageRows()) showSaveError(row);
}

function languageSaved() {
  for (const row of languageRows()) clearSaveError(row);
}

async function chooseLanguage(code) {
  const before = { language: appSettings.language, languages: appSettings.languages };
  appSettings.language = code;
  refreshLangUI();
  if (await storeSetting('language', code, 'dil:')) return languageSaved();
  return languageSaveFailed(before);
}

async function removeLanguage(code) {
  const before = { language: appSettings.language, languages: appSettings.languages };
  const rest = appSettings.languages.filter((c) => c !== code);
  const languages = rest.length ? rest : ['tr'];
  appSettings.languages = languages;
  const wasActive = before.language === code;
  if (wasActive) appSettings.language = languages[0];
  refreshLangUI();
  if (!(await storeSetting('languages', JSON.stringify(languages), 'diller:'))) return languageSaveFailed(before);
  if (wasActive && !(await storeSetting('language', languages[0], 'dil:'))) {
    return languageSaveFailed({ language: before.language, languages });
  }
  return languageSaved();
}

async function addLanguage(select) {
  const code = select.value;
  select.value = '';
  if (!code || appSettings.languages.includes(code)) return;
  const before = { language: appSettings.language, languages: appSettings.languages };
  const languages = [...before.languages, code];
  appSettings.languages = languages;
  appSettings.language = code;
  refreshLangUI();
  if (!(await storeSetting('languages', JSON.stringify(languages), 'diller:'))) return languageSaveFailed(before);
  if (!(await storeSetting('language', code, 'dil:'))) return languageSaveFailed({ language: before.language, languages });
  return languageSaved();
}

// ---- push-to-talk shortcut

// The caption of the stored shortcut: built from its accelerator through the key table, so a
// label stored with other key names reads like every other caption; the stored label only when
// the accelerator cannot be read.
function currentHotkeyLabel() {
  return shortcutCaption(appSettings.hotkey_accel) || appSettings.hotkey_label || DEFAULT_HOTKEY_LABEL;
}

function refreshHotkeyLabels() {
  const label = currentHotkeyLabel();
  for (const id of ['hkCurrent', 'settingsHotkey', 'obHkCurrent']) {
    const element = $(id);
    if (element) element.textContent = label;
  }
}

function hotkeyCaptureBoxes() {
  return [...document.querySelectorAll('.hk-capture')];
}

function setHotkeyCaptureText(text) {
  for (const box of hotkeyCaptureBoxes()) box.querySelector('.hk-capture-text').textContent = text;
}

function startHotkeyCapture() {
  for (const box of hotkeyCaptureBoxes()) box.hidden = false;
  setHotkeyCaptureText(SETTINGS_TEXT.capturePrompt);
  // The box opens under the button, possibly below the fold: bring the visible one into view.
  const shown = hotkeyCaptureBoxes().filter((box) => box.offsetParent !== null);
  const front = shown.find((box) => box.closest('.onboarding')) || shown[0];
  if (front) front.scrollIntoView({ block: 'nearest' });
  if (hotkeyCapturing) return;
  hotkeyCapturing = true;
  document.addEventListener('keydown', onCaptureKey, true);
}

function stopHotkeyCapture() {
  hotkeyCapturing = false;
  document.removeEventListener('keydown', onCaptureKey, true);
  for (const box of hotkeyCaptureBoxes()) box.hidden = true;
}

// The accelerator and label of a key-down, or null when the key alone cannot be a shortcut.
function hotkeyOf(event) {
  const mods = [];
  if (event.ctrlKey) mods.push('Control');
  if (event.altKey) mods.push('Alt');
  if (event.shiftKey) mods.push('Shift');
  if (event.metaKey) mods.push('Super');
  if (!mods.length && !/^F\d{1,2}$/.test(event.code)) return null;
  const accel = [...mods, event.code].join('+');
  return { accel, label: shortcutCaption(accel) };
}

function onCaptureKey(event) {
  event.preventDefault();
  event.stopImmediatePropagation();
  if (event.code === 'Escape' || event.key === 'Escape') return stopHotkeyCapture();
  if (MODIFIER_CODES.has(event.code)) return undefined;
  const shortcut = hotkeyOf(event);
  if (!shortcut) return setHotkeyCaptureText(SETTINGS_TEXT.captureRefused);
  stopHotkeyCapture();
  return saveHotkey(shortcut);
}

async function saveHotkey({ accel, label }) {
  try {
    await invoke('set_hotkey', { accel, label });
  } catch (err) {
    showAlert(`Kısayol ayarlanamadı: ${err}`);
    return;
  }
  appSettings.hotkey_accel = accel;
  appSettings.hotkey_label = label;
  refreshHotkeyLabels();
}

// ---- toggles

function refreshToggles() {
  for (const { cls, key } of TOGGLES) {
    for (const toggle of document.querySelectorAll(`.${cls}`)) toggle.classList.toggle('on', appSettings[key] === true);
  }
}

// Changes one boolean in the copy, sends it with `send`, and puts it back when that fails.
async function flipSetting(key, toggle, send) {
  const before = appSettings[key];
  appSettings[key] = before !== true;
  refreshToggles();
  if (await send(appSettings[key])) return clearSaveError(settingRowOf(toggle));
  appSettings[key] = before;
  refreshToggles();
  return showSaveError(settingRowOf(toggle));
}

async function sendSetting(command, args, label) {
  try {
    await invoke(command, args);
    return true;
  } catch (err) {
    console.warn(label, err);
    return false;
  }
}

function setFnEnabled(on, toggle = null) {
  const row = settingRowOf(toggle || $('fnToggle'));
  const before = appSettings.fn_enabled;
  appSettings.fn_enabled = on;
  refreshToggles();
  return sendSetting('set_fn_enabled', { enabled: on }, 'fn toggle:').then((ok) => {
    if (ok) return clearSaveError(row);
    appSettings.fn_enabled = before;
    refreshToggles();
    return showSaveError(row);
  });
}

async function toggleScreenCapture(toggle) {
  if (appSettings.capture_screen !== true) {
    try {
      const allowed = await invoke('request_screen_recording');
      if (allowed === false) setStatus('Pencere karesi için X11 oturumu gerekli', 5000);
    } catch (err) {
      console.warn('ekran izni:', err);
    }
  }
  return flipSetting('capture_screen', toggle, (on) => storeSetting('capture_screen', String(on), 'ekran toggle:'));
}

function onToggleClick(toggle) {
  if (toggle.classList.contains('fn-toggle')) return setFnEnabled(appSettings.fn_enabled !== true, toggle);
  if (toggle.classList.contains('dock-toggle')) {
    return flipSetting('show_dock', toggle, (on) => sendSetting('set_dock_visibility', { visible: on }, 'dock toggle:'));
  }
  if (toggle.classList.contains('ctx-toggle')) {
    return flipSetting('capture_context', toggle, (on) => storeSetting('capture_context', String(on), 'bağlam toggle:'));
  }
  if (toggle.classList.contains('screen-toggle')) return toggleScreenCapture(toggle);
  if (toggle.classList.contains('ostrel-toggle')) {
    return flipSetting('ostrel_enabled', toggle, (on) => storeSetting('ostrel_enabled', String(on), 'ostrel toggle:'));
  }
  return undefined;
}

// ---- microphone

async function refreshMics() {
  let info;
  try {
    info = await invoke('list_input_devices');
  } catch (err) {
    console.warn('mikrofonlar:', err);
    return;
  }
  const devices = Array.isArray(info && info.devices) ? info.devices.filter((d) => typeof d === 'string') : [];
  const pinned = info && typeof info.pinned === 'string' ? info.pinned : '';
  const fallback = info && typeof info.system_default === 'string' && info.system_default ? info.system_default : '(yok)';
  const select = $('micSelect');
  select.innerHTML = '<option value="">Otomatik (önerilen)</option>'
    + devices.map((name) => `<option value="${esc(name)}">${esc(name)}</option>`).join('');
  select.value = pinned && devices.includes(pinned) ? pinned : '';
  $('micHint').textContent = pinned ? `Sabit: ${pinned}` : `Otomatik — sistem varsayılanı: ${fallback}`;
}

async function chooseMic() {
  const name = $('micSelect').value;
  const ok = await sendSetting('set_input_device', { name }, 'mikrofon:');
  await refreshMics();
  if (ok) {
    appSettings.input_device = name;
  } else {
    // The list read back shows the device still in use; the hint says the choice was not kept.
    $('micHint').textContent = SETTINGS_TEXT.saveFailed;
  }
}

// ---- streaming, threads, terminal, retention, formatting model

function renderSettingSwitch(id, on) {
  const toggle = $(id);
  toggle.classList.toggle('on', on);
  toggle.setAttribute('aria-checked', on ? 'true' : 'false');
}

function renderStreaming() {
  renderSettingSwitch('streamingToggle', appSettings.streaming_stt === true);
}

async function toggleStreaming() {
  const toggle = $('streamingToggle');
  const next = appSettings.streaming_stt !== true;
  toggle.disabled = true;
  if (await storeSetting('streaming_stt', String(next), 'akış:')) {
    appSettings.streaming_stt = next;
    $('streamingHint').textContent = SETTINGS_TEXT.newRecordings;
  } else {
    $('streamingHint').textContent = SETTINGS_TEXT.saveFailed;
  }
  renderStreaming();
  toggle.disabled = false;
}

function storedThreads() {
  const threads = appSettings.stt_threads;
  return typeof threads === 'number' && Number.isFinite(threads) ? String(threads) : '';
}

function renderThreads() {
  $('sttThreads').value = storedThreads();
}

async function changeThreads() {
  const input = $('sttThreads');
  const text = input.value;
  input.disabled = true;
  if (await storeSetting('stt_threads', text, 'iş parçacığı:')) {
    appSettings.stt_threads = text === '' ? null : Number(text);
    $('streamingHint').textContent = SETTINGS_TEXT.newRecordings;
  } else {
    $('streamingHint').textContent = SETTINGS_TEXT.keptPrevious;
    renderThreads();
  }
  input.disabled = false;
}

function renderTerminal() {
  renderSettingSwitch('terminalToggle', appSettings.terminal_tek_satir !== false);
}

async function toggleTerminal() {
  const toggle = $('terminalToggle');
  const next = appSettings.terminal_tek_satir === false;
  toggle.disabled = true;
  if (await storeSetting('terminal_tek_satir', String(next), 'terminal:')) {
    appSettings.terminal_tek_satir = next;
    $('terminalHint').textContent = SETTINGS_TEXT.terminal;
  } else {
    $('terminalHint').textContent = SETTINGS_TEXT.keptPrevious;
  }
  renderTerminal();
  toggle.disabled = false;
}

function keepDays() {
  const days = appSettings.audio_keep_days;
  return KEEP_DAYS.includes(days) ? days : DEFAULT_KEEP_DAYS;
}

function renderAudioKeep() {
  const days = keepDays();
  $('audioKeepSelect').value = String(days);
  $('audioKeepHint').textContent = `${days} gün · Metin geçmişi korunur`;
}

async function changeAudioKeep() {
  const select = $('audioKeepSelect');
  const value = select.value;
  select.disabled = true;
  const ok = await storeSetting('audio_keep_days', value, 'ses saklama:');
  if (ok) appSettings.audio_keep_days = Number(value);
  renderAudioKeep();
  if (!ok) $('audioKeepHint').textContent = SETTINGS_TEXT.saveFailed;
  select.disabled = false;
}

function renderFormatModel() {
  const model = appSettings.format_model || 'off';
  $('fmtSelect').value = FORMAT_MODELS.includes(model) ? model : 'off';
  $('fmtHint').textContent = model === 'off' ? 'Kapalı — anında yapıştır' : `${model} ile temizlenir (biraz yavaş)`;
}

async function changeFormatModel() {
  const before = appSettings.format_model;
  appSettings.format_model = $('fmtSelect').value;
  renderFormatModel();
  if (await storeSetting('format_model', appSettings.format_model, 'biçimlendirme:')) return;
  appSettings.format_model = before;
  renderFormatModel();
  $('fmtHint').textContent = SETTINGS_TEXT.saveFailed;
}

// ---- loading

function renderBuildInfo() {
  const failed = () => { $('aboutBuild').textContent = 'Derleme bilgisi alınamadı'; };
  invoke('get_build_info').then((info) => {
    if (!info || typeof info.version !== 'string' || typeof info.OrloSaylBuild !== 'string') return failed();
    $('aboutBuild').textContent = `Orlo Sayl ${info.version} · ${info.OrloSaylBuild}`;
    return undefined;
  }, failed);
}

function normalisedSettings(settings) {
  const languages = Array.isArray(settings.languages) ? settings.languages.filter((c) => typeof c === 'string') : [];
  if (!languages.length) languages.push(typeof settings.language === 'string' && settings.language ? settings.language : 'tr');
  return { ...settings, languages };
}

function renderSettings() {
  refreshLangUI();
  refreshHotkeyLabels();
  refreshToggles();
  $('engineHint').textContent = SETTINGS_TEXT.engine;
  renderFormatModel();
  renderStreaming();
  renderThreads();
  renderTerminal();
  renderAudioKeep();
  refreshMics();
  refreshAccount();
  renderModelState();
}

async function loadSettings() {
  renderBuildInfo();
  try {
    const settings = await invoke('get_settings');
    if (settings && typeof settings === 'object') takeSettings(normalisedSettings(settings));
  } catch (err) {
    console.warn('ayarlar:', err);
  }
  renderSettings();
  return appSettings;
}

// ---- events

function bindSettings() {
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    const remove = target.closest('[data-remove-lang]');
    if (remove) {
      event.stopPropagation();
      removeLanguage(remove.dataset.removeLang);
      return;
    }
    const chip = target.closest('.lang-chip[data-lang]');
    if (chip) {
      chooseLanguage(chip.dataset.lang);
      return;
    }
    const toggle = target.closest(TOGGLES.map(({ cls }) => `.${cls}`).join(','));
    if (toggle) {
      onToggleClick(toggle);
      return;
    }
    if (target.closest('[data-hk-record]')) startHotkeyCapture();
  });
  document.addEventListener('change', (event) => {
    const target = event.target;
    if (target && (target.id === 'langAdd' || target.id === 'obLangAdd')) addLanguage(target);
  });
  $('userName').addEventListener('change', changeUserName);
  $('modelDl').addEventListener('click', downloadModel);
  $('hkCancel').addEventListener('click', stopHotkeyCapture);
  $('micSelect').addEventListener('change', chooseMic);
  $('streamingToggle').addEventListener('click', toggleStreaming);
  $('sttThreads').addEventListener('change', changeThreads);
  $('terminalToggle').addEventListener('click', toggleTerminal);
  $('audioKeepSelect').addEventListener('change', changeAudioKeep);
  $('fmtSelect').addEventListener('change', changeFormatModel);
  listen('model-download-progress', onModelProgress);
}

pageLoaders.settings = () => {
  loadSettings();
  // A model file placed by hand while the application runs is noticed when the page is shown.
  refreshModelUI();
};
registerHooks({ loadSettings, refreshModelUI, refreshMics });
bindSettings();
