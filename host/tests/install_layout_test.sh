#!/bin/sh
# Installs the build into throw-away prefixes, as a packager (DESTDIR) and as a person
# (--prefix) would, and checks what a desktop launches: the entry's Exec names an executable,
# ffmpeg, ffprobe and whisper-cli sit beside the real executable (where it looks for them), the
# licences of what ships inside it come with it (the texts its About dialog shows, from the page
# folder given second), and the installed app, started through that line, comes up and answers on
# its session bus.
set -eu
build=$1
page=$2
tmp=$(mktemp -d)
app=
cleanup() {
  [ -n "$app" ] && kill -9 "$app" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "install layout: $*" >&2
  exit 1
}

# A packager's staging folder: the entry names the final path, never the staging one.
DESTDIR="$tmp/stage" cmake --install "$build" --prefix /opt/mirelo >/dev/null
staged="$tmp/stage/opt/mirelo"
grep -qx 'Exec=/opt/mirelo/bin/mirelo-studio' "$staged/share/applications/tv.mirelo.studio.desktop" ||
  fail "the staged entry does not name /opt/mirelo/bin/mirelo-studio"
[ -x "$staged/bin/mirelo-studio" ] || fail "no executable at the staged bin/mirelo-studio"

# A person's own prefix, with a blank in its name.
prefix="$tmp/my apps"
cmake --install "$build" --prefix "$prefix" >/dev/null
entry="$prefix/share/applications/tv.mirelo.studio.desktop"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "the desktop entry is not valid"
fi
exec_line=$(sed -n 's/^Exec=//p' "$entry")
# The one argument of the line, its quotes taken off.
program=$(printf '%s' "$exec_line" | sed 's/^"\(.*\)"$/\1/')
[ "$program" = "$prefix/bin/mirelo-studio" ] || fail "Exec=$exec_line"
[ -x "$program" ] || fail "Exec names no executable: $program"
real=$(readlink -f "$program")
[ "$real" = "$prefix/libexec/mirelo-studio/mirelo-studio" ] || fail "Exec leads to $real"
for tool in ffmpeg ffprobe; do
  "$(dirname "$real")/$tool" -version >/dev/null 2>&1 || fail "$tool does not run beside the executable"
done
# The speech engine, built from the pinned whisper.cpp sources, when this build made it.
if [ -e "$build/whisper-cli" ]; then
  "$(dirname "$real")/whisper-cli" -h >/dev/null 2>&1 || fail "whisper-cli does not run beside the executable"
fi

# The licences that ask to travel with every copy of the app: the page's own texts, byte for byte.
licenses="$prefix/share/doc/mirelo-studio/licenses"
for pair in outfit.txt:assets/fonts/OFL.txt entities.txt:vendor/entities/LICENSE whisper.cpp.txt:assets/licenses/whisper.cpp.txt; do
  installed="$licenses/${pair%%:*}"
  [ -s "$installed" ] || fail "no licence text at $installed"
  cmp -s "$installed" "$page/${pair#*:}" || fail "$installed is not the page's ${pair#*:}"
done
[ "$(ls "$licenses" | wc -l)" -eq 3 ] || fail "the licence folder holds $(ls "$licenses")"

# Launched as the desktop launches it, on a bus and a display of its own.
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/data" XDG_CONFIG_HOME="$tmp/home/config" XDG_CACHE_HOME="$tmp/home/cache"
mkdir -p "$HOME"
unset MIRELO_TEST_NON_UNIQUE
export program real
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
  bus() { gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "org.freedesktop.DBus.$1" tv.mirelo.studio 2>/dev/null; }
  "$program" >"$HOME/app.log" 2>&1 &
  app=$!
  tries=0
  until bus NameHasOwner | grep -q true; do
    tries=$((tries + 1))
    if [ $tries -gt 300 ] || ! kill -0 $app 2>/dev/null; then
      echo "the installed app never took its bus name" >&2; cat "$HOME/app.log" >&2; kill -9 $app 2>/dev/null; exit 1
    fi
    sleep 0.1
  done
  owner=$(bus GetConnectionUnixProcessID | tr -dc "0-9 " | awk "{print \$NF}")
  status=0
  [ "$(readlink -f /proc/$owner/exe)" = "$real" ] || { echo "the bus name belongs to $(readlink -f /proc/$owner/exe)" >&2; status=1; }
  # A second launch hands over to this one through the same call; it must be answered.
  reply=$(timeout 20 gdbus call --session --dest tv.mirelo.studio --object-path /tv/mirelo/studio \
    --method org.freedesktop.Application.Activate "{}") || { echo "the app did not answer Activate" >&2; status=1; }
  [ "$reply" = "()" ] || status=1
  kill -TERM $app
  for _ in $(seq 100); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
  if kill -0 $app 2>/dev/null; then echo "the app did not end on SIGTERM" >&2; kill -9 $app; status=1; fi
  exit $status
' || fail "the installed app did not start and answer"
echo "install layout: ok"
