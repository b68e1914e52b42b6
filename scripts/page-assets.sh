#!/bin/sh
# Makes the page's generated files from the npm packages (they are not committed):
#   src/assets/fonts/Outfit.ttf              the variable Outfit font (weights 400-800)
#   src/assets/fonts/OFL.txt                 its licence, SIL Open Font License 1.1
#   src/vendor/entities/                     the npm package entities' HTML character-reference
#                                            decoder, as the ES modules it ships
#   src/vendor/entities/LICENSE              its licence, BSD 2-Clause
#   src/assets/licenses/whisper.cpp.txt      the licence of the speech engine's sources, MIT
# Idempotent: files already up to date are left untouched.
#   --if-missing  does nothing when every one of them is there (the build's check)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
pkg="$root/node_modules/@fontsource-variable/outfit"
woff2="$pkg/files/outfit-latin-wght-normal.woff2"
out="$root/src/assets/fonts"
entities="$root/node_modules/entities"
whisper_license="$root/node_modules/nodejs-whisper/cpp/whisper.cpp/LICENSE"
licenses="$root/src/assets/licenses"
vendor="$root/src/vendor/entities"
# The decoder and only what it imports; the source maps stay behind.
modules="decode.js decode-codepoint.js generated/decode-data-html.js generated/decode-data-xml.js
  internal/bin-trie-flags.js internal/decode-shared.js"

if [ "${1-}" = --if-missing ]; then
  complete=yes
  for made in "$out/Outfit.ttf" "$out/OFL.txt" "$vendor/LICENSE" "$licenses/whisper.cpp.txt"; do
    [ -s "$made" ] || complete=no
  done
  for module in $modules; do
    [ -s "$vendor/$module" ] || complete=no
  done
  [ $complete = yes ] && exit 0
  echo "page-assets: the page's generated files are missing; making them"
fi

for needed in "$woff2" "$pkg/LICENSE" "$entities/dist/esm/decode.js" "$entities/LICENSE" "$whisper_license"; do
  if [ ! -f "$needed" ]; then
    echo "page-assets: $needed is missing; run npm install first" >&2
    exit 1
  fi
done
if ! command -v woff2_decompress >/dev/null 2>&1; then
  echo "page-assets: woff2_decompress is missing (Debian package woff2)" >&2
  exit 1
fi

mkdir -p "$out"
# Work outside src/: every file under it is embedded in the executable.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cp "$woff2" "$tmp/Outfit.woff2"
woff2_decompress "$tmp/Outfit.woff2" >/dev/null
if [ ! -s "$tmp/Outfit.ttf" ]; then
  echo "page-assets: woff2_decompress produced no font" >&2
  exit 1
fi

# Replace a file only when its content changed, through a rename in place.
install_if_changed() {
  if ! cmp -s "$1" "$2"; then
    cp "$1" "$2.new"
    mv -f "$2.new" "$2"
    echo "page-assets: wrote ${2#"$root"/}"
  fi
}
install_if_changed "$tmp/Outfit.ttf" "$out/Outfit.ttf"
install_if_changed "$pkg/LICENSE" "$out/OFL.txt"

for module in $modules; do
  mkdir -p "$(dirname "$vendor/$module")"
  sed '/^\/\/# sourceMappingURL=/d' "$entities/dist/esm/$module" >"$tmp/module.js"
  install_if_changed "$tmp/module.js" "$vendor/$module"
done
install_if_changed "$entities/LICENSE" "$vendor/LICENSE"
mkdir -p "$licenses"
install_if_changed "$whisper_license" "$licenses/whisper.cpp.txt"
