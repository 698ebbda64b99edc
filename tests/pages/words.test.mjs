// The dictionary, snippets and personalization pages: their texts, counts and states, the
// commands they call with which arguments, and the escaping of every back-end text.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';

import { waitInPage } from './support/harness.mjs';
import { usePageSuite } from './support/suite.mjs';

const suite = usePageSuite('words');
let view;

// The back end's answers for the frame's start-up: set up, every permission granted.
const FRAME_REPLIES = {
  get_stats: { value: { time_saved_min: 0, wpm: 0, streak_days: 0, total_words: 0, total_entries: 0, today_count: 0 } },
  get_history: { value: [] },
  get_settings: { value: { onboarded: true, user_name: 'Deniz' } },
  get_permissions: { value: { microphone: 'granted', accessibility: 'granted', input_monitoring: 'granted' } },
  model_status: { value: { present: true, name: 'ggml-large-v3-turbo-q5_0.bin' } },
  get_dict_packs: { value: [] },
};

// The main window at its own size, as the application serves it, once its start-up is done.
beforeEach(async () => {
  view = await suite.open(null, { viewport: { width: 920, height: 660 } });
  await view.page.addInitScript((entries) => {
    for (const [command, outcome] of Object.entries(entries)) window.__bridge.reply(command, outcome);
  }, FRAME_REPLIES);
  await view.page.goto(`${suite.server.baseUrl}/index.html`);
  await waitInPage(view.page, () => window.__bridge.calls.some((c) => c.command === 'model_status'));
});

const page = () => view.page;
const reply = (command, outcome) => page().evaluate(([c, o]) => window.__bridge.reply(c, o), [command, outcome]);
const calls = () => page().evaluate(() => window.__bridge.calls.map((c) => ({ ...c })));
const callsOf = async (command) => (await calls()).filter((c) => c.command === command);
const clearCalls = () => page().evaluate(() => { window.__bridge.calls.length = 0; });
const text = (selector) => page().locator(selector).innerText();
const settle = () => page().evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
const activePage = () => page().evaluate(() => [...document.querySelectorAll('.page.active')].map((p) => p.id).join(','));

// What each page loads when the sidebar opens it.
const PAGE_LOADS = {
  dictionary: ['get_dictionary', 'get_dict_packs'],
  snippets: ['get_snippets'],
  personalization: ['get_rules'],
};

// Opens a page through its sidebar item and waits until its lists are loaded and drawn.
async function show(name) {
  const from = await page().evaluate(() => window.__bridge.calls.length);
  await page().click(`.nav-item[data-page="${name}"]`);
  await waitInPage(page(), ([start, commands]) => commands.every(
    (c) => window.__bridge.calls.slice(start).some((x) => x.command === c)), [from, PAGE_LOADS[name]]);
  await settle();
}

// Waits until the page has made `count` calls of `command`.
async function waitForCalls(command, count) {
  await waitInPage(page(), ([c, n]) => window.__bridge.calls.filter((x) => x.command === c).length >= n, [command, count]);
  await settle();
}

const HOSTILE = '<img src=x onerror="window.__owned=1">&"\'';

test('an empty dictionary shows its empty state, whose button opens the add form', async () => {
  await reply('get_dictionary', { value: [] });
  await reply('get_dict_packs', { value: [] });
  await show('dictionary');
  assert.equal(await text('#page-dictionary .section-label'), 'SÖZLÜK — JARGON OTO-DÜZELTME');
  assert.equal(await text('#dictList .empty-title'), 'Henüz kelime yok');
  assert.equal(await text('#dictList .empty-text'), 'İlk kelimeni ekle; isim ve özel terimler için oto-düzeltmeyi aç.');
  assert.equal(await text('#dictList .empty .btn-primary'), '+ Kelime ekle');
  assert.equal(await page().locator('#form-dict').isVisible(), false);

  await page().click('#dictList .empty .btn-primary');
  assert.equal(await page().locator('#form-dict').isVisible(), true);
  assert.equal(await page().getAttribute('#dictTerm', 'placeholder'), 'Doğru yazım (ör. Echo Bazaar)');
  assert.equal(await page().getAttribute('#dictSounds', 'placeholder'), 'Şöyle duyulabilir (ör. ekobazar, eko bazar)');
  await page().click('#form-dict [data-cancel]');
  assert.equal(await page().locator('#form-dict').isVisible(), false);
});

