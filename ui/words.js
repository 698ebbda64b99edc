// The dictionary, snippets ("Kısayollar") and personalization pages of the main window: the
// personal dictionary with its interest packs, suggestions and history correction, the text
// snippets, and the writing rules with their presets. Every text from the back end or the user
// goes through esc() before it enters markup.
'use strict';

const PRESET_RULES = [
  { symbol: 'Aa', title: 'Kısa ve net', instruction: 'Gereksiz kelimeleri at, kısa ve net cümleler kur.' },
  { symbol: '≡', title: 'Madde madde', instruction: 'Uygun olduğunda içeriği maddeler halinde listele.' },
  { symbol: '✦', title: 'Resmi ton', instruction: 'Resmi, kibar bir dil kullan; argo ve samimi ifade yok.' },
];

// The rule count is shown against eight; more rules are accepted.
const RULES_SHOWN_AGAINST = 8;

const ICONS = {
  book: '<svg viewBox="0 0 24 24" width="24" height="24" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"><path d="M4 5.5A2.5 2.5 0 0 1 6.5 3H20v15H6.5A2.5 2.5 0 0 0 4 20.5z"/><path d="M4 20.5A2.5 2.5 0 0 0 6.5 23H20v-5"/></svg>',
  card: '<svg viewBox="0 0 24 24" width="24" height="24" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"><rect x="3" y="5" width="18" height="14" rx="2.5"/><path d="M7 10h6M7 14h10"/></svg>',
  sun: '<svg viewBox="0 0 24 24" width="24" height="24" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round"><circle cx="12" cy="12" r="4"/><path d="M12 2v2.5M12 19.5V22M2 12h2.5M19.5 12H22M4.9 4.9l1.8 1.8M17.3 17.3l1.8 1.8M4.9 19.1l1.8-1.8M17.3 6.7l1.8-1.8"/></svg>',
  trash: '<svg viewBox="0 0 24 24" width="17" height="17" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"><path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3"/></svg>',
};

// Page state for the page's life only.
let dictPacks = [];
let dictionarySuggestions = [];

const byId = (id) => document.getElementById(id);
const invoke = (command, args = {}) => window.orlo.invoke(command, args);

