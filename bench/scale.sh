#!/usr/bin/env bash
# A creator's whole archive, in one run, each figure beside its anchor:
#   - a watched folder of 300 and 2,000 small clips joining the queue, against bare ffprobe run
#     over the same files one after another, and the state saves per file joined;
#   - one save of the state at 1,000 jobs, against a bare write of the same bytes, and the share
#     of a job's wall time spent saving (the page's own work, and with a save in flight);
#   - the uploads panel with 0, 40, 100 and 1,000 jobs in the state: first cards and memory
#     (anchor: 0 jobs), scrolling once the splash has gone (anchor: 40 jobs, the longest list
#     built whole).
# Prints figures; asserts nothing; not part of .ci/run. BENCH_COUNTS, BENCH_JOBS, BENCH_ROUNDS,
# SCALE_ROUNDS and SCALE_JOBS pass through to the scripts; MIRELO_APP and MIRELO_COMMAND_PIPE
# measure builds already made.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
if [ -z "${MIRELO_COMMAND_PIPE:-}" ] || [ -z "${MIRELO_APP:-}" ]; then
  scripts/build.sh test >/dev/null
fi
export MIRELO_COMMAND_PIPE=${MIRELO_COMMAND_PIPE:-build/test/mirelo-command-pipe}

echo "== watched folder"
node bench/scale-folder.js
echo "== state document"
node bench/scale-state.js
echo "== uploads panel"
bench/in-window.sh bench/scale-panel.js
