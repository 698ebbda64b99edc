// The main window: the frame every page shares (router, escaping, window dragging, notices,
// start-up) and the home page (record button, status line, transcript, statistics, history,
// file drop). The other pages of the window add their loaders to `pageLoaders` and register
// the hooks the frame calls (`pageHooks`: `loadSettings`, `loadPermissions`, `permissionsMissing`,
// `ensurePermPolling`, `refreshModelUI`, `refreshMics`, `startOnboarding`, `openDetail`) with
// `registerHooks`.
'use strict';

// ---- constants and element lookups

const api = window.orlo;
const $ = (id) => document.getElementById(id);

const PAGES = ['home', 'dictionary', 'snippets', 'personalization', 'settings', 'permissions'];
const OLLAMA_SITE = 'https://ollama.com';
const AUDIO_EXTENSIONS = ['m4a', 'mp3', 'wav', 'aif', 'aiff', 'aac', 'caf', 'flac', 'ogg', 'opus', 'mp4', 'mov'];
const HISTORY_LIMIT = 50;
const COPY_FLASH_MS = 1000;
// The chord that pastes in most Linux applications.
const PASTE_KEYS = 'Control+KeyV';

// Elements a press never drags the window from.
const NO_DRAG = [
  'button', 'a', 'input', 'textarea', 'select', 'label', '[contenteditable]', '.nav-item', '.account-btn',
  '.mic-btn', '.perm-banner', '.stat-card', '.transcript', '.copy-btn', '.toggle', '.icon-btn',
  '.btn-primary', '.btn-ghost',
].join(',');

const sessionEvents = createSessionEvents();

// ---- key names

// The one table of modifier names: shortcut captions, the key caps of the pages and the shortcut
// display all print a modifier through it, with the names Linux desktops print on keys and menus.
const MOD_SYMBOL = { Control: 'Ctrl', Alt: 'Alt', Shift: 'Shift', Super: 'Super' };
// The key this build takes as the fn key: Right Control held alone (keyboards that send an fn
// key of their own, XF86Fn, keep it too), and the Control key that organises together with it.
const FN_KEY_NAME = 'Sağ Ctrl';
const FN_CONTROL_NAME = 'Sol Ctrl';
// Modifier names an accelerator may hold (letter case aside), as the back end reads them.
const MOD_ALIASES = {
  control: 'Control', ctrl: 'Control', commandorcontrol: 'Control', commandorctrl: 'Control',
  cmdorctrl: 'Control', cmdorcontrol: 'Control', alt: 'Alt', option: 'Alt', altgr: 'Alt',
  shift: 'Shift', super: 'Super', command: 'Super', cmd: 'Super', meta: 'Super',
};

function hotkeyKeyLabel(code) {
  if (code === 'Space') return 'Space';
  const prefixed = /^(Key|Digit|Arrow)(.+)$/.exec(code);
  return prefixed ? prefixed[2] : code;
}

// "Control+Alt+Shift+KeyS" → "Ctrl+Alt+Shift+S"; null for a text that is not an accelerator.
function shortcutCaption(accel) {
  if (typeof accel !== 'string' || accel === '') return null;
  const parts = accel.split('+');
  const key = parts.pop();
  const mods = parts.map((name) => MOD_ALIASES[name.toLowerCase()]);
  if (!key || mods.some((mod) => !mod)) return null;
  // A modifier alone is a key cap too ("Shift").
  const keyMod = MOD_ALIASES[key.toLowerCase()];
  const keyName = keyMod ? MOD_SYMBOL[keyMod] : hotkeyKeyLabel(key);
  return [...mods.map((mod) => MOD_SYMBOL[mod]), keyName].join('+');
}