function esc(text) {
  return String(text ?? '').replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

// ---- shared pieces

// The empty state of a list: icon tile, title, text and a button that opens the add form
// "form-" + addKey.
function emptyState(icon, title, text, addKey, label) {
  return `<div class="empty">
    <div class="empty-icon">${ICONS[icon] || ''}</div>
    <div class="empty-title">${esc(title)}</div>
    <div class="empty-text">${esc(text)}</div>
    <button class="btn-primary" data-add="${esc(addKey)}">+ ${esc(label)}</button>
  </div>`;
}

function errorText(error) {
  return `<div class="meta list-error">${esc(error)}</div>`;
}

function deleteButton(id) {
  return `<button class="icon-btn" title="Sil" data-delete="${esc(id)}">${ICONS.trash}</button>`;
}

function setAddForm(key, open) {
  const form = byId(`form-${key}`);
  if (form) form.classList.toggle('open', open);
}

// ---- dictionary page

async function loadDictionary() {
  const list = byId('dictList');
  let words;
  try {
    words = await invoke('get_dictionary');
  } catch (error) {
    list.innerHTML = errorText(error);
    return;
  }
  if (!words.length) {
    list.innerHTML = emptyState('book', 'Henüz kelime yok',
      'İlk kelimeni ekle; isim ve özel terimler için oto-düzeltmeyi aç.', 'dict', 'Kelime ekle');
    return;
  }
  list.innerHTML = words.map((word) => `<div class="item">
      <div class="body">
        <div class="term">${esc(word.term)}</div>
        ${word.sounds_like ? `<div class="meta">🔊 ${esc(word.sounds_like)}</div>` : ''}
      </div>
      ${deleteButton(word.id)}
    </div>`).join('');
}

function renderDictPacks() {
  byId('dictPacks').innerHTML = dictPacks.map((pack, index) => {
    const installed = pack.installed > 0;
    return `<button class="lang-chip${installed ? ' active' : ''}" data-pack="${index}" title="${esc(pack.total)} terim">${esc(pack.label)} ${installed ? '✓' : '+'}</button>`;
  }).join('');
}

async function loadDictPacks() {
  try {
    dictPacks = await invoke('get_dict_packs');
  } catch (error) {
    console.warn('paketler:', error);
    return;
  }
  const chips = byId('dictPacks');
  if (chips) renderDictPacks();
}

async function toggleDictPack(pack) {
  try {
    await invoke(pack.installed > 0 ? 'remove_dict_pack' : 'apply_dict_pack', { pack: pack.id });
  } catch (error) {
    console.warn('paket:', error);
  }
  await loadDictPacks();
  const page = byId('page-dictionary');
  if (page && page.classList.contains('active')) await loadDictionary();
}

async function addDictWord() {
  const term = byId('dictTerm').value.trim();
  if (!term) return;
  try {
    await invoke('add_dict_word', { term, soundsLike: byId('dictSounds').value.trim() });
  } catch {
    return;  // the form keeps its input
  }
  byId('dictTerm').value = '';
  byId('dictSounds').value = '';
  setAddForm('dict', false);
  await loadDictionary();
}

async function suggestDictionary() {
  const button = byId('dictSuggest');
  const box = byId('dictSuggestions');
  button.disabled = true;
  try {
    dictionarySuggestions = await invoke('suggest_dictionary');
    if (!dictionarySuggestions.length) {
      box.innerHTML = '<div class="meta">En az iki kayıtta tekrarlanan yeni bir aday bulunamadı.</div>';
    } else {
      box.innerHTML = '<div class="meta box-intro">Son 200 kayıttaki tekrarlanan farklar. Doğru olanı seçip ekle.</div>' +
        dictionarySuggestions.map((s, index) => `<div class="item">
          <div class="body">
            <div class="term">${esc(s.sounds_like)} <span class="arrow">→</span> ${esc(s.term)}</div>
            <div class="meta">${esc(s.occurrences)} kayıtta</div>
          </div>
          <button class="btn-ghost" data-suggestion="${index}">Düzenle ve ekle</button>
        </div>`).join('');
    }
  } catch {
    dictionarySuggestions = [];
    box.innerHTML = '<div class="meta">Öneriler alınamadı — tekrar dene</div>';
  } finally {
    button.disabled = false;
  }
}

function useSuggestion(suggestion) {
  byId('dictTerm').value = suggestion.term;
  byId('dictSounds').value = suggestion.sounds_like;
  setAddForm('dict', true);
  byId('dictTerm').focus();
}

function renderReapplyReport(report, apply) {
  const changed = Number(report.changed);
  const scanned = Number(report.scanned);
  if (apply) return `<div class="meta">${changed} kayıt güncel sözlükle düzeltildi.</div>`;
  if (changed === 0) return `<div class="meta">${scanned} kayıt tarandı — düzeltilecek bir şey yok.</div>`;
  const samples = (report.samples || []).map(([before, after]) => `<div class="item reapply-sample">
      <div class="body">
        <div class="meta">…${esc(before)}…</div>
        <div class="term">…${esc(after)}…</div>
      </div>
    </div>`).join('');
  return `<div class="meta box-intro">${scanned} kayıttan ${changed} tanesinde ad düzeltmesi var. Organize çıktıları ve ses kayıtları değişmez.</div>
    ${samples}
    <button class="btn-primary" data-reapply-confirm>${changed} kaydı düzelt</button>`;
}

async function reapplyDictionary(apply) {
  const button = byId('dictReapply');
  const box = byId('dictSuggestions');
  button.disabled = true;
  try {
    const report = await invoke('reapply_dictionary', { apply });
    box.innerHTML = renderReapplyReport(report, apply);
  } catch {
    box.innerHTML = '<div class="meta">Geçmiş taranamadı — tekrar dene</div>';
  } finally {
    button.disabled = false;
  }
}

// ---- snippets page

async function loadSnippets() {
  const list = byId('snipList');
  let snippets;
  try {
    snippets = await invoke('get_snippets');
  } catch (error) {
    list.innerHTML = errorText(error);
    return;
  }
  if (!snippets.length) {
    list.innerHTML = emptyState('card', 'Henüz kısayol yok', 'Sık kullandığın ifadeler için bir tetik oluştur.',
      'snip', 'Kısayol ekle');
    return;
  }
  list.innerHTML = snippets.map((snippet) => `<div class="item">
      <div class="body">
        <div class="term">${esc(snippet.trigger)} <span class="arrow">→</span> <span class="snip-content">${esc(snippet.content)}</span></div>
      </div>
      ${deleteButton(snippet.id)}
    </div>`).join('');
}

async function addSnippet() {
  const trigger = byId('snipTrigger').value.trim();
  if (!trigger) return;
  try {
    await invoke('add_snippet', { trigger, content: byId('snipContent').value.trim() });
  } catch {
    return;
  }
  byId('snipTrigger').value = '';
  byId('snipContent').value = '';
  setAddForm('snip', false);
  await loadSnippets();
}

// ---- personalization page

function renderPresets() {
  byId('presets').innerHTML = PRESET_RULES.map((preset, index) => `<button class="preset-card" data-preset="${index}">
      <span class="preset-symbol">${esc(preset.symbol)}</span>
      <span class="preset-body">
        <span class="preset-title">${esc(preset.title)}</span>
        <span class="preset-text">${esc(preset.instruction)}</span>
      </span>
      <span class="preset-plus">+</span>
    </button>`).join('');
}

async function loadRules() {
  const list = byId('ruleList');
  let rules;
  try {
    rules = await invoke('get_rules');
  } catch (error) {
    list.innerHTML = errorText(error);
    return;
  }
  byId('ruleCount').textContent = `${rules.length}/${RULES_SHOWN_AGAINST}`;
  if (!rules.length) {
    list.innerHTML = emptyState('sun', 'Henüz kural yok', 'Transkriptlerinin tonunu, stilini ve formatını özelleştir.',
      'rule', 'Kural ekle');
    return;
  }
  list.innerHTML = rules.map((rule) => `<div class="item rule-item">
      <button class="toggle${rule.enabled ? ' on' : ''}" data-toggle-rule="${esc(rule.id)}" data-enabled="${rule.enabled ? 'true' : 'false'}" aria-label="${esc(rule.title)}"></button>
      <div class="body">
        <div class="term">${esc(rule.title)}</div>
        ${rule.instruction ? `<div class="meta">${esc(rule.instruction)}</div>` : ''}
      </div>
      ${deleteButton(rule.id)}
    </div>`).join('');
}

async function addRule(title, instruction) {
  await invoke('add_rule', { title, instruction });
}

async function addRuleFromForm() {
  const title = byId('ruleTitle').value.trim();
  if (!title) return;
  try {
    await addRule(title, byId('ruleInstruction').value.trim());
  } catch {
    return;
  }
  byId('ruleTitle').value = '';
  byId('ruleInstruction').value = '';
  setAddForm('rule', false);
  await loadRules();
}

// A failed command leaves the page as it was: nothing is reloaded.
async function runThenReload(command, args, reload) {
  try {
    await invoke(command, args);
  } catch {
    return;
  }
  await reload();
}

// ---- handlers

function wireWordPages() {
  document.addEventListener('click', (event) => {
    const add = event.target.closest('[data-add]');
    if (add) {
      const form = byId(`form-${add.dataset.add}`);
      if (form) setAddForm(add.dataset.add, !form.classList.contains('open'));
      return;
    }
    const cancel = event.target.closest('[data-cancel]');
    if (cancel) setAddForm(cancel.dataset.cancel, false);
  });

  byId('dictSave').addEventListener('click', addDictWord);
  byId('dictSuggest').addEventListener('click', suggestDictionary);
  byId('dictReapply').addEventListener('click', () => reapplyDictionary(false));
  byId('dictPacks').addEventListener('click', (event) => {
    const chip = event.target.closest('[data-pack]');
    if (chip) toggleDictPack(dictPacks[Number(chip.dataset.pack)]);
  });
  byId('dictList').addEventListener('click', (event) => {
    const button = event.target.closest('[data-delete]');
    if (button) runThenReload('delete_dict_word', { id: button.dataset.delete }, loadDictionary);
  });
  // One handler for the box: a suggestion's button fills the form, the report's button writes.
  byId('dictSuggestions').addEventListener('click', (event) => {
    const suggestion = event.target.closest('[data-suggestion]');
    if (suggestion) {
      useSuggestion(dictionarySuggestions[Number(suggestion.dataset.suggestion)]);
      return;
    }
    if (event.target.closest('[data-reapply-confirm]')) reapplyDictionary(true);
  });

  byId('snipSave').addEventListener('click', addSnippet);
  byId('snipList').addEventListener('click', (event) => {
    const button = event.target.closest('[data-delete]');
    if (button) runThenReload('delete_snippet', { id: button.dataset.delete }, loadSnippets);
  });

  byId('presets').addEventListener('click', (event) => {
    const card = event.target.closest('[data-preset]');
    if (!card) return;
    const preset = PRESET_RULES[Number(card.dataset.preset)];
    runThenReload('add_rule', { title: preset.title, instruction: preset.instruction }, loadRules);
  });
  byId('ruleSave').addEventListener('click', addRuleFromForm);
  byId('ruleList').addEventListener('click', (event) => {
    const toggle = event.target.closest('[data-toggle-rule]');
    if (toggle) {
      runThenReload('toggle_rule', { id: toggle.dataset.toggleRule, enabled: toggle.dataset.enabled !== 'true' }, loadRules);
      return;
    }
    const button = event.target.closest('[data-delete]');
    if (button) runThenReload('delete_rule', { id: button.dataset.delete }, loadRules);
  });
}

wireWordPages();
