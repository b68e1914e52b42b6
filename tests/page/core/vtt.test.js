import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  checkVtt, editVtt, formatTime, layoutCues, MAX_VTT_BYTES, parseTime, parseVtt, plainVtt, serializeVtt, SUBTITLES_PATH,
} from '../../../src/core/vtt.js';
import { standardVtt } from '../../support/standard-vtt.js';

// The engine's own format: a header, an empty first cue, then one word per cue with a leading space.
function engineVtt(words) {
  let text = 'WEBVTT\n\n00:00:00.000 --> 00:00:00.000\n\n\n';
  for (const [word, start, end] of words) text += `${formatTime(start)} --> ${formatTime(end)}\n ${word}\n\n`;
  return text;
}

// Words spoken back to back, `each` seconds apart, starting at `from`.
const spoken = (text, { from = 0, each = 0.3, gap = 0 } = {}) =>
  text.split(' ').map((word, i) => [word, from + i * (each + gap), from + i * (each + gap) + each]);

const times = (cues) => cues.map((c) => [Math.round(c.start * 1000), Math.round(c.end * 1000)]);

test('times read and written', async (t) => {
  const reads = [['01:02:03.500', 3723.5], ['02:03,500', 123.5], ['00:00.000', 0], ['100:00:00.001', 360000.001]];
  for (const [text, seconds] of reads) await t.test(`read ${text}`, () => assert.equal(parseTime(text), seconds));
  const writes = [[3723.5, '01:02:03.500'], [0.0004, '00:00:00.000'], [360000, '100:00:00.000'], [-3, '00:00:00.000'], [59.9996, '00:01:00.000']];
  for (const [seconds, text] of writes) await t.test(`write ${seconds}`, () => assert.equal(formatTime(seconds), text));
  assert.equal(SUBTITLES_PATH, 'subtitles/es.vtt');
  assert.equal(MAX_VTT_BYTES, 1048576);
});

test('parseVtt reads cues out of any WebVTT text', async (t) => {
  const clean = 'WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.500\nPrimera línea\nsegunda línea\n\n00:03.000-->00:04,000 align:start\nOtra\n';
  const expected = [
    { start: 1, end: 2.5, text: 'Primera línea\nsegunda línea' },
    { start: 3, end: 4, text: 'Otra' },
  ];
  const cases = [
    ['identifier, timing and two text lines; settings and no spaces around the arrow', clean, expected],
    ['CRLF line ends and a byte-order mark read the same', `\uFEFF${clean.replace(/\n/g, '\r\n')}`, expected],
    ['lone CR line ends', clean.replace(/\n/g, '\r'), expected],
    ['a timing line with nothing after it, or only spaces, gives no cue',
      'WEBVTT\n\n00:01.000 --> 00:02.000\n\n00:02.000 --> 00:03.000\n   \n\n00:03.000 --> 00:04.000\n  dicho  \n', [{ start: 3, end: 4, text: 'dicho' }]],
    ['NOTE, STYLE and stray text blocks are skipped',
      'WEBVTT\n\nNOTE hecho a mano\n00:00 no es tiempo\n\nSTYLE\n::cue {}\n\nsuelto\n\n00:01.000 --> 00:02.000\nsí\n', [{ start: 1, end: 2, text: 'sí' }]],
    ['one-digit minutes and two fraction digits are not timing lines',
      'WEBVTT\n\n0:01.000 --> 0:02.000\nno\n\n00:01.25 --> 00:02.50\nno\n\n1:00:01,250 --> 1:00:02,000\nsí\n', [{ start: 3601.25, end: 3602, text: 'sí' }]],
    ['a line of spaces does not separate blocks', 'WEBVTT\n\n00:01.000 --> 00:02.000\nuno\n \ndos\n', [{ start: 1, end: 2, text: 'uno\n \ndos' }]],
    ['a line holding "-->" ends a cue: a timing line starts the next, any other line is dropped with what follows it',
      'WEBVTT\n\n00:01.000 --> 00:02.000\nuno\n00:03.000 --> 00:04.000\ndos\na --> b\ntres\n00:05.000 --> 00:06.000\ncuatro\n',
      [{ start: 1, end: 2, text: 'uno' }, { start: 3, end: 4, text: 'dos' }, { start: 5, end: 6, text: 'cuatro' }]],
    ['no cue at all', 'cualquier cosa', []],
    ['not a text', null, []],
  ];
  for (const [name, text, cues] of cases) await t.test(name, () => assert.deepEqual(parseVtt(text), cues));
  await t.test('the engine\'s own file keeps a word holding "-->"', () => {
    assert.deepEqual(parseVtt('WEBVTT\n\n00:01.000 --> 00:02.000\n sí-->no\n', { arrowsInText: true }), [{ start: 1, end: 2, text: 'sí-->no' }]);
  });
});