test('a blank term makes no call; trimmed values are sent, then the form closes and the list reloads', async () => {
  await reply('get_dictionary', { value: [] });
  await show('dictionary');
  await page().click('#page-dictionary .page-label-row [data-add="dict"]');
  await page().fill('#dictTerm', '   ');
  await page().fill('#dictSounds', 'eko');
  await page().click('#dictSave');
  await settle();
  assert.deepEqual(await callsOf('add_dict_word'), []);

  // A refused word leaves the form open with its input, and nothing is reloaded.
  await reply('add_dict_word', { error: 'disk dolu' });
  await page().fill('#dictTerm', '  Echo Bazaar ');
  await page().fill('#dictSounds', ' ekobazar, eko bazar  ');
  await clearCalls();
  await page().click('#dictSave');
  await waitForCalls('add_dict_word', 1);
  assert.deepEqual(await callsOf('add_dict_word'), [{ command: 'add_dict_word', args: { term: 'Echo Bazaar', soundsLike: 'ekobazar, eko bazar' } }]);
  assert.deepEqual(await callsOf('get_dictionary'), []);
  assert.equal(await page().inputValue('#dictTerm'), '  Echo Bazaar ');
  assert.equal(await page().locator('#form-dict').isVisible(), true);

  await reply('add_dict_word', { value: null });
  await reply('get_dictionary', { value: [{ id: 'w1', term: 'Echo Bazaar', sounds_like: 'ekobazar, eko bazar' }] });
  await page().fill('#dictSounds', '');
  await clearCalls();
  await page().click('#dictSave');
  await waitForCalls('get_dictionary', 1);
  assert.deepEqual((await callsOf('add_dict_word'))[0].args, { term: 'Echo Bazaar', soundsLike: '' });
  assert.equal(await page().inputValue('#dictTerm'), '');
  assert.equal(await page().locator('#form-dict').isVisible(), false);
  assert.equal(await text('#dictList .term'), 'Echo Bazaar');
});

test('word rows show the term and its variants as text, and delete by id', async () => {
  await reply('get_dictionary', { value: [
    { id: 'w1', term: HOSTILE, sounds_like: HOSTILE },
    { id: 'w"2', term: 'Kubernetes', sounds_like: '' },
    { id: 'w3', term: 'Orlo', sounds_like: null },
  ] });
  await show('dictionary');
  const rows = page().locator('#dictList .item');
  assert.equal(await rows.count(), 3);
  assert.equal(await rows.nth(0).locator('.term').innerText(), HOSTILE);
  assert.equal(await rows.nth(0).locator('.meta').innerText(), `🔊 ${HOSTILE}`);
  assert.equal(await rows.nth(1).locator('.meta').count(), 0);
  assert.equal(await rows.nth(2).locator('.meta').count(), 0);
  assert.equal(await page().evaluate(() => window.__owned), undefined);
  assert.equal(await rows.nth(1).locator('.icon-btn').getAttribute('title'), 'Sil');

  await clearCalls();
  await rows.nth(1).locator('.icon-btn').click();
  await waitForCalls('get_dictionary', 1);
  assert.deepEqual(await callsOf('delete_dict_word'), [{ command: 'delete_dict_word', args: { id: 'w"2' } }]);
});

test('pack chips show label, state and size, and a click removes an installed pack or applies another', async () => {
  const packs = [
    { id: 'yazilim', label: 'Yazılım & Teknoloji', total: 36, installed: 35 },
    { id: 'finans', label: 'Finans & Kripto', total: 18, installed: 0 },
    { id: 'x', label: HOSTILE, total: 1, installed: 0 },
  ];
  await reply('get_dictionary', { value: [] });
  await reply('get_dict_packs', { value: packs });
  await show('dictionary');
  const chips = page().locator('#dictPacks .lang-chip');
  assert.deepEqual(await chips.allInnerTexts(), ['Yazılım & Teknoloji ✓', 'Finans & Kripto +', `${HOSTILE} +`]);
  assert.deepEqual(await chips.evaluateAll((all) => all.map((c) => c.className)), ['lang-chip active', 'lang-chip', 'lang-chip']);
  assert.deepEqual(await chips.evaluateAll((all) => all.map((c) => c.title)), ['36 terim', '18 terim', '1 terim']);

  await clearCalls();
  await reply('get_dict_packs', { value: [{ ...packs[0], installed: 0 }, packs[1]] });
  await chips.nth(0).click();
  await waitForCalls('get_dictionary', 1);
  const made = (await calls()).map((c) => c.command);
  assert.deepEqual(made, ['remove_dict_pack', 'get_dict_packs', 'get_dictionary']);
  assert.deepEqual((await callsOf('remove_dict_pack'))[0].args, { pack: 'yazilim' });
  assert.deepEqual(await chips.allInnerTexts(), ['Yazılım & Teknoloji +', 'Finans & Kripto +']);

  // A failed install is only logged; the chips are reloaded all the same.
  await clearCalls();
  await reply('apply_dict_pack', { error: 'bilinmeyen paket: finans' });
  await chips.nth(1).click();
  await waitForCalls('get_dictionary', 1);
  assert.deepEqual((await callsOf('apply_dict_pack'))[0].args, { pack: 'finans' });
});

