#!/usr/bin/env bash
# Serves the page over loopback and prints the address of the component gallery, to open in a
# plain browser. Run ./scripts/setup.sh once first (it makes the page's font files and copies its
# third-party modules).
# Usage: scripts/gallery.sh [port]   (default 8123)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
exec node scripts/gallery.js "$@"
