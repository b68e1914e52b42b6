// What the hub's sections share about the hooks Studio hands them.

// The section's "save soon": a change a restart does not need at once is written within the
// hub's soonMs, or by the next write. Hooks without it (a section made alone) save at once.
// A failure is the next write's to meet: nothing waits for this one.
export function saveSoonOf(hooks) {
  return () => Promise.resolve((hooks.saveSoon ?? hooks.save)()).catch(() => {});
}

// Writes the document and tells the screens at once, then waits for the write: what a section
// does after a change the person made.
export async function saveAndTell(hooks) {
  const saved = hooks.save();
  hooks.changed();
  await saved;
}
