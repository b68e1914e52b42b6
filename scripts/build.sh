#!/usr/bin/env bash
# Builds the host. "release" (default) is what people run; "test" reads overrides from the
# environment so tests can point it at the local service double.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
case "$kind" in
  release) dir=build/release; test_build=OFF; testing=OFF ;;
  test) dir=build/test; test_build=ON; testing=ON ;;
  *) echo "usage: $0 [release|test]" >&2; exit 2 ;;
esac
# The page's generated files (the font, the HTML decoder's modules, the licence texts) are not
# committed: make them from node_modules when they are missing. Without them the page would be
# packed incomplete and the app would never get past its splash.
if ! scripts/page-assets.sh --if-missing; then
  echo "build: the page's generated files are missing and could not be made: run scripts/setup.sh first" >&2
  exit 1
fi
echo "build: configuring $dir"
cmake -S host -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRELO_TEST_BUILD=$test_build -DBUILD_TESTING=$testing >/dev/null
# The speech engine's own output goes to log files (host/cmake/whisper.cmake); say where, and
# that the first build takes a while, since ninja then shows one step for minutes.
if [ ! -x "$dir/whisper-cli" ]; then
  echo "build: compiling the host and the speech engine, several minutes the first time (engine log: $dir/whisper-*/log/)"
else
  echo "build: compiling (engine log: $dir/whisper-*/log/)"
fi
ninja -C "$dir"
echo "build: $dir/mirelo-studio is ready"
