#!/usr/bin/env bash
# Runs every benchmark of this folder once and prints one table of their figures: conversion
# against bare ffmpeg, the encrypted road against openssl and curl, the speech engine through
# the host against bare whisper-cli, put_file against curl, the window's launch, tiny call,
# bridge both ways and idle memory, and (once bench/scale.sh is there) the uploads panel with
# many jobs. Every ratio in the table reads one way: the app's time over the anchor's, below 1
# the app is faster. Each benchmark's whole output is kept in bench/out/all/.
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
[ -x bench/scale.sh ] && run scale bench/scale.sh

# The first number after `pattern` on the first line of a benchmark's output that matches it,
# or "-".
figure() {
  local file=$out/$1.txt pattern=$2
  local line number
  line=$(grep -m1 -E -- "$pattern" "$file" 2>/dev/null) || { echo '-'; return; }
  number=$(sed -E "s#^.*($pattern)##" <<<"$line" | grep -m1 -oE '[0-9]+(\.[0-9]+)?' | head -1)
  echo "${number:--}"
}
# A ratio figure with its "x".
ratio() {
  local value
  value=$(figure "$1" "$2")
  [ "$value" = - ] && echo - || echo "${value}x"
}

row() { printf '%-46s %10s  %8s  %s\n' "$1" "$2" "$3" "$4"; }

echo
echo 'ratio: the app'"'"'s time / the anchor'"'"'s time, median of paired rounds (below 1: the app is faster);'
echo '       for memory, the app'"'"'s / the bare window'"'"'s. "-": the benchmark printed no such figure.'
row 'figure' 'value' 'ratio' 'aim'
row 'conversion through the app vs bare ffmpeg' '' "$(ratio convert 'median ratio page/bare over [0-9]+ rounds:')" 'ratio <= 1.03'
row 'encrypted road, two workers, MB/s' "$(figure encrypt 'page road  read_segment')" \
  "$(ratio encrypt 'ratio page/tools time:')" '>= 60, ratio <= 1.11 (openssl | curl)'
row 'speech engine through the host vs bare' '' "$(ratio transcribe '  ratio')" 'ratio <= 1.02'
row 'put_file, MiB/s' "$(figure upload 'put_file is faster\); put_file')" "$(ratio upload 'put_file/curl time ratio')" '(curl -T)'
row 'launch: page first on screen, ms' "$(figure launch 'page first on screen: +median')" \
  "$(ratio launch 'page first on screen: .*ratio app/bare median')" 'ratio <= 1.10 (bare window)'
row "launch: page's first script, ms" "$(figure launch "page's first script: +median")" \
  "$(ratio launch "page's first script: .*ratio app/bare median")" 'ratio <= 1.10 (bare window)'
row 'idle memory, PSS app + web processes, MB' "$(figure launch 'memory 10 s after launch \(PSS, app and its web processes\): +median')" \
  "$(ratio launch 'memory 10 s after launch \(PSS, app and its web processes\): .*ratio app/bare median')" '<= 250'
row 'tiny call round trip, ms' "$(figure bridge 'tiny command \(config\) round trip:')" \
  "$(ratio bridge 'tiny command / fixed reply:')" '<= 1, ratio <= 1.3 (fixed reply)'
row 'bridge page -> host, MB/s' "$(figure bridge 'raw bytes page -> host, the bridge alone:')" '' ''
row 'bridge host -> page, MB/s' "$(figure bridge 'raw bytes host -> page:')" '' ''
if [ -x bench/scale.sh ]; then
  row 'watched folder, 2000 files joined, s' "$(figure scale '2000 files: joined in')" \
    "$(ratio scale '2000 files: .*; ratio')" 'ratio <= 1.3 (bare ffprobe)'
  row 'watched folder: state saves per file joined' "$(figure scale '2000 files: .*; ratio [0-9.]+x;')" '' '<= 1'
  row 'state save at 1000 jobs, ms' "$(figure scale 'save at [0-9]+ jobs \(page, serialised \+ save_state\): median')" \
    "$(ratio scale 'median ratio page/bare over [0-9]+ rounds:')" '(bare write of the same bytes)'
  row "state: the page's share of a job, %" "$(figure scale 'share the page itself spent saving')" '' '< 5'
  row 'state: share of a job with a save in flight, %' "$(figure scale "share of the job's wall time with a save in flight:")" '' ''
  row 'panel, 1000 jobs: first cards, ms' "$(figure scale "panel's first cards after the page is up: +1000 jobs: median")" \
    "$(ratio scale "panel's first cards after the page is up: +1000 jobs: .*median of pairs")" '<= 500 (ratio: to 0 jobs)'
  row 'panel, 1000 jobs: open to first frame, ms' "$(figure scale 'panel open to its first frame: +1000 jobs: median')" \
    "$(ratio scale 'panel open to its first frame: +1000 jobs: .*median of pairs')" '(ratio: to 0 jobs)'
  row 'panel, 1000 jobs: PSS 10 s after launch, MB' "$(figure scale 'memory 10 s after launch \(PSS, app and web processes\): +1000 jobs: median')" \
    "$(ratio scale 'memory 10 s after launch \(PSS, app and web processes\): +1000 jobs: .*median of pairs')" '<= 250 (ratio: to 0 jobs)'
  row 'panel, 1000 jobs: warm scroll, frames > 25 ms' "$(figure scale 'warm scroll, +1000 jobs, [0-9]+ s: frames over 25 ms')" '' 'as 40 jobs (whole list)'
  row 'panel, 40 jobs: warm scroll, frames > 25 ms' "$(figure scale 'warm scroll, +40 jobs, [0-9]+ s: frames over 25 ms')" '' ''
fi