test('parseVtt ends a cue where a standard parser does: at a line holding "-->"', () => {
  const text = [
    'WEBVTT', '',
    'uno', '00:00:01.000 --> 00:00:02.000', 'primera', '00:00:03.000 --> 00:00:04.000', 'segunda', 'no --> es tiempo', 'perdida', '',
    '00:00:05.000 --> 00:00:06.000', 'tercera', '00:07.000 --> 00:08.000 align:start', 'cuarta', '',
  ].join('\n');
  const read = standardVtt(text);
  assert.equal(read.cues.length, 4);
  assert.deepEqual(parseVtt(text), read.cues);
});

test('serializeVtt writes plain cue blocks', async (t) => {
  const cases = [
    ['a blank line inside a cue is squeezed out, edges trimmed',
      [{ start: 1, end: 2.5, text: ' uno\n  \n\ndos ' }], 'WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nuno\ndos\n'],
    ['a cue of spaces is left out, order kept',
      [{ start: 5, end: 6, text: 'b' }, { start: 1, end: 2, text: '   ' }, { start: 0, end: 1, text: 'a' }],
      'WEBVTT\n\n00:00:05.000 --> 00:00:06.000\nb\n\n00:00:00.000 --> 00:00:01.000\na\n'],
    ['no cue left', [{ start: 0, end: 1, text: '\n \n' }], 'WEBVTT\n\n\n'],
    ['zero-length and reversed cues are left out',
      [{ start: 0, end: 0, text: 'nada' }, { start: 1, end: 2, text: 'sí' }, { start: 3, end: 2.5, text: 'al revés' }],
      'WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nsí\n'],
    ['&, < and > are escaped, so an arrow in the text is no timing line',
      [{ start: 1, end: 2, text: 'antes --> después\na < b &amp' }],
      'WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nantes --&gt; después\na &lt; b &amp;amp\n'],
  ];
  for (const [name, cues, text] of cases) await t.test(name, () => assert.equal(serializeVtt(cues), text));
  const cues = [{ start: 1.25, end: 3, text: 'Hola,\nqué tal' }];
  assert.deepEqual(parseVtt(serializeVtt(cues)), cues);
});

test('what serializeVtt writes, a standard parser reads as the same cues, and so does parseVtt', () => {
  const texts = [
    'antes --> después', '--> al principio', 'a < b', 'x > y', '&amp', '&lt; ya escrito', 'AT&T & R&D',
    '<i>no es cursiva</i>', '<00:00:01.000>', 'dos líneas\ny una -->', 'Ñandú “citado” – guion', '&#233;',
  ];
  const cues = texts.map((text, i) => ({ start: i, end: i + 0.5, text }));
  const written = serializeVtt(cues);
  assert.deepEqual(standardVtt(written), { errors: [], cues });
  assert.deepEqual(parseVtt(written), cues);
});

