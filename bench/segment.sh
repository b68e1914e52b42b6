#!/usr/bin/env bash
# One 6 MiB segment through the real bridge both ways (read_segment, put_bytes to the loopback
# service double), beside the 8 MiB raw transfers of bench/bridge.sh.
exec "$(dirname "$0")/in-window.sh" bench/segment.js
