// How the kit and the mock-ups look in the real engine at the usual window (1040 × 760) and at
// the smallest one (560 × 480), in both themes: measured checks of what people see (nothing
// cut, nothing stretched, disabled looks disabled), and one screenshot of each route, size and
// theme for review, written to MIRELO_SHOTS (default bench/out/gallery-look; not compared).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { inflateSync } from 'node:zlib';
import { By } from 'selenium-webdriver';
import { waitFor } from './support/app.js';
import { SIZES, THEMES, windowLook } from './support/look.js';
const MOCKS = ['app', 'mas', 'subidas', 'vivo'];
// Group demonstrations kept as pictures of their own (route, demo heading).
const DEMOS = [
  ['campos', 'Control segmentado'],
  ['campos', 'Etiquetas y opciones'],
  ['datos', 'Cuadrícula de videos'],
  ['video', 'Reproductor'],
];

// The darkest pixel inside a rectangle of a PNG screenshot (8-bit RGB or RGBA, not interlaced),
// as [r, g, b].
function darkest(png, { x, y, width: w, height: h }) {
  let at = 8;
  let width = 0;
  let channels = 4;
  const data = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      channels = body[9] === 6 ? 4 : 3;
      assert.equal(body[8], 8);
    } else if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  let previous = Buffer.alloc(stride);
  let best = [255, 255, 255];
  for (let row = 0; row * (stride + 1) < raw.length; row += 1) {
    const filter = raw[row * (stride + 1)];
    const line = Buffer.from(raw.subarray(row * (stride + 1) + 1, (row + 1) * (stride + 1)));
    for (let i = 0; i < stride; i += 1) {
      const left = i >= channels ? line[i - channels] : 0;
      const up = previous[i];
      const corner = i >= channels ? previous[i - channels] : 0;
      const p = left + up - corner;
      const paeth = Math.abs(p - left) <= Math.abs(p - up) && Math.abs(p - left) <= Math.abs(p - corner) ? left
        : Math.abs(p - up) <= Math.abs(p - corner) ? up : corner;
      line[i] = (line[i] + [0, left, up, (left + up) >> 1, paeth][filter]) & 255;
    }
    for (let i = Math.floor(x) * channels; row >= y && row < y + h && i < Math.min(stride, Math.ceil(x + w) * channels); i += channels) {
      if (line[i] + line[i + 1] + line[i + 2] < best[0] + best[1] + best[2]) best = [line[i], line[i + 1], line[i + 2]];
    }
    previous = line;
  }
  return best;
}

