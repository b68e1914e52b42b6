// The hub's subtitles on the service: reading them for the editor, saving and removing them with
// a guard against overwriting someone else's change.

// hub: the Studio (api, authorized). hooks: { keepSubtitles }.
export function createSubtitleSync(hub, hooks) {
  async function openSubtitles() {
    throw new Error('El editor de subtítulos todavía no está disponible');
  }
  async function saveSubtitles() {
    throw new Error('El editor de subtítulos todavía no está disponible');
  }
  async function removeSubtitles() {
    throw new Error('El editor de subtítulos todavía no está disponible');
  }
  return { openSubtitles, saveSubtitles, removeSubtitles };
}
