#!/usr/bin/env bash
# The encrypted road (read_segment, AES-CBC in the page, put_bytes) against `openssl enc
# -aes-128-cbc` feeding one kept-alive curl per worker, both to the discarding loopback HTTPS
# sink (bench/upload-sink.js), in one run, paired and alternating; prints the rates with two
# workers and with one, the median ratio page time / tools time (below 1: the page is faster),
# each segment's phases, and each leg (host -> page, Web Crypto, page -> host, TLS) timed alone.
# BENCH_MIB sets the segment size (default 6), BENCH_SEGMENTS the segments per round (default 8),
# BENCH_ROUNDS the counted rounds (default 7), BENCH_WIDTHS the worker counts (default 2,1).
exec "$(dirname "$0")/in-window.sh" bench/encrypt.js