test('suggestions fill the add form without storing anything, and say when there are none or they failed', async () => {
  await reply('get_dictionary', { value: [] });
  await show('dictionary');
  await reply('suggest_dictionary', { value: [{ term: 'GitHub', sounds_like: 'githab', occurrences: 2 }, { term: HOSTILE, sounds_like: HOSTILE, occurrences: 5 }] });
  await page().click('#dictSuggest');
  await waitForCalls('suggest_dictionary', 1);
  assert.equal(await text('#dictSuggestions .box-intro'), 'Son 200 kayıttaki tekrarlanan farklar. Doğru olanı seçip ekle.');
  const rows = page().locator('#dictSuggestions .item');
  assert.equal(await rows.nth(0).locator('.term').innerText(), 'githab → GitHub');
  assert.equal(await rows.nth(0).locator('.meta').innerText(), '2 kayıtta');
  assert.equal(await rows.nth(1).locator('.term').innerText(), `${HOSTILE} → ${HOSTILE}`);
  assert.equal(await page().isDisabled('#dictSuggest'), false);

  await rows.nth(0).locator('.btn-ghost').click();
  assert.equal(await rows.nth(0).locator('.btn-ghost').innerText(), 'Düzenle ve ekle');
  assert.equal(await page().inputValue('#dictTerm'), 'GitHub');
  assert.equal(await page().inputValue('#dictSounds'), 'githab');
  assert.equal(await page().locator('#form-dict').isVisible(), true);
  assert.equal(await page().evaluate(() => document.activeElement.id), 'dictTerm');
  assert.deepEqual(await callsOf('add_dict_word'), []);

  await reply('suggest_dictionary', { value: [] });
  await page().click('#dictSuggest');
  await waitForCalls('suggest_dictionary', 2);
  assert.equal(await text('#dictSuggestions'), 'En az iki kayıtta tekrarlanan yeni bir aday bulunamadı.');

  await reply('suggest_dictionary', { error: 'database is locked' });
  await page().click('#dictSuggest');
  await waitForCalls('suggest_dictionary', 3);
  assert.equal(await text('#dictSuggestions'), 'Öneriler alınamadı — tekrar dene');
  assert.equal(await page().isDisabled('#dictSuggest'), false);
});

