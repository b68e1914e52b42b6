#!/usr/bin/env bash
# One 6 MiB segment through the real bridge both ways (read_segment, put_bytes to the loopback
# service double), beside the 8 MiB raw transfers of bench/bridge.sh. Prints; asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/test/build.ninja ]; then
  cmake -S host -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRELO_TEST_BUILD=ON >/dev/null
fi
ninja -C build/test mirelo-studio >/dev/null
MIRELO_APP=${MIRELO_APP:-build/test/mirelo-studio} dbus-run-session -- \
  xvfb-run -a -s "-screen 0 1600x1200x24" node bench/segment.js 2>&1 | grep -v '^dbus-daemon\|SpiRegistry'
