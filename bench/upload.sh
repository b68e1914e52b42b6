#!/usr/bin/env bash
# put_file against curl -T: the same file to the same loopback HTTPS receiver
# (bench/upload-sink.js, which throws bodies away), in pairs round by round, which side goes
# first alternating, each counted upload after a tiny one on the same connection; prints each
# round, the median ratio put_file time / curl time (below 1: put_file is faster) and, beside it,
# curl against the service double. Asserts nothing about speed.
# BENCH_MIB sets the file size (default 256), BENCH_ROUNDS the paired rounds (default 7).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
# MIRELO_BENCH_BUILD names another test build folder to build it in (default build/test).
build=${MIRELO_BENCH_BUILD:-build/test}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S host -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRELO_TEST_BUILD=ON -DBUILD_TESTING=ON >/dev/null
fi
ninja -C "$build" tests/uploads_bench_test >/dev/null
"$build/tests/uploads_bench_test" --gtest_also_run_disabled_tests \
  --gtest_filter='UploadBench.DISABLED_PutFileAgainstCurl' | grep -E '^(round|median)|FAILED|Failure' || true