test('the history correction shows its dry run, writes on confirmation and reports the outcome', async () => {
  await reply('get_dictionary', { value: [] });
  await show('dictionary');
  await reply('reapply_dictionary', { value: { scanned: 40, changed: 3, samples: [['bunu githab a', 'bunu GitHub a'], [HOSTILE, 'x']] } });
  await page().click('#dictReapply');
  await waitForCalls('reapply_dictionary', 1);
  assert.deepEqual((await callsOf('reapply_dictionary'))[0].args, { apply: false });
  assert.equal(await text('#dictSuggestions .box-intro'),
    '40 kayıttan 3 tanesinde ad düzeltmesi var. Organize çıktıları ve ses kayıtları değişmez.');
  const samples = page().locator('#dictSuggestions .reapply-sample');
  assert.equal(await samples.nth(0).locator('.meta').innerText(), '…bunu githab a…');
  assert.equal(await samples.nth(0).locator('.term').innerText(), '…bunu GitHub a…');
  assert.equal(await samples.nth(1).locator('.meta').innerText(), `…${HOSTILE}…`);
  assert.equal(await text('#dictSuggestions > .btn-primary'), '3 kaydı düzelt');

  await reply('reapply_dictionary', { value: { scanned: 40, changed: 3, samples: [] } });
  await page().click('#dictSuggestions > .btn-primary');
  await waitForCalls('reapply_dictionary', 2);
  assert.deepEqual((await callsOf('reapply_dictionary'))[1].args, { apply: true });
  assert.equal(await text('#dictSuggestions'), '3 kayıt güncel sözlükle düzeltildi.');

  await reply('reapply_dictionary', { value: { scanned: 12, changed: 0, samples: [] } });
  await page().click('#dictReapply');
  await waitForCalls('reapply_dictionary', 3);
  assert.equal(await text('#dictSuggestions'), '12 kayıt tarandı — düzeltilecek bir şey yok.');
  assert.equal(await page().locator('#dictSuggestions button').count(), 0);

  await reply('reapply_dictionary', { error: 'disk I/O error' });
  await page().click('#dictReapply');
  await waitForCalls('reapply_dictionary', 4);
  assert.equal(await text('#dictSuggestions'), 'Geçmiş taranamadı — tekrar dene');
  assert.equal(await page().isDisabled('#dictReapply'), false);
});

test('snippets: empty state, trimmed additions, rows as text and deletion', async () => {
  await reply('get_snippets', { value: [] });
  await show('snippets');
  assert.equal(await text('#page-snippets .section-label'), 'KISAYOLLAR');
  assert.equal(await text('#snipList .empty-title'), 'Henüz kısayol yok');
  assert.equal(await text('#snipList .empty-text'), 'Sık kullandığın ifadeler için bir tetik oluştur.');
  await page().click('#snipList .empty .btn-primary');
  assert.equal(await page().getAttribute('#snipTrigger', 'placeholder'), 'Tetik (ör. imza)');
  assert.equal(await page().getAttribute('#snipContent', 'placeholder'), 'Genişleyecek metin (ör. Saygılarımla)');

  await page().fill('#snipTrigger', '  ');
  await page().click('#snipSave');
  await settle();
  assert.deepEqual(await callsOf('add_snippet'), []);

  await reply('get_snippets', { value: [{ id: 's1', trigger: 'imza', content: 'Saygılarımla' }, { id: 's2', trigger: HOSTILE, content: null }] });
  await page().fill('#snipTrigger', ' imza ');
  await page().fill('#snipContent', ' Saygılarımla ');
  await clearCalls();
  await page().click('#snipSave');
  await waitForCalls('get_snippets', 1);
  assert.deepEqual((await callsOf('add_snippet'))[0].args, { trigger: 'imza', content: 'Saygılarımla' });
  assert.equal(await page().locator('#form-snip').isVisible(), false);
  const rows = page().locator('#snipList .item');
  assert.equal(await rows.nth(0).locator('.term').innerText(), 'imza → Saygılarımla');
  assert.equal(await rows.nth(1).locator('.term').innerText(), `${HOSTILE} → `.trimEnd());

  await clearCalls();
  await rows.nth(0).locator('.icon-btn').click();
  await waitForCalls('get_snippets', 1);
  assert.deepEqual((await callsOf('delete_snippet'))[0].args, { id: 's1' });
});

