// The dictation detail view: a modal over the main window that shows one dictation of the
// history in full (application, date and length, text with its raw form and typed context,
// window capture, player) with its actions: copy, edit, teach a dictionary term,
// re-transcribe, export the audio in a chosen format and quality, and show the exported file.
// Loaded after main.js, whose helpers and history cache it uses; registers `openDetail` as the
// frame's hook for a history row.
'use strict';

// ---- constants

const DETAIL_SAVED_LABEL_MS = 1500;
const DETAIL_DOWNLOAD_LABEL = 'Ses indir';
const DETAIL_RAW_LABEL = 'Ham hali';
const DETAIL_PROCESSED_LABEL = 'İşlenmiş hali';
const DETAIL_EDIT_LABEL = 'Düzenle';
const DETAIL_RETRANSCRIBE_LABEL = 'Yeniden transkribe';
const DETAIL_NATIVE_TIP = 'Mikrofonun özgün kaydı (kayıpsız)';
const DETAIL_SPEECH_TIP = 'Bu kayıt 0.6.4 öncesi: yalnız 16 kHz konuşma sesi saklanmış';
// Names of a remembered format that the back end accepts, mapped onto the list's values.
const DETAIL_FORMAT_ALIASES = { wave: 'wav', aac: 'm4a', aif: 'aiff' };
const DETAIL_FORMATS = ['wav', 'm4a', 'flac', 'aiff', 'mp3'];

// ---- state

let detailId = null;
let dShowingRaw = false;
let dEditing = false;
let exportBusy = false;
let lastExportPath = null;

function detailEntry() {
  return detailId === null ? null : historyById.get(detailId) || null;
}

function assetUrl(path) {
  return api.convertFileSrc(path);
}

// ---- header, text and media

function renderDetailHeader(entry) {
  const chip = $('dApp');
  const style = appChipStyle(entry.app_name);
  chip.replaceChildren(style.letter);
  chip.style.background = style.background;
  chip.style.color = style.color;
  $('dAppName').textContent = entry.app_name || 'Orlo Sayl';
  const id = entry.id;
  appIcon(entry.app_bundle_id).then((url) => {
    if (!url || detailId !== id) return;
    const img = document.createElement('img');
    img.alt = '';
    img.src = url;
    chip.replaceChildren(img);
    chip.style.background = 'transparent';
  });
}

function detailMeta(entry) {
  const parts = [];
  const date = parseDate(entry.created_at);
  if (date) {
    parts.push(date.toLocaleString('tr-TR', {
      day: 'numeric', month: 'long', year: 'numeric', hour: '2-digit', minute: '2-digit',
    }));
  }
  if (typeof entry.duration_ms === 'number' && entry.duration_ms > 0) {
    parts.push(`${(entry.duration_ms / 1000).toFixed(1)} sn`);
  }
  return parts.join(' · ');
}

function hasRawForm(entry) {
  return typeof entry.raw_content === 'string' && entry.raw_content !== entry.content;
}

function shownText(entry) {
  if (dShowingRaw) return entry.raw_content || entry.content || '';
  return entry.content || '';
}

function renderDetailText(entry) {
  $('dTranscript').textContent = shownText(entry);
  const toggle = $('dRawToggle');
  toggle.hidden = !hasRawForm(entry);
  toggle.textContent = dShowingRaw ? DETAIL_PROCESSED_LABEL : DETAIL_RAW_LABEL;
}

function renderDetailContext(entry) {
  const context = typeof entry.typed_context === 'string' ? entry.typed_context.trim() : '';
  $('dContextText').textContent = context;
  $('dContext').hidden = context === '';
  $('dCopyAll').hidden = context === '';
}

function renderDetailScreen(entry) {
  const image = $('dScreen');
  if (entry.screen_path) {
    image.hidden = false;
    image.src = assetUrl(entry.screen_path);
  } else {
    image.hidden = true;
    image.removeAttribute('src');
  }
}

// The recording is read from the local-file scheme and played from memory.
async function fetchRecording(path) {
  const response = await fetch(assetUrl(path));
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return response.arrayBuffer();
}

const detailPlayer = createWavPlayer(
  { box: $('dAudio'), button: $('dPlay'), seek: $('dSeek'), time: $('dTime') },
  fetchRecording,
);

function setExportControls(enabled) {
  for (const id of ['dFormat', 'dQuality', 'dDownload']) $(id).disabled = !enabled;
}

