#!/bin/sh
# Makes the page's font files from the npm package (they are not committed):
#   src/assets/fonts/Outfit.ttf  the variable Outfit font (weights 400-800)
#   src/assets/fonts/OFL.txt     its licence, SIL Open Font License 1.1
# Idempotent: files already up to date are left untouched.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
pkg="$root/node_modules/@fontsource-variable/outfit"
woff2="$pkg/files/outfit-latin-wght-normal.woff2"
out="$root/src/assets/fonts"

if [ ! -f "$woff2" ] || [ ! -f "$pkg/LICENSE" ]; then
  echo "page-assets: $pkg is missing; run npm install first" >&2
  exit 1
fi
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