test('rules: presets add their rule, the count reads against eight, toggles send the opposite state', async () => {
  const rule = (n, enabled = true) => ({ id: `r${n}`, title: `Kural ${n}`, instruction: n === 1 ? null : `Talimat ${n}`, enabled });
  assert.equal(await text('#ruleCount'), '0/8');
  await reply('get_rules', { value: [] });
  await show('personalization');
  assert.equal(await text('#ruleList .empty-title'), 'Henüz kural yok');
  assert.equal(await text('#ruleList .empty-text'), 'Transkriptlerinin tonunu, stilini ve formatını özelleştir.');
  assert.equal(await text('#ruleCount'), '0/8');
  const cards = page().locator('#presets .preset-card');
  assert.deepEqual(await cards.locator('.preset-title').allInnerTexts(), ['Kısa ve net', 'Madde madde', 'Resmi ton']);
  assert.deepEqual(await cards.locator('.preset-symbol').allInnerTexts(), ['Aa', '≡', '✦']);

  const nine = Array.from({ length: 9 }, (_, i) => rule(i + 1, i !== 1));
  await reply('get_rules', { value: nine });
  await cards.nth(2).click();
  await waitForCalls('get_rules', 2);
  assert.deepEqual((await callsOf('add_rule'))[0].args, { title: 'Resmi ton', instruction: 'Resmi, kibar bir dil kullan; argo ve samimi ifade yok.' });
  assert.equal(await text('#ruleCount'), '9/8');
  const rows = page().locator('#ruleList .item');
  assert.equal(await rows.count(), 9);
  assert.equal(await rows.nth(0).locator('.meta').count(), 0);
  assert.equal(await rows.nth(2).locator('.meta').innerText(), 'Talimat 3');
  assert.deepEqual(await rows.locator('.toggle').evaluateAll((all) => all.slice(0, 3).map((t) => t.className)),
    ['toggle on', 'toggle', 'toggle on']);

  await clearCalls();
  await rows.nth(1).locator('.toggle').click();
  await waitForCalls('get_rules', 1);
  await rows.nth(0).locator('.toggle').click();
  await waitForCalls('get_rules', 2);
  assert.deepEqual((await callsOf('toggle_rule')).map((c) => c.args), [{ id: 'r2', enabled: true }, { id: 'r1', enabled: false }]);

  // A preset can be added again; a blank title from the form makes no call.
  await cards.nth(2).click();
  await waitForCalls('add_rule', 1);
  await page().click('#page-personalization [data-add="rule"]');
  await page().fill('#ruleTitle', ' ');
  await page().click('#ruleSave');
  await page().fill('#ruleTitle', ' Samimi ');
  await page().fill('#ruleInstruction', ' Sen diye hitap et. ');
  await page().click('#ruleSave');
  await waitForCalls('add_rule', 2);
  assert.deepEqual((await callsOf('add_rule')).map((c) => c.args.title), ['Resmi ton', 'Samimi']);
  assert.equal((await callsOf('add_rule'))[1].args.instruction, 'Sen diye hitap et.');
});

// The add forms refuse what the back end would refuse, before sending, with the back end's
// words under the inputs: lengths count characters of the trimmed input (a two-byte letter is
// one), a variants text is empty or holds a variant. Input at the limits is sent.
test('add forms refuse over-long input and variants of commas alone before sending, and send input at the limits', async () => {
  const FORMS = {
    dict: { page: 'dictionary', command: 'add_dict_word', fields: ['#dictTerm', '#dictSounds'], keys: ['term', 'soundsLike'], reload: 'get_dictionary' },
    snip: { page: 'snippets', command: 'add_snippet', fields: ['#snipTrigger', '#snipContent'], keys: ['trigger', 'content'], reload: 'get_snippets' },
    rule: { page: 'personalization', command: 'add_rule', fields: ['#ruleTitle', '#ruleInstruction'], keys: ['title', 'instruction'], reload: 'get_rules' },
  };
  const tenVariants = (extra) => Array.from({ length: 10 }, (_, i) => 'abcdefghij'[i].repeat(i === 9 ? 200 : 198) + (i === 0 ? extra : '')).join(', ');
  const CASES = [
    { form: 'dict', values: ['t'.repeat(201), ''], refusal: 'Sözlük terimi en fazla 200 karakter olabilir.' },
    { form: 'dict', values: ['Orlo', ','], refusal: 'Okunuşlar yalnız virgülden oluşamaz: bir okunuş yazın ya da alanı boş bırakın.' },
    { form: 'dict', values: ['Orlo', ' , , '], refusal: 'Okunuşlar yalnız virgülden oluşamaz: bir okunuş yazın ya da alanı boş bırakın.' },
    { form: 'dict', values: ['Orlo', ' orlo,, '], sent: ['Orlo', 'orlo,,'] },
    { form: 'dict', values: ['Orlo', `kısa, ${'o'.repeat(201)}`], refusal: 'Bir okunuş en fazla 200 karakter olabilir.' },
    { form: 'dict', values: ['Orlo', tenVariants('x')], refusal: 'Bir terimin okunuşları toplam en fazla 2.000 karakter olabilir.' },
    { form: 'dict', values: [`  ${'ş'.repeat(200)}  `, tenVariants('')], sent: ['ş'.repeat(200), tenVariants('')] },
    { form: 'snip', values: ['k'.repeat(201), 'metin'], refusal: 'Kısayolun tetiği en fazla 200 karakter olabilir.' },
    { form: 'snip', values: ['mektup', 'm'.repeat(10001)], refusal: 'Kısayolun metni en fazla 10.000 karakter olabilir.' },
    { form: 'snip', values: ['k'.repeat(200), 'ğ'.repeat(10000)], sent: ['k'.repeat(200), 'ğ'.repeat(10000)] },
    { form: 'rule', values: ['r'.repeat(201), ''], refusal: 'Kuralın başlığı en fazla 200 karakter olabilir.' },
    { form: 'rule', values: ['Uzun', 'i'.repeat(2001)], refusal: 'Kuralın talimatı en fazla 2.000 karakter olabilir.' },
    { form: 'rule', values: ['r'.repeat(200), 'ı'.repeat(2000)], sent: ['r'.repeat(200), 'ı'.repeat(2000)] },
  ];
  for (const c of CASES) {
    const form = FORMS[c.form];
    const label = `${c.form}: ${c.values.map((v) => v.slice(0, 12)).join(' | ')}`;
    await reply(form.reload, { value: [] });
    await reply(form.command, { value: null });
    await show(form.page);
    await page().click(`#page-${form.page} .page-label-row [data-add="${c.form}"]`);
    for (let i = 0; i < 2; ++i) await page().fill(form.fields[i], c.values[i]);
    await clearCalls();
    await page().click(`#form-${c.form} .btn-primary`);
    const error = page().locator(`#${c.form}Error`);
    if (c.refusal) {
      await settle();
      assert.deepEqual(await callsOf(form.command), [], label);
      assert.equal(await error.isVisible(), true, label);
      assert.equal(await error.innerText(), c.refusal, label);
      assert.equal(await page().inputValue(form.fields[0]), c.values[0], label);
      assert.equal(await page().locator(`#form-${c.form}`).isVisible(), true, label);
      await page().click(`#form-${c.form} [data-cancel]`);
      assert.equal(await error.isVisible(), false, label);
    } else {
      await waitForCalls(form.reload, 1);
      const sent = (await callsOf(form.command))[0].args;
      assert.deepEqual(sent, { [form.keys[0]]: c.sent[0], [form.keys[1]]: c.sent[1] }, label);
      assert.equal(await error.isVisible(), false, label);
    }
  }
});