describe('the look of the kit and the mock-ups', () => {
  const win = windowLook('gallery-look');
  const { script, painted, resize } = win;

  async function open(route) {
    await script('location.hash = arguments[0]', `#/ds/${route}`);
    await waitFor(`the route "${route}"`, () =>
      script(`return MOCK ? !document.querySelector('.g-top') && !!document.querySelector('.g-frame')
        : document.querySelector('.g-nav a[aria-current=page]')?.getAttribute('href') === '#/ds/' + arguments[0]`
        .replace('MOCK', String(MOCKS.includes(route))), route));
    await waitFor('the images and fonts', () =>
      script("return document.fonts.status === 'loaded' && [...document.images].every((image) => image.complete)"));
    await painted();
  }

  async function shot(name, element) {
    if (element) {
      // Below the gallery's sticky top bar.
      await script("arguments[0].scrollIntoView({ block: 'start' }); scrollBy(0, -72);", element);
      await painted();
    }
    await win.save(name);
  }

  const theme = (value, size) => win.galleryTheme(value, size, () => open('tokens'));

  // Every visible element whose box reaches past the window's right edge or is cut inside a box
  // that hides its overflow, except text that the kit cuts with an ellipsis on purpose and
  // what sits in a box that scrolls.
  const clipped = () => win.clipped('body *', {
    ignore: '.ds-visually-hidden, .ds-sidebar.is-collapsed .ds-side-label, .ds-sidebar.is-collapsed .ds-side-badge',
    scrolling: '[class*="scroll"], .ds-tabs',
    hides: ['hidden'],
    unhidden: '.ds-progress-track, .ds-usage-track, .ds-thumb, .ds-player-screen, .ds-trim-track',
  });

  before(() => win.launchGallery());
  after(() => win.close());

  for (const value of THEMES) {
    for (const size of SIZES) {
      describe(`${value}, ${size.width} × ${size.height}`, () => {
        before(() => theme(value, size));

        for (const route of MOCKS) {
          it(`shows the mock-up "${route}" whole`, async () => {
            await open(route);
            await shot(`${value}-${size.name}-${route}`);
            assert.deepEqual(await clipped(), []);
          });
        }

        it('keeps pictures of the demonstrations', async () => {
          for (const [route, title] of DEMOS) {
            await open(route);
            const demo = await win.app.driver.findElement(By.xpath(`//article[h3[normalize-space()="${title}"]]`));
            await shot(`${value}-${size.name}-${route}-${title.toLowerCase().replaceAll(' ', '-')}`, demo);
          }
        });
      });
    }
  }

  it('shows a disabled tag input as disabled, its placeholder in the help text colour', async () => {
    await theme('light');
    await open('campos');
    const look = await script(`
      const boxes = [...document.querySelectorAll('.ds-tagbox')];
      const off = boxes.find((b) => b.querySelector('.ds-tag-entry').disabled);
      const on = boxes.find((b) => !b.querySelector('.ds-tag-entry').disabled && !b.classList.contains('is-error'));
      const input = document.querySelector('input.ds-input:disabled');
      const style = (e) => getComputedStyle(e);
      return {
        offBackground: style(off).backgroundColor,
        onBackground: style(on).backgroundColor,
        disabledInput: style(input).backgroundColor,
        offText: style(off.querySelector('.ds-tag-entry')).color,
        disabledText: style(input).color,
        offChip: style(off.querySelector('.ds-chip')).color,
        help: style(document.querySelector('.ds-field-help')).color,
      };`);
    assert.notEqual(look.offBackground, look.onBackground, 'a disabled tag box looks like an enabled one');
    assert.equal(look.offBackground, look.disabledInput);
    assert.equal(look.offText, look.disabledText);
    assert.equal(look.offChip, look.disabledText);
    // The placeholder's style cannot be read back: its darkest painted pixel is the help colour.
    const entry = await win.app.driver.findElement(By.css('.ds-tagbox:not(.is-error) .ds-tag-entry:enabled'));
    assert.equal(await entry.getAttribute('placeholder'), 'Escribe y pulsa Enter');
    await script("arguments[0].scrollIntoView({ block: 'center' })", entry);
    await painted();
    const rect = await script('const r = arguments[0].getBoundingClientRect(); return { x: r.x + 4, y: r.y + 4, width: r.width - 8, height: r.height - 8 };', entry);
    const ink = darkest(await win.app.screenshot(), rect);
    const help = look.help.match(/\d+/g).map(Number);
    assert.ok(ink.every((v, i) => Math.abs(v - help[i]) <= 24), `placeholder ink ${ink}, help colour ${help}`);
  });

  it('sizes a segmented track to its options, not to its card', async () => {
    await resize(SIZES[0]);
    await open('campos');
    const tracks = await script(`return [...document.querySelectorAll('.g-main .ds-segmented')].map((t) => {
      const buttons = [...t.children].reduce((sum, b) => sum + b.getBoundingClientRect().width, 0);
      const style = getComputedStyle(t);
      const chrome = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight) + parseFloat(style.columnGap) * (t.children.length - 1);
      return [t.getBoundingClientRect().width, buttons + chrome];
    });`);
    assert.ok(tracks.length >= 2);
    for (const [width, content] of tracks) assert.ok(width <= content + 1, `a track of ${width} px for ${content} px of options`);
  });

  it('shows every title of the video grid whole at 1040 px', async () => {
    await resize(SIZES[0]);
    await open('datos');
    const cut = await script(`return [...document.querySelectorAll('.ds-videos.is-grid .ds-video-title')]
      .filter((t) => t.scrollWidth > t.clientWidth).map((t) => t.textContent);`);
    assert.deepEqual(cut, []);
  });

  it('keeps every sidebar label on one line and the live player without a seek bar', async () => {
    for (const size of SIZES) {
      await resize(size);
      await open('vivo');
      const look = await script(`
        const lines = (e) => {
          const range = document.createRange();
          range.selectNodeContents(e.firstChild);
          return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
        };
        return {
          labels: [...document.querySelectorAll('.ds-sidebar:not(.is-collapsed) .ds-side-label')].map((l) => [l.firstChild.textContent, lines(l)]).filter(([, n]) => n !== 1),
          live: document.querySelector('.ds-side-item[data-tab=live] .ds-side-badge')?.textContent,
          seek: document.querySelectorAll('.ds-player .ds-range').length,
          time: document.querySelector('.ds-player')?.textContent.includes('0:00 / 0:00'),
        };`);
      assert.deepEqual(look, { labels: [], live: 'Al aire', seek: 0, time: false }, size.name);
    }
  });

  it('sets figures in the page font with tabular figures', async () => {
    await resize(SIZES[0]);
    const figures = [];
    for (const route of ['subidas', 'vivo', 'video', 'campos']) {
      await open(route);
      figures.push(...await script(`return [...document.querySelectorAll('.ds-pill-detail, .ds-tray-time, .ds-player-time, .ds-trim-readout, .ds-counter, .ds-thumb-time, .ds-progress-detail, .ds-usage-text')]
        .map((e) => [e.className.baseVal ?? e.className, getComputedStyle(e).fontFamily.split(',')[0].replaceAll('"', '').trim(), getComputedStyle(e).fontVariantNumeric]);`));
    }
    assert.ok(figures.length >= 6);
    for (const [name, family, numeric] of figures) {
      assert.equal(family, 'Outfit', name);
      assert.match(numeric, /tabular-nums/, name);
    }
    // "42 %" is as wide as in the page font: no monospaced gap between the figures and the sign.
    await open('subidas');
    const [detail, text] = await script(`const pill = document.querySelector('.ds-pill-detail');
      const probe = document.createElement('span');
      probe.textContent = pill.textContent;
      const style = getComputedStyle(pill);
      for (const key of ['fontSize', 'fontWeight', 'fontVariantNumeric']) probe.style[key] = style[key];
      probe.style.fontFamily = 'Outfit';
      pill.after(probe);
      const widths = [pill.getBoundingClientRect().width, probe.getBoundingClientRect().width];
      probe.remove();
      return widths;`);
    assert.ok(Math.abs(detail - text) < 1, `"42 %" is ${detail} px wide, ${text} px in the page font`);
  });

  it('met no script error or policy violation', async () => {
    assert.deepEqual(await win.trouble(), []);
  });
});