// Key caps written in the page as accelerators (`data-keys`) show their caption; the fn key and
// its Control (`data-fn-key`, `data-fn-control`) their names, and a control labelled after the
// fn key (`data-fn-aria`) its accessible name.
function renderKeyCaps(root = document) {
  for (const cap of root.querySelectorAll('[data-keys]')) cap.textContent = shortcutCaption(cap.dataset.keys) || cap.dataset.keys;
  for (const cap of root.querySelectorAll('[data-fn-key]')) cap.textContent = FN_KEY_NAME;
  for (const cap of root.querySelectorAll('[data-fn-control]')) cap.textContent = FN_CONTROL_NAME;
  for (const el of root.querySelectorAll('[data-fn-aria]')) el.setAttribute('aria-label', `${FN_KEY_NAME} ${el.dataset.fnAria}`);
}

// ---- shared helpers

function esc(text) {
  return String(text ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

function invoke(command, args = {}) {
  return api.invoke(command, args);
}

function listen(name, handler) {
  api.listen(name, (event) => handler(event.payload));
}

// Dictation events: only those of the newest dictation reach the handler.
function listenSession(name, handler) {
  api.listen(name, (event) => {
    if (sessionEvents.accept(event.payload)) handler(event.payload);
  });
}

// ---- router

// What each page loads when it is shown; the pages of the other parts add theirs.
const pageLoaders = {
  home: () => {
    loadStats();
    loadHistory();
    // The model banner: a model placed, loaded or removed meanwhile shows at once.
    refreshModelState();
  },
};

function showPage(page) {
  for (const item of document.querySelectorAll('.nav-item')) {
    item.classList.toggle('active', item.dataset.page === page);
  }
  for (const id of PAGES) {
    const section = $(`page-${id}`);
    if (section) section.classList.toggle('active', id === page);
  }
  // The pages share one scrolling column: each page opens at its top.
  $('content').scrollTop = 0;
  const load = pageLoaders[page];
  if (load) load();
  pageHooks.ensurePermPolling();
}

function hasPage(page) {
  return typeof page === 'string' && PAGES.includes(page) && $(`page-${page}`) !== null;
}

// ---- hooks of the other pages (settings, permissions, model, wizard, detail view)

// What the frame asks of the pages loaded after it. Each page registers its own functions with
// `registerHooks` when its script runs; until then, or in a window without that page, the
// frame's plain defaults below answer. The frame calls the hooks only through this table, so no
// page replaces a global of another script.
const pageHooks = {
  // Reads the settings; answers them.
  loadSettings: async () => {
    const settings = await invoke('get_settings');
    const name = (settings && typeof settings.user_name === 'string' ? settings.user_name : '').trim();
    $('accountName').textContent = name;
    $('accountAvatar').textContent = name ? [...name][0].toLocaleUpperCase('tr-TR') : '?';
    return settings;
  },
  // Reads the permission states.
  loadPermissions: async () => {
    frameFallback.permState = (await invoke('get_permissions')) || {};
    return frameFallback.permState;
  },
  // How many permissions are known to be missing.
  permissionsMissing: () => Object.values(frameFallback.permState).filter((state) => state && state !== 'granted').length,
  ensurePermPolling: () => {},
  refreshModelUI: async () => {
    const status = await invoke('model_status');
    $('modelBanner').hidden = !status || status.present !== false;
  },
  refreshMics: () => {},
  startOnboarding: () => {
    $('onboarding').hidden = false;
  },
  openDetail: (item) => {
    console.info('ayrıntı görünümü yok:', item && item.id);
  },
};
// What the defaults above remember between calls.
const frameFallback = { permState: {} };

function registerHooks(hooks) {
  for (const [name, hook] of Object.entries(hooks)) {
    if (!(name in pageHooks)) throw new Error(`bilinmeyen sayfa kancası: ${name}`);
    if (typeof hook !== 'function') throw new Error(`sayfa kancası işlev değil: ${name}`);
    pageHooks[name] = hook;
  }
}

// Asks the model's state again for every view that shows it; a failure is only logged.
function refreshModelState() {
  Promise.resolve(pageHooks.refreshModelUI()).catch((err) => console.error('model durumu yüklenemedi:', err));
}

// ---- alerts

// Errors the pages report to the user, shown in the window's own style with a Turkish button
// (the browser's alert would be the web view's raw dialog with an English one). Alerts that
// arrive while one is open wait their turn; each promise settles when its alert is closed.
const alertQueue = [];
let alertReturnFocus = null;

function showAlert(message) {
  return new Promise((resolve) => {
    alertQueue.push({ message: String(message ?? ''), resolve });
    if (alertQueue.length === 1) renderAlert();
  });
}

function renderAlert() {
  const current = alertQueue[0];
  const layer = $('appAlert');
  if (!current) {
    layer.hidden = true;
    if (alertReturnFocus && alertReturnFocus.isConnected) alertReturnFocus.focus();
    alertReturnFocus = null;
    return;
  }
  if (layer.hidden) alertReturnFocus = document.activeElement;
  $('appAlertText').textContent = current.message;
  layer.hidden = false;
  $('appAlertOk').focus();
}

function closeAlert() {
  const closed = alertQueue.shift();
  renderAlert();
  if (closed) closed.resolve();
}

function onAlertKey(event) {
  if ($('appAlert').hidden) return;
  if (event.key !== 'Escape' && event.key !== 'Enter') return;
  event.preventDefault();
  event.stopImmediatePropagation();
  closeAlert();
}

// ---- notices

let organizeNoticeShown = false;

function showOrganizeNotice() {
  if (organizeNoticeShown) return;
  organizeNoticeShown = true;
  const notice = $('organizeNotice');
  notice.textContent = `Organize için Ollama gerekli: ${OLLAMA_SITE} → kur → \`ollama pull qwen3:8b\``;
  notice.hidden = false;
}

// ---- home page state

let cachedStats = null;
let recording = false;
let statusTimer = null;
// Whether the status line shows the usage line, which then follows every new figure.
let statusShowsUsage = true;
let lastPaste = null;
let lastOstrel = null;
const historyById = new Map();
const iconCache = new Map();

// ---- status line

function usageLine() {
  const count = cachedStats ? cachedStats.today_count : 0;
  return count ? `Bugün ${count} kez kullanıldı` : 'Bugün henüz dikte yok';
}

function setIdleStatus() {
  if (recording) return;
  $('status').textContent = usageLine();
  statusShowsUsage = true;
}

function setStatus(text, revertMs) {
  $('status').textContent = text;
  statusShowsUsage = false;
  clearTimeout(statusTimer);
  statusTimer = null;
  if (revertMs > 0) statusTimer = setTimeout(setIdleStatus, revertMs);
}

// The usage line now, in place of any message and its pending revert.
function showUsageStatus() {
  clearTimeout(statusTimer);
  statusTimer = null;
  setIdleStatus();
}

function setRecording(on) {
  recording = on;
  $('micBtn').classList.toggle('recording', on);
  $('liveDot').classList.toggle('live', on);
}

// ---- transcript

function showTranscript(text, partial) {
  const box = $('transcriptBox');
  const transcript = $('transcript');
  transcript.textContent = text;
  transcript.classList.toggle('partial', partial);
  box.hidden = text === '';
  $('transcriptCopy').hidden = partial || text.trim() === '';
}

function clearTranscript() {
  showTranscript('', false);
}

// ---- statistics

function seconds(ms) {
  return typeof ms === 'number' && Number.isFinite(ms) ? `${(ms / 1000).toFixed(1)}s` : null;
}

// A figure's length tells its card how small to draw it (see `.stat-number`).
function setFigure(id, value) {
  const text = String(value ?? 0);
  const element = $(id);
  element.textContent = text;
  element.parentElement.style.setProperty('--chars', String([...text].length));
}

function renderStats(stats) {
  setFigure('statSaved', stats.time_saved_min);
  setFigure('statWpm', stats.wpm);
  setFigure('statStreak', stats.streak_days);
  $('statWords').textContent = stats.total_words > 0 ? `${stats.total_words} kelime` : 'konuşarak';
  $('statLatency').textContent = `Son 7 gün p50 toplam gecikme: ${seconds(stats.total_ms_p50_7d) ?? '—'}`;
}

// With `updateStatus` false a message on the status line stays; a usage line already shown
// takes the new count either way.
async function loadStats(updateStatus = true) {
  try {
    cachedStats = await invoke('get_stats');
    renderStats(cachedStats);
    if ((updateStatus || statusShowsUsage) && !recording) setIdleStatus();
  } catch (err) {
    console.error('istatistikler yüklenemedi:', err);
  }
}

// ---- history

function appChipStyle(name) {
  const n = name || 'Orlo Sayl';
  let h = 0;
  for (let i = 0; i < n.length; i += 1) h = (Math.imul(h, 31) + n.charCodeAt(i)) >>> 0;
  const hue = h % 360;
  const first = [...n.trim()][0];
  return {
    letter: first ? first.toUpperCase() : '?',
    background: `hsl(${hue}, 42%, 22%)`,
    color: `hsl(${hue}, 70%, 72%)`,
  };
}

function appIcon(bundleId) {
  if (!bundleId) return Promise.resolve(null);
  if (!iconCache.has(bundleId)) {
    iconCache.set(bundleId, invoke('get_app_icon', { bundleId }).then(
      (url) => (typeof url === 'string' && url.startsWith('data:image/png;base64,') ? url : null),
      () => null,
    ));
  }
  return iconCache.get(bundleId);
}

function dayKey(date) {
  return date ? `${date.getFullYear()}-${date.getMonth()}-${date.getDate()}` : '—';
}

function dayLabel(date) {
  const today = new Date();
  today.setHours(0, 0, 0, 0);
  const day = new Date(date);
  day.setHours(0, 0, 0, 0);
  const days = Math.round((today - day) / 86400000);
  if (days === 0) return 'Bugün';
  if (days === 1) return 'Dün';
  return '';
}

function parseDate(text) {
  if (!text) return null;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

function dayHeaderHtml(date) {
  if (!date) return '<div class="day-header"></div>';
  const label = dayLabel(date);
  const formatted = date.toLocaleDateString('tr-TR', { day: 'numeric', month: 'short', year: 'numeric' });
  const labelHtml = label ? `<span class="day-label">${esc(label)}</span>` : '';
  return `<div class="day-header">${labelHtml}<span class="day-date">${esc(formatted)}</span></div>`;
}

function latencyLine(item) {
  const parts = [];
  const stt = seconds(item.stt_ms);
  const total = seconds(item.total_ms);
  if (stt) parts.push(`STT ${stt}`);
  if (total) parts.push(`toplam ${total}`);
  return parts.join(' · ');
}

const COPY_ICON = '<svg viewBox="0 0 24 24"><rect x="8.5" y="8.5" width="11" height="11" rx="2.5"/>'
  + '<path d="M15.5 8.5V6A1.5 1.5 0 0 0 14 4.5H6A1.5 1.5 0 0 0 4.5 6v8A1.5 1.5 0 0 0 6 15.5h2.5"/></svg>';

function historyRowHtml(item, date) {
  const chip = appChipStyle(item.app_name);
  const latency = latencyLine(item);
  const time = date ? date.toLocaleTimeString('tr-TR', { hour: '2-digit', minute: '2-digit' }) : '';
  return `<div class="history-row" data-id="${esc(item.id)}">`
    + `<span class="app-chip" data-bundle="${esc(item.app_bundle_id || '')}" `
    + `style="background:${chip.background};color:${chip.color}">${esc(chip.letter)}</span>`
    + '<div class="row-body">'
    + `<div class="row-text">${esc(item.content || '')}</div>`
    + `<div class="row-app">${esc(item.app_name || 'Orlo Sayl')}</div>`
    + (latency ? `<div class="row-latency">${esc(latency)}</div>` : '')
    + '</div>'
    + `<button class="copy-btn" title="Kopyala">${COPY_ICON}</button>`
    + `<span class="row-time">${esc(time)}</span>`
    + '</div>';
}

function historyHtml(items) {
  let html = '';
  let previous = null;
  for (const item of items) {
    const date = parseDate(item.created_at);
    const key = dayKey(date);
    if (key !== previous) html += dayHeaderHtml(date);
    previous = key;
    html += historyRowHtml(item, date);
  }
  return html;
}

// Icons arrive one after another; each replaces its chip's letter with an image element.
async function fillIcons(list) {
  for (const chip of list.querySelectorAll('.app-chip')) {
    const bundleId = chip.dataset.bundle;
    if (!bundleId) continue;
    const url = await appIcon(bundleId);
    if (!url || !chip.isConnected) continue;
    const img = document.createElement('img');
    img.alt = '';
    img.src = url;
    chip.textContent = '';
    chip.style.background = 'transparent';
    chip.appendChild(img);
  }
}

async function loadHistory() {
  const list = $('history');
  let items;
  try {
    items = await invoke('get_history', { limit: HISTORY_LIMIT });
  } catch (err) {
    list.innerHTML = `<div class="history-empty">${esc(`Geçmiş yüklenemedi: ${err}`)}</div>`;
    return;
  }
  items = Array.isArray(items) ? items : [];
  historyById.clear();
  for (const item of items) historyById.set(item.id, item);
  list.innerHTML = items.length ? historyHtml(items) : '<div class="history-empty">Henüz dikte yok. Konuşmaya başla.</div>';
  fillIcons(list);
}

// ---- copy

async function copyWithFlash(button, text) {
  try {
    await invoke('copy_text', { text });
    button.classList.add('copied');
    setTimeout(() => button.classList.remove('copied'), COPY_FLASH_MS);
  } catch (err) {
    console.error('kopyalama başarısız:', err);
  }
}

// ---- recording

async function toggleRecording() {
  try {
    if (!recording) {
      lastPaste = null;
      setRecording(true);
      setStatus('Dinliyorum…');
      clearTranscript();
      await invoke('start_recording');
    } else {
      setRecording(false);
      setStatus('İşleniyor…');
      await invoke('stop_recording');
    }
  } catch (err) {
    setRecording(false);
    setStatus(`Hata: ${err}`, 4000);
  }
}

function onFinalTranscript(payload) {
  showTranscript(typeof payload.text === 'string' ? payload.text : '', false);
  setRecording(false);
  const paste = lastPaste;
  const ostrel = lastOstrel;
  lastPaste = null;
  lastOstrel = null;
  if (ostrel) {
    setStatus(ostrel.ok ? "Ostrel'e iletildi" : "Ostrel'e ulaşılamadı", 3000);
  } else if (paste && !paste.ok) {
    setStatus(paste.copied ? `Panoya kopyalandı — ${shortcutCaption(PASTE_KEYS)}` : 'Yapıştırılamadı', 3000);
  } else {
    showUsageStatus();
  }
}

// ---- file drop

function isAudioFile(path) {
  const match = /\.([^./]+)$/.exec(String(path));
  return match !== null && AUDIO_EXTENSIONS.includes(match[1].toLowerCase());
}

async function transcribeDropped(paths) {
  const files = (Array.isArray(paths) ? paths : []).filter(isAudioFile);
  if (!files.length) {
    setStatus('Desteklenmeyen dosya', 3000);
    return;
  }
  showPage('home');
  for (let i = 0; i < files.length; i += 1) {
    setStatus(`Transkribe ediliyor… (${i + 1}/${files.length})`);
    try {
      await invoke('transcribe_file', { path: files[i] });
    } catch (err) {
      setStatus(`Dosya transkripsiyonu başarısız: ${err}`, 4000);
      return;
    }
  }
  loadStats();
  loadHistory();
}

// ---- window dragging

function dragRegion(target) {
  if (!(target instanceof Element) || target.closest(NO_DRAG)) return null;
  const region = target.closest('[data-drag]');
  if (!region) return null;
  if (region.dataset.drag === 'deep' || region === target) return region;
  return null;
}

function onPress(event) {
  if (event.button !== 0 || !dragRegion(event.target)) return;
  event.preventDefault();
  if (typeof api.startDragging === 'function') Promise.resolve(api.startDragging()).catch(() => {});
}

// ---- events

function listenFrame() {
  // Back from another window (a file manager, a terminal): what changed there shows here.
  window.addEventListener('focus', refreshModelState);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') refreshModelState();
  });
  listen('open-page', (payload) => {
    const page = payload || 'home';
    if (hasPage(page)) showPage(page);
  });
  listen('organize-unavailable', showOrganizeNotice);
  listen('history-updated', () => {
    loadHistory();
    loadStats(false);
  });
  listen('drag-enter', () => document.body.classList.add('dropping'));
  listen('drag-leave', () => document.body.classList.remove('dropping'));
  listen('drag-drop', (payload) => {
    document.body.classList.remove('dropping');
    transcribeDropped(payload && payload.paths);
  });
}

function listenDictation() {
  listenSession('session-started', () => {
    lastPaste = null;
    lastOstrel = null;
    setRecording(true);
    setStatus('Hazırlanıyor…');
    clearTranscript();
  });
  listenSession('recording-started', () => {
    lastPaste = null;
    setRecording(true);
    setStatus('Dinliyorum…');
  });
  listenSession('recording-stopped', () => {
    setRecording(false);
    setStatus('İşleniyor…');
  });
  listenSession('partial-transcript', (payload) => {
    showTranscript(typeof payload.text === 'string' ? payload.text : '', true);
  });
  listenSession('paste-status', (payload) => {
    lastPaste = { ok: payload.ok === true, copied: payload.copied === true };
    if (payload.ok !== true) console.warn('yapıştırma başarısız:', payload.reason);
  });
  listenSession('ostrel-status', (payload) => {
    lastOstrel = { ok: payload.ok === true };
  });
  listenSession('smart-result', () => {});
  listenSession('final-transcript', onFinalTranscript);
  listenSession('recording-error', (payload) => {
    setRecording(false);
    lastPaste = null;
    setStatus(`Hata: ${payload.message}`, 4000);
  });
  // A dictation dropped while it recorded (its key was part of a key combination) only hides
  // the overlay: nothing is processed.
  listenSession('overlay-hide', () => {
    if (!recording) return;
    setRecording(false);
    setIdleStatus();
  });
  listenSession('mic-warning', (payload) => {
    setStatus(payload.message || 'Mikrofon uyarısı', 5000);
    pageHooks.refreshMics();
  });
}

function bindClicks() {
  document.addEventListener('mousedown', onPress);
  $('appAlertOk').addEventListener('click', closeAlert);
  // Ahead of every other key listener, so that Enter or Escape closing an alert does nothing else.
  window.addEventListener('keydown', onAlertKey, true);
  $('micBtn').addEventListener('click', toggleRecording);
  $('transcriptCopy').addEventListener('click', (event) => copyWithFlash(event.currentTarget, $('transcript').textContent));
  $('accountBtn').addEventListener('click', () => showPage('settings'));
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    const nav = target.closest('.nav-item');
    if (nav) return showPage(nav.dataset.page);
    if (target.closest('[data-goto-perms]')) return showPage('permissions');
    if (target.closest('[data-goto-model]')) return showPage('settings');
    const row = target.closest('.history-row');
    if (!row) return;
    const item = historyById.get(row.dataset.id);
    const copy = target.closest('.copy-btn');
    if (copy) return copyWithFlash(copy, item ? item.content || '' : '');
    if (item) pageHooks.openDetail(item);
  });
}

// ---- start-up

async function start() {
  loadStats();
  loadHistory();
  let settings = null;
  try {
    settings = await pageHooks.loadSettings();
  } catch (err) {
    console.error('ayarlar yüklenemedi:', err);
  }
  try {
    await pageHooks.loadPermissions();
  } catch (err) {
    console.error('izinler yüklenemedi:', err);
  }
  try {
    await pageHooks.refreshModelUI();
  } catch (err) {
    console.error('model durumu yüklenemedi:', err);
  }
  if (settings && settings.onboarded !== true) {
    pageHooks.startOnboarding();
  } else if (pageHooks.permissionsMissing() > 0) {
    showPage('permissions');
  }
}

renderKeyCaps();
listenFrame();
listenDictation();
bindClicks();
// The pages' scripts load after this one and register their hooks; start once they are in.
document.addEventListener('DOMContentLoaded', start);