// The back end's refusal of a text the page let through (variants merged into a term's own
// pass its bound) is shown under the inputs; the next successful addition hides it.
test('a refusal by the back end is shown under the add form, which keeps its input', async () => {
  await reply('get_dictionary', { value: [] });
  await show('dictionary');
  await page().click('#page-dictionary .page-label-row [data-add="dict"]');
  await reply('add_dict_word', { error: 'Bir terimin okunuşları toplam en fazla 2.000 karakter olabilir.' });
  await page().fill('#dictTerm', 'Birikim');
  await page().fill('#dictSounds', 'birikim');
  await clearCalls();
  await page().click('#dictSave');
  await waitForCalls('add_dict_word', 1);
  assert.equal(await text('#dictError'), 'Bir terimin okunuşları toplam en fazla 2.000 karakter olabilir.');
  assert.equal(await page().inputValue('#dictTerm'), 'Birikim');
  assert.deepEqual(await callsOf('get_dictionary'), []);

  await reply('add_dict_word', { value: null });
  await page().fill('#dictSounds', '');
  await page().click('#dictSave');
  await waitForCalls('get_dictionary', 1);
  assert.equal(await page().locator('#dictError').isVisible(), false);
});

test('a list that cannot be loaded shows the error text in its place', async () => {
  await reply('get_snippets', { error: HOSTILE });
  await reply('get_rules', { error: 'no such table: rules' });
  await reply('get_dictionary', { error: 'database disk image is malformed' });
  await reply('get_dict_packs', { error: 'x' });
  await show('snippets');
  await show('personalization');
  await show('dictionary');
  assert.equal(await text('#snipList'), HOSTILE);
  assert.equal(await text('#ruleList'), 'no such table: rules');
  assert.equal(await text('#dictList'), 'database disk image is malformed');
  assert.equal(await page().locator('#dictPacks .lang-chip').count(), 0);
  assert.equal(await page().evaluate(() => window.__owned), undefined);
});

