#!/bin/sh
# Renders the brand PNGs of the page from these SVG sources:
#   isotipo-*.svg -> src/assets/brand/isotipo-*.png (512 x 476)
#   logo-*.svg    -> src/assets/brand/logo-*.png    (720 x 164)
# The wordmark's text is set in Outfit, made by scripts/page-assets.sh; a
# private fontconfig setup makes sure no other face stands in for it.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out="$root/src/assets/brand"
fonts="$root/src/assets/fonts"

"$root/scripts/page-assets.sh"
command -v rsvg-convert >/dev/null 2>&1 || {
  echo "render: rsvg-convert is missing (Debian package librsvg2-bin)" >&2
  exit 1
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>$fonts</dir>
  <cachedir>$tmp/cache</cachedir>
</fontconfig>
CONF
export FONTCONFIG_FILE="$tmp/fonts.conf"

mkdir -p "$out"
for svg in "$here"/*.svg; do
  name=$(basename "$svg" .svg)
  rsvg-convert --format=png --background-color=none -o "$tmp/$name.png" "$svg"
  if ! cmp -s "$tmp/$name.png" "$out/$name.png"; then
    mv -f "$tmp/$name.png" "$out/$name.png"
    echo "render: wrote src/assets/brand/$name.png"
  fi
done
