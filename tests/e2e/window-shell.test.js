// The window around the page: the engine speaks Spanish (es-CL) to the page, and a right click
// opens no menu but the editing one inside a text field. The clicks are real pointer events
// (xdotool) and the menu is seen on the screen, where the engine's own popup draws it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchApp, waitFor } from './support/app.js';

const MENU_BOX = { width: 240, height: 240 };

// The screen's pixels in a box (RGB, one byte each), read by ffmpeg from the X display.
function grab(x, y, { width, height } = MENU_BOX) {
  return execFileSync('ffmpeg', [
    '-loglevel', 'error', '-f', 'x11grab', '-draw_mouse', '0', '-video_size', `${width}x${height}`,
    '-i', `${process.env.DISPLAY}+${x},${y}`, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1',
  ], { maxBuffer: width * height * 3 + 1024 });
}

function changedShare(a, b) {
  let changed = 0;
  for (let i = 0; i < a.length; i += 3) if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) changed += 1;
  return changed / (a.length / 3);
}

const xdotool = (...args) => execFileSync('xdotool', args.map(String));

describe('the window shell', () => {
  let app;

  before(async () => {
    app = await launchApp();
    await waitFor('the splash to go', () => app.driver.executeScript("return document.getElementById('splash').hidden"));
  });
  after(async () => {
    await app?.close();
  });

  it('gives the page Spanish (Chile) as its language, for its own text and the engine controls', async () => {
    const result = await app.run(async () => ({
      language: navigator.language,
      languages: [...navigator.languages],
      locale: new Intl.DateTimeFormat().resolvedOptions().locale,
      date: new Date(2025, 2, 22).toLocaleDateString(),
      number: (1234.5).toLocaleString(),
    }));
    assert.ok(result.ok, result.error);
    assert.deepEqual(result.value, {
      language: 'es-CL',
      languages: ['es-CL'],
      locale: 'es-CL',
      date: '22-03-2025',
      number: '1.234,5',
    });
  });

  it('opens no menu on the page, and only the editing menu inside a text field', async () => {
    const { x, y } = await app.driver.manage().window().getRect();
    // A heading and a text field of the page's own kinds, on top of whatever it shows.
    const places = await app.driver.executeScript(`
      const box = document.createElement('div');
      box.style.cssText = 'position:fixed;left:40px;top:40px;z-index:50;width:400px;background:var(--bg)';
      const heading = document.createElement('h1');
      heading.textContent = 'Sube tus videos a Mirelo';
      const field = document.createElement('input');
      field.type = 'text';
      field.value = 'nombre@ejemplo.cl';
      box.append(heading, field);
      document.body.append(box);
      const middle = (element) => {
        const rect = element.getBoundingClientRect();
        return [Math.round(rect.left + rect.width / 2), Math.round(rect.top + rect.height / 2)];
      };
      return { heading: middle(heading), field: middle(field) };`);
    // Where the pointer clicks, the menu opens to its lower right; the pointer itself is not
    // captured. The screen is read until a menu shows (bounded); where none may show, it is
    // watched for twice as long as the field's menu took, so a slow machine still
    // gives a menu the time to appear.
    let menuMs = 0;
    const rightClick = async ([left, top], expectMenu) => {
      const [screenX, screenY] = [x + left, y + top];
      xdotool('mousemove', screenX, screenY);
      // A grab takes longer than a hover takes to paint.
      const before = grab(screenX + 2, screenY + 2);
      const clicked = Date.now();
      xdotool('click', 3);
      let share = 0;
      const watch = () => {
        share = changedShare(before, grab(screenX + 2, screenY + 2));
        return share > 0.1;
      };
      if (expectMenu) {
        await waitFor('a menu on the screen', watch, { timeout: 15000, interval: 50 }).catch(() => {});
        menuMs = Date.now() - clicked;
      } else {
        const end = Date.now() + Math.min(Math.max(700, 2 * menuMs), 10000);
        while (!watch() && Date.now() < end) await new Promise((done) => setTimeout(done, 50));
      }
      xdotool('key', 'Escape');
      await waitFor('the menu to close', () => changedShare(before, grab(screenX + 2, screenY + 2)) < 0.02,
        { timeout: 10000, interval: 50 }).catch(() => {});
      return share;
    };
    const onField = await rightClick(places.field, true);
    const onHeading = await rightClick(places.heading, false);
    // The field's menu proves that a menu would be seen; the page's shows none.
    assert.ok(onField > 0.1, `no menu seen in the text field (${onField})`);
    assert.ok(onHeading < 0.02, `a menu was seen on the page (${onHeading})`);
    // The page stayed where it was (no Reload, no Back).
    assert.equal(await app.driver.executeScript('return location.href'), 'mirelo://app/index.html');
  });
});
