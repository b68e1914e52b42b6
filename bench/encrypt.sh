#!/usr/bin/env bash
# The encrypted road (read_segment, AES-CBC in the page, put_bytes to the loopback service
# double) against `openssl enc -aes-128-cbc | curl -T -` on the same files, in one run; prints
# the rates with two workers and with one, each segment's phases and the ratios. BENCH_MIB sets the
# segment size (default 6), BENCH_SEGMENTS the segments per round (default 8), BENCH_ROUNDS the
# rounds (default 3), BENCH_WIDTHS the worker counts to measure (default 2,1).
exec "$(dirname "$0")/in-window.sh" bench/encrypt.js
