// The hub's subtitles on this computer: the engine's status, the model download, the job's
// choice, the pipeline step between conversion and upload, and a video's local copy.

// hub: the Studio. hooks: { save, changed, report }.
export function createSubtitleStep(hub, hooks) {
  async function speechStatus() {
    return { engine: false, model: false };
  }
  async function downloadModel() {
    throw new Error('La descarga del modelo todavía no está disponible');
  }
  async function setWantsSubtitles() {}
  async function ensureSubtitles() {}
  async function keepSubtitles() {}
  async function loadSubtitles() {
    return null;
  }
  return { speechStatus, downloadModel, setWantsSubtitles, ensureSubtitles, keepSubtitles, loadSubtitles };
}