test('parseVtt reads cue text as a viewer does: markup left out, character references read', async (t) => {
  const cases = [
    ['&amp; &lt; &gt;', '& < >'],
    ['a&nbsp;b', 'a\u00A0b'],
    ['&lrm;Hola&rlm;', '\u200EHola\u200F'],
    ['&#233;xito &quot;sí&quot;', 'éxito "sí"'],
    ['<i>hola</i> <v Ana>chao</v>', 'hola chao'],
    ['<c.amarillo>sol</c> <00:00:00.500>fin', 'sol fin'],
    ['<b>uno</b>\n<u>dos</u>', 'uno\ndos'],
    ['&lt;i&gt; escrito', '<i> escrito'],
    ['AT&T &foo; 3', 'AT&T &foo; 3'],
    // Every named reference of the table viewers use, not only the few above.
    ['Canci&oacute;n &hellip; &mdash; &copy;', 'Canción … — ©'],
    ['&AMP; &frac12; &NotEqualTilde;', '& ½ \u2242\u0338'],
    ['&amp;oacute; queda escrito', '&oacute; queda escrito'],
    ['&noexiste; queda escrito', '&noexiste; queda escrito'],
    // The old names that HTML reads without their ";", and the longest of them that begins a name.
    ['caf&eacute', 'café'],
    ['<i>caf&eacute</i> &amp', 'café &'],
    ['&notit; &ampfoo;', '¬it; &foo;'],
    ['a\0b', 'a\uFFFDb'],
  ];
  for (const [raw, text] of cases) {
    await t.test(raw.replace('\0', '\\0'), () => {
      const file = `WEBVTT\n\n00:01.000 --> 00:02.000\n${raw}\n`;
      assert.deepEqual(parseVtt(file), [{ start: 1, end: 2, text }]);
      assert.deepEqual(standardVtt(file).cues.map((cue) => cue.text), [text]);
    });
  }
  // Where the validator stops short of what viewers read, HTML's own reading: an old name
  // without ";" before a space, numbers in hexadecimal, and numbers that name no character (the
  // validator reads these with String.fromCharCode, so 0 and 0x110000 both become a NUL).
  const html = [
    ['AT&T &foo; 3 &amp 4', 'AT&T &foo; 3 & 4'],
    ['&noexiste; &oacute sin punto y coma', '&noexiste; ó sin punto y coma'],
    ['&#xE9;&#XF1; &#233 x', 'éñ é x'],
    ['&#0; &#x110000; &#1114112; &#xD800; &#x0;', '\uFFFD \uFFFD \uFFFD \uFFFD \uFFFD'],
    ['&#128;&#x9F;', '€Ÿ'],
  ];
  for (const [raw, text] of html) {
    assert.equal(parseVtt(`WEBVTT\n\n00:01.000 --> 00:02.000\n${raw}\n`)[0].text, text, raw);
  }
  // A lone "<" as the engine writes it is text, not the start of a tag.
  assert.equal(parseVtt('WEBVTT\n\n00:01.000 --> 00:02.000\n 5 < 6 y 7 >3\n')[0].text, '5 < 6 y 7 >3');
});

