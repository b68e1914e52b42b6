#!/usr/bin/env bash
# The window's launch against the bare engine (bench/bare-window.c), in paired rounds that
# alternate: window shown, first script, first paint, page on screen, memory and processor time
# 10 s after launch; for the app also stray frames and animation smoothness. LAUNCHES=n sets the
# number of rounds (6); MIRELO_APP and BARE_WINDOW measure executables already built.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${BARE_WINDOW:-}" ]; then
  source scripts/env.sh
  if [ ! -f build/test/build.ninja ]; then
    cmake -S host -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRELO_TEST_BUILD=ON >/dev/null
  fi
  ninja -C build/test bare-window >/dev/null
fi
exec bench/in-window.sh bench/launch.js
