// The dictionary, snippets ("Kısayollar") and personalization pages of the main window: the
// personal dictionary with its interest packs, suggestions and history correction, the text
// snippets, and the writing rules with their presets. Loaded after main.js and built on its
// helpers (`$`, `esc`, `invoke`, `pageLoaders`); every text from the back end or the user goes
// through esc() before it enters markup.
'use strict';

const PRESET_RULES = [
  { symbol: 'Aa', title: 'Kısa ve net', instruction: 'Gereksiz kelimeleri at, kısa ve net cümleler kur.' },
  { symbol: '≡', title: 'Madde madde', instruction: 'Uygun olduğunda içeriği maddeler halinde listele.' },
  { symbol: '✦', title: 'Resmi ton', instruction: 'Resmi, kibar bir dil kullan; argo ve samimi ifade yok.' },
];

// What one term, snippet and rule may hold, in characters of the trimmed input. The back end
// refuses longer texts with the same words; the page says so before sending.
const LIMIT_TEXTS = {
  term: [200, 'Sözlük terimi en fazla 200 karakter olabilir.'],
  variant: [200, 'Bir okunuş en fazla 200 karakter olabilir.'],
  variants: [2000, 'Bir terimin okunuşları toplam en fazla 2.000 karakter olabilir.'],
  trigger: [200, 'Kısayolun tetiği en fazla 200 karakter olabilir.'],
  snippet: [10000, 'Kısayolun metni en fazla 10.000 karakter olabilir.'],
  title: [200, 'Kuralın başlığı en fazla 200 karakter olabilir.'],
  instruction: [2000, 'Kuralın talimatı en fazla 2.000 karakter olabilir.'],
};
const VARIANT_EMPTY = 'Okunuşlar yalnız virgülden oluşamaz: bir okunuş yazın ya da alanı boş bırakın.';

// The rule count is shown against eight; more rules are accepted.
const RULES_SHOWN_AGAINST = 8;

const WORD_PAGE_ICONS = {
  book: '<svg viewBox="0 0 24 24"><path d="M4 5.5A2.5 2.5 0 0 1 6.5 3H20v15H6.5A2.5 2.5 0 0 0 4 20.5z"/><path d="M4 20.5A2.5 2.5 0 0 0 6.5 23H20v-5"/></svg>',
  card: '<svg viewBox="0 0 24 24"><rect x="3" y="5" width="18" height="14" rx="2.5"/><path d="M7 10h6M7 14h10"/></svg>',
  sun: '<svg viewBox="0 0 24 24"><circle cx="12" cy="12" r="4"/><path d="M12 2v2.5M12 19.5V22M2 12h2.5M19.5 12H22M4.9 4.9l1.8 1.8M17.3 17.3l1.8 1.8M4.9 19.1l1.8-1.8M17.3 6.7l1.8-1.8"/></svg>',
  trash: '<svg viewBox="0 0 24 24"><path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3"/></svg>',
};

// Page state for the page's life only; the first-run wizard reads `dictPacks` too.
let dictPacks = [];
let dictionarySuggestions = [];

// ---- shared pieces

// The empty state of a list: icon tile, title, text and a button that opens the add form
// "form-" + addKey.
function emptyState(icon, title, text, addKey, label) {
  return `<div class="empty">
    <div class="empty-icon">${WORD_PAGE_ICONS[icon] || ''}</div>
    <div class="empty-title">${esc(title)}</div>
    <div class="empty-text">${esc(text)}</div>
    <button class="btn-primary" data-add="${esc(addKey)}">+ ${esc(label)}</button>
  </div>`;
}

function asList(value) {
  return Array.isArray(value) ? value : [];
}

function listErrorHtml(error) {
  return `<div class="list-error">${esc(error)}</div>`;
}

function deleteButtonHtml(id) {
  return `<button class="icon-btn" title="Sil" data-delete="${esc(id)}">${WORD_PAGE_ICONS.trash}</button>`;
}

function setAddForm(key, open) {
  const form = $(`form-${key}`);
  if (form) form.classList.toggle('open', open);
  showFormError(key, '');
}

// The reason the form's input is refused, under the inputs; an empty text hides it.
function showFormError(key, text) {
  const line = $(`${key}Error`);
  if (!line) return;
  line.textContent = text;
  line.hidden = text === '';
}

// The refusal text of the first field over its limit, '' when every field fits. `fields` are
// pairs of a LIMIT_TEXTS key and a trimmed text.
function limitFault(fields) {
  for (const [key, text] of fields) {
    const [limit, refusal] = LIMIT_TEXTS[key];
    if ([...text].length > limit) return refusal;
  }
  return '';
}