test('editVtt writes the loaded text with only the edited cues changed', async (t) => {
  const cue = (head, text) => `${head}\n${text}`;
  const T1 = '00:00:01.000 --> 00:00:02.000';
  const T2 = '00:00:02.000 --> 00:00:03.000';
  // [name, loaded text, {row: typed}, text written]
  const cases = [
    ['a voice never closed stays open around the new text',
      `WEBVTT\n\n${cue(T1, '<v.alto Ana María>Hola')}\n`, { 0: 'Chao' }, `WEBVTT\n\n${cue(T1, '<v.alto Ana María>Chao')}\n`],
    ['two spans side by side hold no whole text: the new text alone',
      `WEBVTT\n\n${cue(T1, '<i>uno</i> y <i>dos</i>')}\n`, { 0: 'tres' }, `WEBVTT\n\n${cue(T1, 'tres')}\n`],
    ['a leading time tag is markup inside: the new text alone, the lang span around it',
      `WEBVTT\n\n${cue(T1, ' <lang es-CL><00:00:01.500>sí</lang> ')}\n`, { 0: 'no' }, `WEBVTT\n\n${cue(T1, '<lang es-CL>no</lang>')}\n`],
    ['the text a viewer is shown, typed again, is no change',
      `WEBVTT\n\n${cue(T1, '<b>R&amp;D</b>  ')}\n`, { 0: 'R&D ' }, `WEBVTT\n\n${cue(T1, '<b>R&amp;D</b>  ')}\n`],
    ['the first cue emptied goes with its identifier and the blank lines before it',
      `WEBVTT\n\n\n${cue(`a\n${T1}`, 'uno')}\n\n${cue(T2, 'dos')}\n`, { 0: '' }, `WEBVTT\n\n${cue(T2, 'dos')}\n`],
    ['two cues in one block (no blank line between): the first emptied, the second stays where the block was',
      `WEBVTT\n\n${cue(T1, 'uno')}\n${cue(T2, 'dos')}\n\nNOTE fin\n`, { 0: '' }, `WEBVTT\n\n${cue(T2, 'dos')}\n\nNOTE fin\n`],
    ['... and the second emptied',
      `WEBVTT\n\n${cue(T1, 'uno')}\n${cue(T2, 'dos')}\n\nNOTE fin\n`, { 1: '' }, `WEBVTT\n\n${cue(T1, 'uno')}\n\nNOTE fin\n`],
    ['a line holding "-->" that is no timing line stays where it was',
      `WEBVTT\n\n${cue(T1, 'uno')}\nno --> es\n`, { 0: 'otro' }, `WEBVTT\n\n${cue(T1, 'otro')}\nno --> es\n`],
    ['a header with more than "WEBVTT" is kept',
      `WEBVTT hecho a mano\n\n${cue(T1, ' uno')}\n`, { 0: 'dos' }, `WEBVTT hecho a mano\n\n${cue(T1, 'dos')}\n`],
    ['cue settings are kept, and the identifier', `WEBVTT\n\n${cue(`x\n${T1} line:0`, 'uno')}\n`, { 0: 'dos' }, `WEBVTT\n\n${cue(`x\n${T1} line:0`, 'dos')}\n`],
    ['bare cues (header alone, no identifier, settings or markup) are written as serializeVtt writes them',
      `\uFEFFWEBVTT\r\n\r\n00:01.000 --> 00:02.000\r\n Canci&oacute;n\r\n\r\n\r\n${T2}\r\ndos\r\n`, { 1: 'tres' },
      `WEBVTT\n\n${cue(T1, 'Canción')}\n\n${cue(T2, 'tres')}\n`],
  ];
  for (const [name, loaded, typed, written] of cases) {
    await t.test(name, () => {
      const cues = parseVtt(loaded);
      for (const [row, text] of Object.entries(typed)) cues[row].text = text;
      assert.equal(editVtt(loaded, cues), written);
    });
  }
  await t.test('cues that are not the loaded text\'s, or no loaded text, are written by serializeVtt', () => {
    const cues = [{ start: 1, end: 2, text: 'uno' }];
    assert.equal(editVtt(null, cues), serializeVtt(cues));
    assert.equal(editVtt(`WEBVTT\n\nNOTE x\n\n${cue(T1, 'a')}\n\n${cue(T2, 'b')}\n`, cues), serializeVtt(cues));
  });
});