function renderDetailAudio(entry) {
  const withAudio = Boolean(entry.audio_path);
  if (withAudio) detailPlayer.open(entry.id, entry.audio_path);
  else detailPlayer.close();
  $('dAudio').hidden = !withAudio;
  $('dNoAudio').hidden = withAudio;
  setExportControls(withAudio);
  $('dRetranscribe').disabled = !withAudio;
  if (withAudio) refreshExportInfo(entry.id);
}

// ---- export status

function showExportStatus(message, ok) {
  $('dExportMsg').textContent = message;
  $('dExportStatus').hidden = message === '';
  $('dExportStatus').classList.toggle('failed', !ok);
  $('dReveal').hidden = !(ok && message !== '' && lastExportPath);
}

// ---- editing and teaching

function leaveEditing() {
  dEditing = false;
  $('dEditArea').hidden = true;
  $('dTranscript').hidden = false;
  $('dEdit').textContent = DETAIL_EDIT_LABEL;
}

function enterEditing() {
  dEditing = true;
  const area = $('dEditArea');
  area.value = $('dTranscript').textContent;
  $('dTranscript').hidden = true;
  area.hidden = false;
  area.focus();
  $('dEdit').textContent = 'Kaydet';
}

function hideTeachForm() {
  $('teachForm').hidden = true;
}

// ---- opening and closing

// Opens the modal on one entry of the history cache; called with the entry (the history
// list's click) or its id.
function openDetail(entryOrId) {
  const id = entryOrId !== null && typeof entryOrId === 'object' ? entryOrId.id : entryOrId;
  const entry = historyById.get(id);
  if (!entry) return;
  detailId = id;
  dShowingRaw = false;
  renderDetailHeader(entry);
  $('dMeta').textContent = detailMeta(entry);
  renderDetailContext(entry);
  renderDetailText(entry);
  renderDetailScreen(entry);
  renderDetailAudio(entry);
  showExportStatus('', true);
  leaveEditing();
  hideTeachForm();
  $('detail').hidden = false;
  // Each entry opens at the card's top.
  $('detail').querySelector('.detail-card').scrollTop = 0;
}

function closeDetail() {
  detailPlayer.close();
  leaveEditing();
  hideTeachForm();
  $('detail').hidden = true;
  detailId = null;
}

// ---- export

function pad2(n) {
  return String(n).padStart(2, '0');
}

// The proposed file name: "OrloSayl", the dictation's local date and time and the application.
function exportFileStem(entry) {
  const date = parseDate(entry && entry.created_at) || new Date();
  const stamp = `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`
    + `_${pad2(date.getHours())}-${pad2(date.getMinutes())}`;
  const app = entry && typeof entry.app_name === 'string' ? entry.app_name.trim() : '';
  return ['OrloSayl', stamp, app].filter((part) => part !== '').join('_');
}

function formatValue(format, mp3) {
  let value = String(format ?? '').trim().toLowerCase().replace(/^\.+/, '');
  value = DETAIL_FORMAT_ALIASES[value] || value;
  if (!DETAIL_FORMATS.includes(value)) return 'wav';
  return value === 'mp3' && !mp3 ? 'wav' : value;
}

function nativeLabel(info) {
  if (info.native === true && typeof info.native_rate === 'number') {
    return `Özgün ${Math.round(info.native_rate / 100) / 10} kHz`;
  }
  return 'Özgün (bu kayıtta yok)';
}

function renderExportInfo(info) {
  const mp3 = info.mp3 === true;
  const native = info.native === true;
  const mp3Option = $('dFormat').querySelector('option[value="mp3"]');
  mp3Option.disabled = !mp3;
  mp3Option.textContent = mp3 ? 'MP3' : 'MP3 (lame gerekli)';
  $('dFormat').value = formatValue(info.format, mp3);
  const nativeOption = $('dQuality').querySelector('option[value="native"]');
  nativeOption.disabled = !native;
  nativeOption.textContent = nativeLabel(info);
  $('dQuality').value = native ? 'native' : 'speech';
  $('dQuality').title = native ? DETAIL_NATIVE_TIP : DETAIL_SPEECH_TIP;
}

async function refreshExportInfo(id) {
  let info;
  try {
    info = await invoke('audio_export_info', { id });
  } catch (err) {
    console.warn('indirme bilgisi alınamadı:', err);
    return;
  }
  if (detailId !== id || !info || typeof info !== 'object') return;
  renderExportInfo(info);
}

