// The X input helper built with the test executable: drags files onto the window and types on a
// native dialog with the real pointer and keyboard, as a person would.
import { spawn } from 'node:child_process';
import { Key } from 'selenium-webdriver';
import { dirname, join } from 'node:path';
import { APP } from './app.js';

const INPUT = join(dirname(APP), 'tools', 'mirelo_input');

export function input(args) {
  return new Promise((done, fail) => {
    const child = spawn(INPUT, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    child.on('error', fail);
    child.on('exit', (code) => (code === 0 ? done() : fail(new Error(`${args[0]} ended with ${code}: ${stderr}`))));
  });
}

export const drag = (args) => input(['drag', ...args]);

// Waits for the dialog to show, then types on it.
export const typeOnDialog = (keys) => input(['keys', '--dialog', ...keys]);

// Drops the files in the middle of the app's window.
export async function dropOnWindow(app, files) {
  const rect = await app.driver.manage().window().getRect();
  await drag([String(Math.round(rect.x + rect.width / 2)), String(Math.round(rect.y + rect.height / 2)), ...files]);
}

// Shift+Tab through the driver: Shift held down over the Tab (sendKeys(SHIFT, TAB) presses and
// releases each key in turn, which is a plain Tab).
export const shiftTab = (app) => app.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
