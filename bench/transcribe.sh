#!/usr/bin/env bash
# Transcription through the host's transcribe command against bare whisper-cli with the same
# arguments (bench/transcribe.js), on the test build's command pipe and the engine beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
export MIRELO_COMMAND_PIPE=${MIRELO_COMMAND_PIPE:-build/test/mirelo-command-pipe}
exec node bench/transcribe.js "$@"