test('checkVtt applies the three rules in order and gives the UTF-8 size', async (t) => {
  const cue = '\n\n00:00.000 --> 00:01.000\nñ\n';
  // Padding inside a NOTE block brings the text to an exact byte count (ñ is two bytes).
  const sized = (bytes) => {
    const head = `WEBVTT${cue}\nNOTE `;
    return head + 'x'.repeat(bytes - Buffer.byteLength(head));
  };
  const cases = [
    ['a byte-order mark before WEBVTT passes', `\uFEFFWEBVTT${cue}`, Buffer.byteLength(`\uFEFFWEBVTT${cue}`)],
    ['exactly 1,048,576 bytes passes', sized(1048576), 1048576],
    ['one byte more fails', sized(1048577), 'Los subtítulos pesan más de 1 MB'],
    ['no header', `WEBVT${cue}`, 'El archivo no es un subtítulo WebVTT (.vtt)'],
    ['a header after a space', ` WEBVTT${cue}`, 'El archivo no es un subtítulo WebVTT (.vtt)'],
    ['no cue', 'WEBVTT\n\n\n', 'Los subtítulos no tienen ninguna línea de texto'],
    ['the header rule comes before the size rule', `x${sized(2000000)}`, 'El archivo no es un subtítulo WebVTT (.vtt)'],
    // 300,000 "<" are 300 KB typed but 1.2 MB written.
    ['the size is that of the escaped text', serializeVtt([{ start: 0, end: 1, text: '<'.repeat(300000) }]), 'Los subtítulos pesan más de 1 MB'],
  ];
  for (const [name, text, result] of cases) {
    await t.test(name, () => {
      if (typeof result === 'number') assert.equal(checkVtt(text), result);
      else assert.throws(() => checkVtt(text), (err) => err instanceof Error && err.message === result);
    });
  }
});

