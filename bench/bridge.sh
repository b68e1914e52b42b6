#!/usr/bin/env bash
# The bridge's figures in the real window: launch to the page's first script, a tiny command's
# round trip, raw bytes both ways through the bridge alone.
exec "$(dirname "$0")/in-window.sh" bench/bridge.js
