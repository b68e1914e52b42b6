import { h } from './dom.js';
import { icon, spinner } from './icons.js';
import { iconButton } from './icon-button.js';

/** Clock text that truncates to whole seconds: m:ss, or h:mm:ss from one hour on. */
export function clock(sec) {
  const s = Math.max(0, Math.trunc(Number(sec) || 0));
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const seconds = String(s % 60).padStart(2, '0');
  return hours > 0
    ? `${hours}:${String(minutes).padStart(2, '0')}:${seconds}`
    : `${minutes}:${seconds}`;
}

/**
 * The frame of a preview: screen, play button, position slider and time. It plays nothing.
 * A `live` signal has neither length nor position: its bar holds the play button only.
 */
export function player({
  duration = 0, position = 0, playing, label = 'Vista previa', error, loading, badge, live = false,
} = {}) {
  const time = h('span', { class: 'ds-player-time' });
  const slider = h('input', {
    type: 'range',
    class: 'ds-range',
    min: '0',
    max: String(duration),
    step: '1',
    'aria-label': 'Posición',
    disabled: Boolean(error || loading || !duration),
  });
  slider.value = String(position);
  const paint = () => {
    const at = Number(slider.value);
    time.textContent = `${clock(at)} / ${clock(duration)}`;
    slider.setAttribute('aria-valuetext', clock(at));
  };
  slider.addEventListener('input', paint);
  // Before the slider's first move, the time shows the given position as is.
  time.textContent = `${clock(position)} / ${clock(duration)}`;
  slider.setAttribute('aria-valuetext', clock(position));

  let screen;
  if (error) screen = h('p', { class: 'ds-player-error', role: 'alert' }, icon({ name: 'alert' }), h('span', {}, error));
  else if (loading) screen = h('span', { class: 'ds-player-wait', role: 'status', 'aria-label': 'Cargando video' }, spinner({ className: 'ds-spinner-lg' }));
  else screen = icon({ name: 'film', size: 48 });

  return h('figure', { class: 'ds-player', 'aria-label': label },
    h('div', { class: 'ds-player-screen' },
      screen,
      badge ? h('div', { class: 'ds-player-badge' }, badge) : null),
    h('div', { class: 'ds-player-bar' },
      iconButton({
        iconName: playing ? 'pause' : 'play',
        label: playing ? 'Pausar' : 'Reproducir',
        disabled: Boolean(error || loading),
      }),
      live ? null : slider,
      live ? null : time));
}
