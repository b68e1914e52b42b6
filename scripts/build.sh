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
cmake -S host -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRELO_TEST_BUILD=$test_build -DBUILD_TESTING=$testing >/dev/null
ninja -C "$dir"