test('the sidebar opens each page in the main window with what it loads, one section at a time', async () => {
  await reply('get_dictionary', { value: [] });
  await reply('get_snippets', { value: [] });
  await reply('get_rules', { value: [] });
  const cases = [
    { page: 'dictionary', label: 'SÖZLÜK — JARGON OTO-DÜZELTME', loads: ['get_dictionary', 'get_dict_packs'] },
    { page: 'snippets', label: 'KISAYOLLAR', loads: ['get_snippets'] },
    { page: 'personalization', label: 'KURALLARINIZ 0/8', loads: ['get_rules'] },
  ];
  for (const c of cases) {
    await clearCalls();
    await show(c.page);
    assert.equal(await activePage(), `page-${c.page}`, c.page);
    assert.deepEqual(await page().evaluate(() => [...document.querySelectorAll('.nav-item.active')].map((b) => b.dataset.page)), [c.page]);
    assert.deepEqual((await calls()).map((x) => x.command).sort(), [...c.loads].sort(), c.page);
    assert.equal(await text(`#page-${c.page} .section-label`), c.label, c.page);
    assert.equal(await page().locator(`#page-${c.page} .empty`).isVisible(), true, c.page);
  }
  // Opening the dictionary again reloads its lists; the presets are drawn once per opening.
  await show('dictionary');
  await show('personalization');
  assert.equal(await page().locator('#presets .preset-card').count(), 3);
  await show('snippets');
  assert.equal(await page().locator('#page-home').isVisible(), false);
  await page().click('.nav-item[data-page="home"]');
  assert.equal(await activePage(), 'page-home');
});

test('suggestions and then the history correction share one result box under a long list, scrolled into sight', async () => {
  const words = Array.from({ length: 30 }, (_, i) => ({ id: `w${i}`, term: `Terim ${i}`, sounds_like: `terim ${i}` }));
  await reply('get_dictionary', { value: words });
  await show('dictionary');
  const boxTopInSight = () => page().evaluate(() => document.getElementById('dictSuggestions').getBoundingClientRect().top < window.innerHeight - 40);
  assert.equal(await boxTopInSight(), false);
  await reply('suggest_dictionary', { value: [{ term: 'GitHub', sounds_like: 'githab', occurrences: 2 }] });
  await page().click('#dictSuggest');
  await waitForCalls('suggest_dictionary', 1);
  assert.equal(await page().locator('#dictSuggestions [data-suggestion]').count(), 1);
  assert.equal(await boxTopInSight(), true);
  await page().evaluate(() => { document.getElementById('content').scrollTop = 0; });

  await reply('reapply_dictionary', { value: { scanned: 7, changed: 2, samples: [['githab', 'GitHub']] } });
  await page().click('#dictReapply');
  await waitForCalls('reapply_dictionary', 1);
  assert.equal(await page().locator('#dictSuggestions [data-suggestion]').count(), 0);
  assert.equal(await boxTopInSight(), true);
  assert.equal(await text('#dictSuggestions .box-intro'),
    '7 kayıttan 2 tanesinde ad düzeltmesi var. Organize çıktıları ve ses kayıtları değişmez.');
  assert.equal(await page().getAttribute('#dictSuggestions', 'aria-live'), 'polite');

  // The confirmation writes; clicking elsewhere in the box does nothing.
  await page().click('#dictSuggestions .reapply-sample');
  await settle();
  assert.equal((await callsOf('reapply_dictionary')).length, 1);
  await page().click('#dictSuggestions > .btn-primary');
  await waitForCalls('reapply_dictionary', 2);
  assert.deepEqual((await callsOf('reapply_dictionary')).map((c) => c.args), [{ apply: false }, { apply: true }]);
});

