#!/usr/bin/env bash
# The three renditions of a generated 1080p clip through the page's functions over the real
# host's run_tool (the test build's command pipe, no window) against bare ffmpeg with the same
# command lines, in paired rounds; prints each round and the median ratio. Asserts nothing.
# BENCH_SEC sets the clip length (default 20), BENCH_ROUNDS the paired rounds (default 5);
# MIRELO_COMMAND_PIPE measures a pipe already built.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
if [ -z "${MIRELO_COMMAND_PIPE:-}" ]; then
  if [ ! -f build/test/build.ninja ]; then
    cmake -S host -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRELO_TEST_BUILD=ON >/dev/null
  fi
  ninja -C build/test mirelo-command-pipe >/dev/null
fi
exec node bench/convert.js
