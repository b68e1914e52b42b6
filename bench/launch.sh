#!/usr/bin/env bash
# The window's launch against the bare engine (bench/bare-window.c), in paired rounds that
# alternate: window shown, first script, first paint, page on screen, memory and processor time
# 10 s after launch; for the app also stray frames and animation smoothness. LAUNCHES=n sets the
# number of rounds (6); MIRELO_APP and BARE_WINDOW measure executables already built;
# LAUNCH_PHASES=1 prints where the time goes, phase by phase (bench/launch-probe.c).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${BARE_WINDOW:-}" ]; then
  source scripts/env.sh
  if [ ! -f build/test/build.ninja ]; then
    cmake -S host -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRELO_TEST_BUILD=ON >/dev/null
  fi
  ninja -C build/test bare-window >/dev/null
fi
# LAUNCH_PHASES=1: the phase stamps' launcher and library (bench/launch-probe.c).
if [ "${LAUNCH_PHASES:-}" = 1 ] && [ -z "${LAUNCH_PROBE:-}" ]; then
  mkdir -p build/test
  cc -O2 -Wall -DPROBE_EXEC -o build/test/launch-probe bench/launch-probe.c
  cc -O2 -Wall -shared -fPIC -o build/test/launch-probe.so bench/launch-probe.c -ldl
fi
exec bench/in-window.sh bench/launch.js