// A term and its variants text as the back end takes them: the variants text is empty or holds
// at least one variant between its commas (empty pieces beside variants are dropped there).
function dictWordFault(term, sounds) {
  const fault = limitFault([['term', term], ['variants', sounds]]);
  if (fault || sounds === '') return fault;
  const variants = sounds.split(',').map((piece) => piece.trim()).filter((variant) => variant !== '');
  if (!variants.length) return VARIANT_EMPTY;
  for (const variant of variants) {
    const tooLong = limitFault([['variant', variant]]);
    if (tooLong) return tooLong;
  }
  return '';
}

// Sends an add form's command unless `fault` refuses its input; a refusal, the page's or the
// back end's, is shown under the inputs and the form keeps them. True when the command succeeded.
async function submitAddForm(key, fault, command, args) {
  showFormError(key, fault);
  if (fault) return false;
  try {
    await invoke(command, args);
  } catch (error) {
    showFormError(key, String(error));
    return false;
  }
  return true;
}

function pageShown(page) {
  const section = $(`page-${page}`);
  return section !== null && section.classList.contains('active');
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

// ---- dictionary page

async function loadDictionary() {
  const list = $('dictList');
  let words;
  try {
    words = asList(await invoke('get_dictionary'));
  } catch (error) {
    list.innerHTML = listErrorHtml(error);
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
      ${deleteButtonHtml(word.id)}
    </div>`).join('');
}

function renderDictPacks() {
  $('dictPacks').innerHTML = dictPacks.map((pack, index) => {
    const installed = pack.installed > 0;
    return `<button class="lang-chip${installed ? ' active' : ''}" data-pack="${index}" title="${esc(pack.total)} terim">${esc(pack.label)} ${installed ? '✓' : '+'}</button>`;
  }).join('');
}

async function loadDictPacks() {
  try {
    dictPacks = asList(await invoke('get_dict_packs'));
  } catch (error) {
    console.warn('paketler:', error);
    return;
  }
  renderDictPacks();
}

async function toggleDictPack(pack) {
  try {
    await invoke(pack.installed > 0 ? 'remove_dict_pack' : 'apply_dict_pack', { pack: pack.id });
  } catch (error) {
    console.warn('paket:', error);
  }
  await loadDictPacks();
  if (pageShown('dictionary')) await loadDictionary();
}

async function addDictWord() {
  const term = $('dictTerm').value.trim();
  if (!term) return;
  const soundsLike = $('dictSounds').value.trim();
  if (!await submitAddForm('dict', dictWordFault(term, soundsLike), 'add_dict_word', { term, soundsLike })) return;
  $('dictTerm').value = '';
  $('dictSounds').value = '';
  setAddForm('dict', false);
  await loadDictionary();
}

async function suggestDictionary() {
  const button = $('dictSuggest');
  const box = $('dictSuggestions');
  button.disabled = true;
  try {
    dictionarySuggestions = asList(await invoke('suggest_dictionary'));
    if (!dictionarySuggestions.length) {
      box.innerHTML = '<div class="box-line">En az iki kayıtta tekrarlanan yeni bir aday bulunamadı.</div>';
    } else {
      box.innerHTML = '<div class="box-line box-intro">Son 200 kayıttaki tekrarlanan farklar. Doğru olanı seçip ekle.</div>' +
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
    box.innerHTML = '<div class="box-line">Öneriler alınamadı — tekrar dene</div>';
  } finally {
    revealBox(box);
    button.disabled = false;
  }
}

// The box sits under the word list, which can be longer than the window: a result that starts
// below the visible part of the content column is scrolled up into sight.
function revealBox(box) {
  const column = $('content');
  if (box.getBoundingClientRect().top > column.getBoundingClientRect().bottom - 60) box.scrollIntoView({ block: 'start' });
}

function useSuggestion(suggestion) {
  $('dictTerm').value = suggestion.term;
  $('dictSounds').value = suggestion.sounds_like;
  setAddForm('dict', true);
  $('dictTerm').focus();
}

function reapplyReportHtml(report, apply) {
  const changed = Number(report.changed);
  const scanned = Number(report.scanned);
  if (apply) return `<div class="box-line">${changed} kayıt güncel sözlükle düzeltildi.</div>`;
  if (changed === 0) return `<div class="box-line">${scanned} kayıt tarandı — düzeltilecek bir şey yok.</div>`;
  const samples = (report.samples || []).map(([before, after]) => `<div class="item reapply-sample">
      <div class="body">
        <div class="meta">…${esc(before)}…</div>
        <div class="term">…${esc(after)}…</div>
      </div>
    </div>`).join('');
  return `<div class="box-line box-intro">${scanned} kayıttan ${changed} tanesinde ad düzeltmesi var. Organize çıktıları ve ses kayıtları değişmez.</div>
    ${samples}
    <button class="btn-primary" data-reapply-confirm>${changed} kaydı düzelt</button>`;
}

async function reapplyDictionary(apply) {
  const button = $('dictReapply');
  const box = $('dictSuggestions');
  button.disabled = true;
  try {
    const report = await invoke('reapply_dictionary', { apply });
    box.innerHTML = reapplyReportHtml(report, apply);
  } catch {
    box.innerHTML = '<div class="box-line">Geçmiş taranamadı — tekrar dene</div>';
  } finally {
    revealBox(box);
    button.disabled = false;
  }
}

// ---- snippets page

async function loadSnippets() {
  const list = $('snipList');
  let snippets;
  try {
    snippets = asList(await invoke('get_snippets'));
  } catch (error) {
    list.innerHTML = listErrorHtml(error);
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
      ${deleteButtonHtml(snippet.id)}
    </div>`).join('');
}

async function addSnippet() {
  const trigger = $('snipTrigger').value.trim();
  if (!trigger) return;
  const content = $('snipContent').value.trim();
  const fault = limitFault([['trigger', trigger], ['snippet', content]]);
  if (!await submitAddForm('snip', fault, 'add_snippet', { trigger, content })) return;
  $('snipTrigger').value = '';
  $('snipContent').value = '';
  setAddForm('snip', false);
  await loadSnippets();
}

// ---- personalization page

function renderPresets() {
  $('presets').innerHTML = PRESET_RULES.map((preset, index) => `<button class="preset-card" data-preset="${index}">
      <span class="preset-symbol">${esc(preset.symbol)}</span>
      <span class="preset-body">
        <span class="preset-title">${esc(preset.title)}</span>
        <span class="preset-text">${esc(preset.instruction)}</span>
      </span>
      <span class="preset-plus">+</span>
    </button>`).join('');
}

async function loadRules() {
  const list = $('ruleList');
  let rules;
  try {
    rules = asList(await invoke('get_rules'));
  } catch (error) {
    list.innerHTML = listErrorHtml(error);
    return;
  }
  $('ruleCount').textContent = `${rules.length}/${RULES_SHOWN_AGAINST}`;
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
      ${deleteButtonHtml(rule.id)}
    </div>`).join('');
}

async function addRuleFromForm() {
  const title = $('ruleTitle').value.trim();
  if (!title) return;
  const instruction = $('ruleInstruction').value.trim();
  const fault = limitFault([['title', title], ['instruction', instruction]]);
  if (!await submitAddForm('rule', fault, 'add_rule', { title, instruction })) return;
  $('ruleTitle').value = '';
  $('ruleInstruction').value = '';
  setAddForm('rule', false);
  await loadRules();
}

// ---- router entries and handlers

pageLoaders.dictionary = () => {
  loadDictionary();
  loadDictPacks();
};
pageLoaders.snippets = loadSnippets;
pageLoaders.personalization = () => {
  renderPresets();
  loadRules();
};

function wireWordPages() {
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    const add = target.closest('[data-add]');
    if (add) {
      const form = $(`form-${add.dataset.add}`);
      if (form) setAddForm(add.dataset.add, !form.classList.contains('open'));
      return;
    }
    const cancel = target.closest('[data-cancel]');
    if (cancel) setAddForm(cancel.dataset.cancel, false);
  });

  $('dictSave').addEventListener('click', addDictWord);
  $('dictSuggest').addEventListener('click', suggestDictionary);
  $('dictReapply').addEventListener('click', () => reapplyDictionary(false));
  $('dictPacks').addEventListener('click', (event) => {
    const chip = event.target.closest('[data-pack]');
    if (chip) toggleDictPack(dictPacks[Number(chip.dataset.pack)]);
  });
  $('dictList').addEventListener('click', (event) => {
    const button = event.target.closest('[data-delete]');
    if (button) runThenReload('delete_dict_word', { id: button.dataset.delete }, loadDictionary);
  });
  // One handler for the box: a suggestion's button fills the form, the report's button writes.
  $('dictSuggestions').addEventListener('click', (event) => {
    const suggestion = event.target.closest('[data-suggestion]');
    if (suggestion) {
      useSuggestion(dictionarySuggestions[Number(suggestion.dataset.suggestion)]);
      return;
    }
    if (event.target.closest('[data-reapply-confirm]')) reapplyDictionary(true);
  });

  $('snipSave').addEventListener('click', addSnippet);
  $('snipList').addEventListener('click', (event) => {
    const button = event.target.closest('[data-delete]');
    if (button) runThenReload('delete_snippet', { id: button.dataset.delete }, loadSnippets);
  });

  $('presets').addEventListener('click', (event) => {
    const card = event.target.closest('[data-preset]');
    if (!card) return;
    const preset = PRESET_RULES[Number(card.dataset.preset)];
    runThenReload('add_rule', { title: preset.title, instruction: preset.instruction }, loadRules);
  });
  $('ruleSave').addEventListener('click', addRuleFromForm);
  $('ruleList').addEventListener('click', (event) => {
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