test('layoutCues turns the engine output into readable blocks', async (t) => {
  const layout = (words) => layoutCues(parseVtt(engineVtt(words)));

  await t.test('a short sentence is one block, stretched to 1 s when nothing follows', () => {
    assert.deepEqual(layout([['Hola', 0.2, 0.5], ['mundo.', 0.5, 0.8]]), [{ start: 0.2, end: 1.2, text: 'Hola mundo.' }]);
  });

  await t.test('a 60-character sentence over 5 s: two even lines, cut after the comma', () => {
    const text = 'Bienvenidos otra vez, hoy hablamos de la lluvia en el sur.';
    const words = text.split(' ');
    const each = 5 / words.length;
    const blocks = layout(words.map((w, i) => [w, i * each, (i + 1) * each]));
    assert.equal(blocks.length, 1);
    assert.equal(blocks[0].text, 'Bienvenidos otra vez,\nhoy hablamos de la lluvia en el sur.');
    assert.deepEqual(times(blocks), [[0, 5000]]);
  });

  await t.test('a line does not end with a weak word when another cut is as even', () => {
    // Cut after "de" would be the most even (21 / 22) but "de" is weak.
    const blocks = layout(spoken('Nos vamos al centro de la ciudad grande mañana temprano'));
    assert.equal(blocks.length, 1);
    const [first] = blocks[0].text.split('\n');
    assert.ok(!/\b(de|la|al)$/.test(first), blocks[0].text);
    assert.equal(blocks[0].text.replace('\n', ' '), 'Nos vamos al centro de la ciudad grande mañana temprano');
  });

  await t.test('10 s of words without a pause are divided into blocks of at most 7 s', () => {
    const words = spoken('uno dos tres cuatro cinco seis siete ocho nueve diez once doce trece catorce quince dieciséis diecisiete dieciocho diecinueve veinte', { each: 0.5 });
    const blocks = layout(words);
    assert.ok(blocks.length >= 2);
    for (const block of blocks) assert.ok(block.end - block.start <= 7 + 1e-9, JSON.stringify(block));
    assert.equal(blocks.map((b) => b.text.replace('\n', ' ')).join(' '), words.map((w) => w[0]).join(' '));
  });

  await t.test('one word always fits, whatever its length or duration', () => {
    const long = 'Supercalifragilisticoespialidosoextraordinariamente';
    assert.deepEqual(layout([[long, 0, 9]]), [{ start: 0, end: 9, text: long }]);
  });

  await t.test('a gap of 0.5 s ends the sentence, one of exactly 0.45 s does not', () => {
    const gap = (seconds) => layout([['hola', 0, 0.4], ['chao', 0.4 + seconds, 0.8 + seconds]]).map((b) => b.text);
    assert.deepEqual(gap(0.5), ['hola', 'chao']);
    assert.deepEqual(gap(0.45), ['hola chao']);
    const shared = layoutCues([{ start: 1, end: 1.45, text: 'uno' }, { start: 1.9, end: 2.2, text: 'dos' }]);
    assert.deepEqual(shared.map((b) => b.text), ['uno dos']);
  });

  await t.test('a note vanishes without shifting the times around it; lone periods', () => {
    const blocks = layout([['.', 0, 0.1], ['Hola', 0.1, 0.4], ['.', 0.4, 0.5], ['[Música]', 0.5, 3], ['Chao', 3, 3.3], ['.', 3.3, 3.4]]);
    assert.deepEqual(blocks.map((b) => b.text), ['Hola.', 'Chao.']);
    assert.deepEqual(times(blocks), [[100, 1100], [3000, 4000]]);
  });

  await t.test('a block is stretched towards 1 s only up to the next block, and lasts at least 0.1 s', () => {
    const blocks = layout([['Sí.', 0, 0.02], ['No.', 0.3, 0.32], ['Bueno.', 0.32, 0.33]]);
    assert.deepEqual(times(blocks), [[0, 300], [300, 400], [320, 1320]]);
  });

  await t.test('time inside a cue of several pieces is shared by length', () => {
    const blocks = layoutCues([{ start: 0, end: 1, text: 'ab [x] cdefg' }, { start: 2, end: 2.5, text: 'fin' }]);
    assert.deepEqual(blocks.map((b) => b.text), ['ab cdefg', 'fin']);
    assert.deepEqual(times(blocks), [[0, 1000], [2000, 3000]]);
  });

  await t.test('notes of each kind', () => {
    const cases = [
      ['(risas) bien', ['bien']],
      ['[Música de fondo] bien', ['bien']],
      ['*suspira* bien', ['bien']],
      ['*suspira hondo *largo* bien', ['bien']],
      ['* suspira * sigue bien', ['sigue bien']],
      ['( aplausos ) bien', ['bien']],
    ];
    for (const [text, expected] of cases) {
      assert.deepEqual(layoutCues([{ start: 0, end: 2, text }]).map((b) => b.text), expected, text);
    }
  });

  await t.test('a note that never closes stops at a sentence end or after a few pieces', () => {
    const cases = [
      ['( dijo que sí. Después todos se fueron a casa.', ['Después todos se fueron a casa.']],
      ['* uno dos tres cuatro cinco seis siete ocho nueve diez', ['ocho nueve diez']],
    ];
    for (const [text, expected] of cases) {
      const words = spoken(text);
      assert.deepEqual(layout(words).map((b) => b.text.replace('\n', ' ')), expected, text);
    }
    const paused = layout([['[aplausos', 0, 0.3], ['y', 0.3, 0.6], ['luego', 1.5, 1.8], ['hablamos.', 1.8, 2.1]]);
    assert.deepEqual(paused.map((b) => b.text), ['luego hablamos.']);
  });

  await t.test('a note that closes is hidden whole, whatever its length, sentence ends or pauses inside', () => {
    const cases = [
      ['Hola. [Música de fondo suave con guitarra, piano y más] Seguimos.', ['Hola.', 'Seguimos.']],
      ['Hola. (Habla en inglés. Luego sigue.) Seguimos.', ['Hola.', 'Seguimos.']],
      ['Hola. * música * Gracias a todos.', ['Hola.', 'Gracias a todos.']],
      ['Hola *suspira* y *ríe* chao.', ['Hola y chao.']],
      // "(" spoken on its own does not pair with a later note of its kind: only its limit hides.
      ['( dijo que sí uno dos tres cuatro cinco seis (risas) fin.', ['cinco seis fin.']],
    ];
    for (const [text, expected] of cases) {
      assert.deepEqual(layout(spoken(text)).map((b) => b.text.replace('\n', ' ')), expected, text);
    }
    const paused = layout([['Hola.', 0, 0.3], ['[Música', 0.3, 0.6], ['suave', 2, 2.3], ['de', 4, 4.2], ['fondo]', 4.2, 4.5], ['Chao.', 5, 5.3]]);
    assert.deepEqual(paused.map((b) => b.text), ['Hola.', 'Chao.']);
  });

  await t.test('words timed zero-length or reversed keep their text, and no block is untimed', () => {
    const blocks = layoutCues([
      { start: 0, end: 0, text: '' }, { start: 1, end: 1, text: 'Buenas' }, { start: 1.3, end: 1.2, text: 'y' },
      { start: 1.3, end: 1.8, text: 'tardes.' }, { start: 3, end: 3, text: 'Chao.' },
    ]);
    assert.deepEqual(blocks.map((b) => b.text), ['Buenas y tardes.', 'Chao.']);
    for (const block of blocks) assert.ok(block.end > block.start, JSON.stringify(block));
    assert.deepEqual(standardVtt(serializeVtt(blocks)).errors, []);
  });

  await t.test('what the layout gives, written, is read the same by a standard parser', () => {
    const raw = `${engineVtt(spoken('Dijo: x<y, AT&T y R&D. Luego sí-->no, a>b y Q&A.'))}00:00:09.000 --> 00:00:08.000\n al revés\n\n`;
    assert.ok(standardVtt(raw).errors.length > 0, 'the engine\'s file is flagged');
    // The engine's words are read whole, "-->" in one of them too, as the transcription step reads them.
    const blocks = layoutCues(parseVtt(raw, { arrowsInText: true }));
    assert.deepEqual(blocks.map((b) => b.text), ['Dijo: x<y, AT&T y R&D.', 'Luego sí-->no, a>b y Q&A.', 'al revés']);
    const written = serializeVtt(blocks);
    assert.deepEqual(standardVtt(written), { errors: [], cues: blocks });
  });

  await t.test('only notes, punctuation or nothing gives no block', () => {
    assert.deepEqual(layout([['[Música]', 0, 5], ['...', 5, 6], ['(aplausos)', 6, 8]]), []);
    assert.deepEqual(layoutCues([]), []);
  });
});

