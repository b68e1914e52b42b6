#!/usr/bin/env bash
# Set up, build, and run every test: host (ctest), page (node --test) and the real window
# (end to end, under Xvfb). Each suite prints its runner's own closing lines.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
source scripts/env.sh
scripts/build.sh test
jobs=$(nproc)

status=0
echo "== host tests"
# A private session bus: the keychain tests start their own Secret Service on it.
dbus-run-session -- ctest --test-dir build/test --output-on-failure -j "$jobs" || status=1

echo "== page tests"
# The tests on the real host use the command pipe of this build; named, it must be there.
MIRELO_COMMAND_PIPE=build/test/mirelo-command-pipe npm test --silent || status=1

if [ -d tests/e2e ] && ls tests/e2e/*.test.js >/dev/null 2>&1; then
  echo "== window tests"
  # One window at a time; a file that hangs is ended after ten minutes, like the page tests.
  MIRELO_APP=build/test/mirelo-studio dbus-run-session -- \
    xvfb-run -a -s "-screen 0 1600x1200x24" \
    node --test --test-concurrency=1 --test-timeout=600000 tests/e2e/ || status=1
fi
exit $status
