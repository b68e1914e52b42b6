// Light effects: page toast, confetti burst and animation replay. Every one is
// skipped quietly when it cannot run.

import { createToaster } from '../core/transitions.js';
import { h } from '../ui/dom.js';

const PALETTE = ['#bff376', '#a8e456', '#8fc743', '#cdf98f'];

/** True when the system asks for reduced motion at the moment of the call. */
export function reducedMotion() {
  return typeof matchMedia === 'function'
    && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

/** Shows `text` in the page toast for 2600 ms; a new text replaces it. */
export const toast = createToaster({
  show(text) {
    const box = document.getElementById('toast');
    if (!box) return;
    box.textContent = text === null || text === undefined ? '' : String(text);
    box.classList.remove('show');
    void box.offsetWidth; // apply the hidden state so the new text slides in anew
    box.classList.add('show');
  },
  hide() {
    document.getElementById('toast')?.classList.remove('show');
  },
});

/** A burst of paper pieces from the centre of a positioned `target`. */
export function confetti(target, pieces = 28) {
  if (reducedMotion() || document.hidden) return;
  const box = h('div', { class: 'confetti', 'aria-hidden': 'true' });
  target.append(box);
  const runs = [];
  for (let i = 0; i < pieces; i += 1) {
    const piece = h('i');
    piece.style.background = PALETTE[i % PALETTE.length];
    box.append(piece);
    if (typeof piece.animate !== 'function') continue;
    const a = (2 * Math.PI * i) / pieces;
    const r = 60 + Math.random() * 90;
    const x = Math.cos(a) * r * 1.6;
    const y = Math.sin(a) * r - 30;
    const turn = 25 * i;
    try {
      const run = piece.animate([
        { transform: 'translate(0px, 0px) rotate(0deg)', opacity: 1 },
        { transform: `translate(${x}px, ${y}px) rotate(${180 + turn}deg)`, opacity: 1, offset: 0.6 },
        { transform: `translate(${1.1 * x}px, ${y + 70}px) rotate(${360 + turn}deg)`, opacity: 0 },
      ], {
        duration: 1100 + Math.random() * 500,
        easing: 'cubic-bezier(.2,.7,.3,1)',
        fill: 'forwards',
      });
      runs.push(run.finished);
    } catch {
      // An engine that cannot animate simply shows no burst.
    }
  }
  Promise.allSettled(runs).then(() => box.remove());
}

/** Runs the CSS animation bound to `className` again from its start. */
export function replay(el, className) {
  el.classList.remove(className);
  void el.offsetWidth; // a layout read makes the removal take effect
  el.classList.add(className);
}