test('a refused delete, toggle or preset leaves the page as it was and reloads nothing', async () => {
  await reply('get_dictionary', { value: [{ id: 'w1', term: 'Orlo', sounds_like: 'orlo' }] });
  await reply('get_snippets', { value: [{ id: 's1', trigger: 'imza', content: 'Saygılarımla' }] });
  await reply('get_rules', { value: [{ id: 'r1', title: 'Resmi ton', instruction: '', enabled: true }] });
  const cases = [
    { page: 'dictionary', command: 'delete_dict_word', click: '#dictList .icon-btn', list: '#dictList', reload: 'get_dictionary' },
    { page: 'snippets', command: 'delete_snippet', click: '#snipList .icon-btn', list: '#snipList', reload: 'get_snippets' },
    { page: 'personalization', command: 'delete_rule', click: '#ruleList .icon-btn', list: '#ruleList', reload: 'get_rules' },
    { page: 'personalization', command: 'toggle_rule', click: '#ruleList .toggle', list: '#ruleList', reload: 'get_rules' },
    { page: 'personalization', command: 'add_rule', click: '#presets .preset-card', list: '#ruleList', reload: 'get_rules' },
  ];
  for (const c of cases) {
    await show(c.page);
    const before = await page().locator(c.list).innerHTML();
    await reply(c.command, { error: 'database is locked' });
    await clearCalls();
    await page().click(c.click);
    await waitForCalls(c.command, 1);
    assert.deepEqual(await callsOf(c.reload), [], c.command);
    assert.equal(await page().locator(c.list).innerHTML(), before, c.command);
  }
  assert.equal(await text('#ruleCount'), '1/8');
  assert.deepEqual((await callsOf('add_rule'))[0].args, { title: 'Kısa ve net', instruction: 'Gereksiz kelimeleri at, kısa ve net cümleler kur.' });
});

test('a pack list that cannot be reloaded keeps the chips it had', async () => {
  await reply('get_dictionary', { value: [] });
  await reply('get_dict_packs', { value: [{ id: 'hukuk', label: 'Hukuk', total: 17, installed: 0 }] });
  await show('dictionary');
  await reply('get_dict_packs', { error: 'database is locked' });
  await clearCalls();
  await page().click('#dictPacks .lang-chip');
  await waitForCalls('get_dictionary', 1);
  assert.deepEqual((await calls()).map((c) => c.command), ['apply_dict_pack', 'get_dict_packs', 'get_dictionary']);
  assert.deepEqual(await page().locator('#dictPacks .lang-chip').allInnerTexts(), ['Hukuk +']);
});

test('long unbroken texts wrap inside the content column instead of widening it', async () => {
  const long = 'x'.repeat(400);
  await reply('get_dictionary', { value: [{ id: 'w1', term: long, sounds_like: long }] });
  await reply('get_snippets', { value: [{ id: 's1', trigger: long, content: long }] });
  await reply('get_rules', { value: [{ id: 'r1', title: long, instruction: long, enabled: false }] });
  for (const name of Object.keys(PAGE_LOADS)) {
    await show(name);
    const [scroll, client] = await page().evaluate(() => [document.getElementById('content').scrollWidth, document.getElementById('content').clientWidth]);
    assert.ok(scroll <= client, `${name}: ${scroll} > ${client}`);
    const button = page().locator(`#page-${name} .item .icon-btn`).first();
    assert.equal(await button.isVisible(), true, name);
  }
});

test('at the window sizes from its smallest up, label-row buttons keep one line and nothing widens the column', async () => {
  await reply('get_dictionary', { value: [{ id: 'w1', term: 'Echo Bazaar', sounds_like: 'ekobazar' }] });
  await reply('get_dict_packs', { value: [{ id: 'pazarlama', label: 'Pazarlama & Sosyal Medya', total: 18, installed: 0 }] });
  await reply('get_snippets', { value: [] });
  await reply('get_rules', { value: [] });
  for (const size of [{ width: 720, height: 520 }, { width: 920, height: 660 }, { width: 1280, height: 800 }]) {
    await page().setViewportSize(size);
    for (const name of Object.keys(PAGE_LOADS)) {
      await show(name);
      const shape = await page().evaluate((id) => {
        const section = document.getElementById(`page-${id}`);
        const content = document.getElementById('content');
        const lineHeight = (b) => parseFloat(getComputedStyle(b).lineHeight) || 18;
        return {
          wrapped: [...section.querySelectorAll('.page-label-row button, .empty .btn-primary')]
            .filter((b) => b.getBoundingClientRect().height > 2 * lineHeight(b) + 4).map((b) => b.textContent),
          wide: content.scrollWidth > content.clientWidth,
          labelLines: Math.round(section.querySelector('.section-label').getBoundingClientRect().height / 16),
        };
      }, name);
      const at = `${name} at ${size.width}×${size.height}`;
      assert.deepEqual(shape.wrapped, [], at);
      assert.equal(shape.wide, false, at);
      assert.equal(shape.labelLines, 1, at);
    }
  }
});
