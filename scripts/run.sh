#!/usr/bin/env bash
# Set up, build and launch Mirelo Studio.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
source scripts/env.sh
scripts/build.sh release
exec build/release/mirelo-studio "$@"