async function exportAudio() {
  if (detailId === null || exportBusy) return;
  const id = detailId;
  const button = $('dDownload');
  exportBusy = true;
  lastExportPath = null;
  setExportControls(false);
  button.textContent = 'Hazırlanıyor…';
  showExportStatus('', true);
  try {
    const path = await invoke('export_audio', {
      id, format: $('dFormat').value, quality: $('dQuality').value, fileStem: exportFileStem(historyById.get(id)),
    });
    if (typeof path === 'string' && path !== '' && detailId === id) {
      lastExportPath = path;
      showExportStatus(`Kaydedildi ✓ ${path.split('/').pop()}`, true);
      button.textContent = 'Kaydedildi ✓';
      setTimeout(() => {
        if (!exportBusy) button.textContent = DETAIL_DOWNLOAD_LABEL;
      }, DETAIL_SAVED_LABEL_MS);
    } else {
      button.textContent = DETAIL_DOWNLOAD_LABEL;
    }
  } catch (err) {
    button.textContent = DETAIL_DOWNLOAD_LABEL;
    if (detailId === id) showExportStatus(`İndirilemedi: ${err}`, false);
  }
  exportBusy = false;
  if (detailId === id) {
    setExportControls(true);
    refreshExportInfo(id);
  }
}

async function revealExport() {
  if (!lastExportPath) return;
  try {
    await invoke('reveal_in_finder', { path: lastExportPath });
  } catch (err) {
    showExportStatus(`Dosya yöneticisi açılamadı: ${err}`, false);
  }
}

// ---- actions

async function retranscribeDetail() {
  const id = detailId;
  if (id === null) return;
  const button = $('dRetranscribe');
  button.disabled = true;
  button.textContent = 'Transkribe ediliyor…';
  try {
    const text = await invoke('retranscribe', { id });
    const entry = historyById.get(id);
    if (entry) entry.content = text;
    if (detailId === id && entry) {
      dShowingRaw = false;
      renderDetailText(entry);
    }
    loadHistory();
  } catch (err) {
    showAlert(`Yeniden transkripsiyon başarısız: ${err}`);
  }
  button.textContent = DETAIL_RETRANSCRIBE_LABEL;
  // The modal may show another entry by now: the button stays off for one without audio.
  const shown = detailEntry();
  button.disabled = shown !== null && !shown.audio_path;
}

async function onEditClick() {
  if (detailId === null) return;
  if (!dEditing) {
    enterEditing();
    return;
  }
  const id = detailId;
  const text = $('dEditArea').value.trim();
  if (text !== '') {
    try {
      await invoke('update_entry_text', { id, text });
    } catch (err) {
      // The edit area stays, with the user's text, for another try.
      console.warn('düzenleme kaydedilemedi:', err);
      return;
    }
    const entry = historyById.get(id);
    if (entry) entry.content = text;
    if (detailId === id && entry) {
      dShowingRaw = false;
      renderDetailText(entry);
    }
    loadHistory();
  }
  if (detailId === id) leaveEditing();
}

function toggleRaw() {
  const entry = detailEntry();
  if (!entry) return;
  dShowingRaw = !dShowingRaw;
  renderDetailText(entry);
}

function toggleTeachForm() {
  const form = $('teachForm');
  form.hidden = !form.hidden;
  if (!form.hidden) $('teachTerm').focus();
}

async function saveTeachTerm() {
  const term = $('teachTerm').value.trim();
  if (term === '') return;
  try {
    await invoke('add_dict_word', { term, soundsLike: $('teachSounds').value.trim() });
  } catch (err) {
    // The form stays as it is for another try.
    console.warn('terim eklenemedi:', err);
    return;
  }
  $('teachTerm').value = '';
  $('teachSounds').value = '';
  hideTeachForm();
}

function copyAllText() {
  const parts = [$('dContextText').textContent, $('dTranscript').textContent];
  return parts.filter((part) => part !== '').join(' ');
}

// ---- events

function bindDetail() {
  $('dBackdrop').addEventListener('click', closeDetail);
  $('dClose').addEventListener('click', closeDetail);
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !$('detail').hidden) closeDetail();
  });
  $('dCopyTop').addEventListener('click', (event) => copyWithFlash(event.currentTarget, $('dTranscript').textContent));
  $('dCopyAll').addEventListener('click', (event) => copyWithFlash(event.currentTarget, copyAllText()));
  $('dRawToggle').addEventListener('click', toggleRaw);
  $('dEdit').addEventListener('click', onEditClick);
  $('dTeach').addEventListener('click', toggleTeachForm);
  $('teachCancel').addEventListener('click', hideTeachForm);
  $('teachSave').addEventListener('click', saveTeachTerm);
  $('dRetranscribe').addEventListener('click', retranscribeDetail);
  $('dDownload').addEventListener('click', exportAudio);
  $('dReveal').addEventListener('click', revealExport);
  $('dScreen').addEventListener('error', () => {
    $('dScreen').hidden = true;
  });
}

registerHooks({ openDetail });
bindDetail();