test('plainVtt: a text any viewer reads as parseVtt does', async (t) => {
  const cases = [
    ['timed cues of plain text', 'WEBVTT\n\n00:01.000 --> 00:02.000\n Hola.\n\n00:02.000 --> 00:03.000\nChao, ¿sí?\n\n', true],
    ['a header and a note', 'WEBVTT\n\nNOTE nada\n\n00:01.000 --> 00:02.000\nsí\n', true],
    ['a zero-length cue', 'WEBVTT\n\n00:00.000 --> 00:00.000\nya\n\n00:01.000 --> 00:02.000\nsí\n', false],
    ['a reversed cue', 'WEBVTT\n\n00:03.000 --> 00:02.000\nal revés\n', false],
    ['a cue with no text', 'WEBVTT\n\n00:01.000 --> 00:02.000\n \n\n00:02.000 --> 00:03.000\nsí\n', false],
    ['markup', 'WEBVTT\n\n00:01.000 --> 00:02.000\n<i>sí</i>\n', false],
    ['a reference', 'WEBVTT\n\n00:01.000 --> 00:02.000\nR&amp;D\n', false],
    ['an arrow in the text', 'WEBVTT\n\n00:01.000 --> 00:02.000\na --> b\n', false],
  ];
  for (const [name, text, plain] of cases) await t.test(name, () => assert.equal(plainVtt(text), plain));
});
