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
