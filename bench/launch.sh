#!/usr/bin/env bash
# The window's launch figures: first script, first paint, first frame on screen, idle memory
# and animation smoothness. LAUNCHES=n sets the number of launches (5).
exec "$(dirname "$0")/in-window.sh" bench/launch.js
