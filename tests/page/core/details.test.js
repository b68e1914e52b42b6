import { test } from 'node:test';
import assert from 'node:assert/strict';

import { tagNames } from '../../../src/core/details.js';
import { MAX_DESCRIPTION, MAX_TAG_LENGTH, MAX_TAGS, MAX_TITLE, addTags, cleanTag, sameTag } from '../../../src/core/job-fields.js';

test('the four limits', () => {
  assert.deepEqual([MAX_TITLE, MAX_DESCRIPTION, MAX_TAGS, MAX_TAG_LENGTH], [120, 2000, 10, 30]);
});

test('cleanTag: the tag as the service keeps it', () => {
  const cases = [
    ['##  culto   de   domingo ', 'culto de domingo'],
    ['# # prédica', 'prédica'],
    ['\tjóvenes\n', 'jóvenes'],
    ['C#', 'C#'],
    ['#', ''],
    ['', ''],
    [null, ''],
    [undefined, ''],
    [42, '42'],
    ['a'.repeat(29) + ' b', 'a'.repeat(29)],
    ['x'.repeat(40), 'x'.repeat(30)],
  ];
  for (const [given, clean] of cases) assert.equal(cleanTag(given), clean, JSON.stringify(given));
});

test('sameTag: capitals are the same tag, accents are not', () => {
  const cases = [
    ['Prédica', 'prédica', true],
    ['PRÉDICA', 'prédica', true],
    ['Prédica', 'Predica', false],
    ['niño', 'nino', false],
    ['Ñandú', 'ñandú', true],
    ['culto', 'cultos', false],
  ];
  for (const [a, b, same] of cases) assert.equal(sameTag(a, b), same, `${a} / ${b}`);
});

test('addTags: pieces cleaned, repeats and extras dropped, the given list untouched', () => {
  const ten = Array.from({ length: 10 }, (_, i) => `t${i}`);
  const cases = [
    [[], 'Culto, CULTO, Jóvenes', ['Culto', 'Jóvenes']],
    [[], 'Prédica, Predica', ['Prédica', 'Predica']],
    [['Radio'], 'radio,  ## en   vivo ,', ['Radio', 'en vivo']],
    [[], ' , ,,', []],
    [ten.slice(0, 9), 'nueve, diez', [...ten.slice(0, 9), 'nueve']],
    [ten, 'once', ten],
    [['a'], undefined, ['a']],
  ];
  for (const [given, text, result] of cases) {
    const before = [...given];
    assert.deepEqual(addTags(given, text), result, String(text));
    assert.deepEqual(given, before);
  }
});

test('tagNames: the names in the reply order, empty ones dropped', () => {
  assert.deepEqual(tagNames({ tags: [{ tag: 'culto', count: 5 }, { tag: '', count: 2 }, { count: 1 }, { tag: 'radio', count: 1 }] }), ['culto', 'radio']);
  assert.deepEqual(tagNames({}), []);
  assert.deepEqual(tagNames(null), []);
});
