import { h } from './dom.js';
import { button } from './button.js';
import { icon } from './icons.js';

/** A drop zone for video files with a pick button. */
export function fileDrop({
  title = 'Arrastra tus videos aquí', hint = 'MP4, MOV, MKV y otros', compact, disabled, error, over,
  loading, onFiles,
} = {}) {
  const input = h('input', {
    type: 'file', class: 'ds-drop-input', multiple: true, accept: 'video/*', hidden: true, tabindex: '-1',
    onChange: () => onFiles?.(Array.from(input.files ?? [])),
  });
  const pick = button({
    label: 'Elegir videos',
    variant: compact ? 'secondary' : 'primary',
    disabled,
    loading,
    onClick: () => input.click(),
  });
  const classes = ['ds-drop'];
  if (compact) classes.push('is-compact');
  if (over) classes.push('is-over');
  if (error) classes.push('is-error');
  const el = h('div', { class: classes.join(' '), 'aria-disabled': disabled ? 'true' : null },
    icon({ name: 'upload', size: compact ? 20 : 32 }),
    h('div', { class: 'ds-drop-text' },
      h('strong', {}, title),
      error ? h('p', { class: 'ds-field-error' }, error) : h('p', { class: 'ds-field-help' }, hint)),
    pick,
    input);
  // The default is always cancelled so a file dropped here never replaces the page.
  el.addEventListener('dragover', (event) => {
    event.preventDefault();
    if (!disabled) el.classList.add('is-over');
  });
  el.addEventListener('dragleave', () => el.classList.remove('is-over'));
  el.addEventListener('drop', (event) => {
    event.preventDefault();
    el.classList.remove('is-over');
    if (!disabled) onFiles?.(Array.from(event.dataTransfer?.files ?? []));
  });
  return el;
}
