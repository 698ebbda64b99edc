// The session filter of session-events.js, as served to the pages.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';

import { usePageSuite } from './support/suite.mjs';

const suite = usePageSuite('session-events');
let overlay;

before(async () => {
  overlay = await suite.openKept('overlay.html');
});

// Feeds the payloads to one fresh filter in order and returns its answers.
function acceptAll(payloads) {
  return overlay.page.evaluate((list) => {
    const filter = createSessionEvents();
    return list.map((p) => filter.accept(p));
  }, payloads);
}

const A = 'a8a3c0de-0000-4000-8000-000000000001';
const B = 'b8a3c0de-0000-4000-8000-000000000002';
const C = 'c8a3c0de-0000-4000-8000-000000000003';
const ev = (id, seq, extra = {}) => ({ session_id: id, session_seq: seq, ...extra });

test('a malformed payload is dropped and leaves the filter as it was', async () => {
  const malformed = [
    ['null', null],
    ['a string', 'mesaj'],
    ['a number', 3],
    ['an array', [A, 1]],
    ['no session fields', {}],
    ['sequence 0', ev(A, 0)],
    ['negative sequence', ev(A, -1)],
    ['fractional sequence', ev(A, 1.5)],
    ['sequence as a string', ev(A, '2')],
    ['sequence above 2^53 - 1', ev(A, 2 ** 53)],
    ['sequence not a number', ev(A, NaN)],
    ['empty id', ev('', 1)],
    ['missing id', { session_seq: 1 }],
    ['missing sequence', { session_id: A }],
  ];
  for (const [name, payload] of malformed) {
    // After the malformed payload the filter must still take up session 7 as its first one,
    // and then refuse session 6.
    const answers = await acceptAll([payload, ev(B, 7), ev(C, 6)]);
    assert.deepEqual(answers, [false, true, false], name);
  }
});

test('the filter follows the newest session it has heard of', async () => {
  const cases = [
    ['the first session is taken up whatever its number', [[ev(A, 9), true], [ev(A, 9), true]]],
    ['the largest safe sequence is accepted', [[ev(A, 2 ** 53 - 1), true]]],
    ['a lower sequence is dropped', [[ev(A, 4), true], [ev(B, 3), false], [ev(A, 4), true]]],
    ['the same sequence with another id is dropped', [[ev(A, 4), true], [ev(B, 4), false]]],
    ['a higher sequence switches for good', [[ev(A, 2), true], [ev(B, 3), true], [ev(A, 2), false], [ev(B, 3), true]]],
    ['a gap in the numbers is no obstacle', [[ev(A, 1), true], [ev(B, 40), true]]],
    [
      'session 3 starting while session 2 processes silences session 2',
      [
        [ev(A, 2, { stage: 'transcribing' }), true],
        [ev(B, 3), true],
        [ev(A, 2, { text: 'eski' }), false],
        [ev(B, 3, { text: 'yeni' }), true],
      ],
    ],
  ];
  for (const [name, steps] of cases) {
    const answers = await acceptAll(steps.map(([payload]) => payload));
    assert.deepEqual(answers, steps.map(([, expected]) => expected), name);
  }
});

test('each filter keeps its own state', async () => {
  const answers = await overlay.page.evaluate(([a, b]) => {
    const first = createSessionEvents();
    const second = createSessionEvents();
    return [first.accept(b), second.accept(a), first.accept(a)];
  }, [ev(A, 1), ev(B, 2)]);
  assert.deepEqual(answers, [true, true, false]);
});
