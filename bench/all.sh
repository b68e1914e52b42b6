#!/usr/bin/env bash
# Runs every benchmark of this folder once and prints one table of their figures: conversion
# against bare ffmpeg, the encrypted road against openssl and curl, the speech engine through
# the host against bare whisper-cli, put_file against curl, and the window's launch, tiny call,
# bridge both ways and idle memory. Each benchmark's whole output is kept in bench/out/all/.
# Asserts nothing; not part of .ci/run. The benchmarks' own settings pass through (BENCH_ROUNDS,
# BENCH_SEC, BENCH_MIB, LAUNCHES, ...); MIRELO_APP and MIRELO_COMMAND_PIPE measure builds
# already made.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
out=bench/out/all
mkdir -p "$out"

run() {
  local name=$1
  shift
  local started=$SECONDS
  echo "== $name ($*)" >&2
  "$@" >"$out/$name.txt" 2>&1 || echo "(ended with status $?)" >>"$out/$name.txt"
  echo "   $((SECONDS - started)) s, bench/out/all/$name.txt" >&2
}

run convert bench/convert.sh
run encrypt bench/encrypt.sh
run transcribe bench/transcribe.sh "${TRANSCRIBE_ROUNDS:-5}" "${TRANSCRIBE_SEC:-30}"
run upload bench/upload.sh
run launch bench/launch.sh
run bridge bench/bridge.sh

# The first number after `pattern` on the first line of a benchmark's output that matches it.
figure() {
  local file=$out/$1.txt pattern=$2
  local line
  line=$(grep -m1 -E "$pattern" "$file" 2>/dev/null) || { echo '-'; return; }
  sed -E "s#.*($pattern)[^0-9]*([0-9]+(\.[0-9]+)?).*#\2#" <<<"$line"
}

row() { printf '%-44s %12s  %s\n' "$1" "$2" "$3"; }

echo
row 'figure' 'value' 'aim'
row 'conversion through the app / bare ffmpeg' "$(figure convert 'median ratio page/bare over [0-9]+ rounds:')x" '<= 1.03x'
row 'encrypted road, page MB/s' "$(figure encrypt 'page road  read_segment')" ''
row 'encrypted road / openssl | curl' "$(figure encrypt 'ratio page/tools')x" ''
row 'speech engine through the host / bare' "$(figure transcribe '  ratio')x" '<= 1.02x'
row 'put_file / curl -T' "$(figure upload 'put_file/curl ratio')x" ''
row 'launch: page first on screen, ms' "$(figure launch 'page first on screen: +median')" '<= 600'
row "launch: page's first script, ms" "$(figure launch "page's first script: +median")" '<= 1000'
row 'tiny call round trip, ms' "$(figure bridge 'round trip:')" '<= 1'
row 'bridge page -> host, MB/s' "$(figure bridge 'raw bytes page -> host, the bridge alone:')" ''
row 'bridge host -> page, MB/s' "$(figure bridge 'raw bytes host -> page:')" ''
row 'idle memory, PSS app + web processes, MB' "$(figure launch 'memory 10 s after launch \(PSS, app and its web processes\): median')" '<= 250'
