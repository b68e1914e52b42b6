// The hub's upload step for one job: creates or resumes the service video, sends the job's
// files (core/upload.js) and finalizes, keeping the job record in step.

// hub: the Studio. hooks: { save, changed, report, abandonRemote, stopOriginal, image }.
export function createUploadStep(hub, hooks) {
  async function upload(job, outDir, signal) {
    throw new Error('La subida todavía no está disponible');
  }
  return { upload };
}
