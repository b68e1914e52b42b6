#!/usr/bin/env bash
# Runs one benchmark script of this folder against the real window, under Xvfb and a private
# session bus. Prints figures; asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
# Given an executable (MIRELO_APP), measure that one; otherwise build the test build's.
if [ -z "${MIRELO_APP:-}" ]; then
  if [ ! -f build/test/build.ninja ]; then
    cmake -S host -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRELO_TEST_BUILD=ON >/dev/null
  fi
  ninja -C build/test mirelo-studio >/dev/null
fi
MIRELO_APP=${MIRELO_APP:-build/test/mirelo-studio} dbus-run-session -- \
  xvfb-run -a -s "-screen 0 1600x1200x24" node "$1" 2>&1 | grep -v '^dbus-daemon\|SpiRegistry'
