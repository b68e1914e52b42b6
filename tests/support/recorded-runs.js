// Tests of the conversion on the real host: its section of a Studio, and a platform that
// records the programs started on it.
import { createConversion } from '../../src/core/conversion.js';
import { Studio } from '../../src/core/studio.js';

// The conversion section of a Studio on the given platform, with hooks that do nothing.
export function conversionOn(platform) {
  const studio = new Studio({ platform, base: platform.apiBase, previewMs: 600000 });
  return createConversion(studio, {
    save: async () => {},
    changed: () => {},
    report: () => {},
    abandonRemote: async () => {},
    coverArgs: () => null,
  });
}

// A platform that records each program's command line and may act before a run starts.
export function recording(platform, beforeRun = async () => {}) {
  const runs = [];
  return {
    runs,
    platform: {
      ...platform,
      async run(tool, args, options) {
        runs.push({ tool, args });
        await beforeRun(tool, args);
        return platform.run(tool, args, options);
      },
    },
  };
}
