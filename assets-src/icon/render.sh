#!/bin/sh
# Renders the application icons of the host from app-icon.svg:
#   host/icons/32x32.png, 128x128.png, 128x128@2x.png (256 x 256) and icon.png (512 x 512).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../../host/icons"
mkdir -p "$out"
rsvg-convert -w 32 -h 32 -o "$out/32x32.png" "$here/app-icon.svg"
rsvg-convert -w 128 -h 128 -o "$out/128x128.png" "$here/app-icon.svg"
rsvg-convert -w 256 -h 256 -o "$out/128x128@2x.png" "$here/app-icon.svg"
rsvg-convert -w 512 -h 512 -o "$out/icon.png" "$here/app-icon.svg"
