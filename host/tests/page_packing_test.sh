#!/bin/sh
# The packing of the page refuses a page whose modules are missing (the app would stop on its
# splash), naming what makes them, and writes nothing; the same page complete is packed.
set -eu
embed=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "page packing: $*" >&2
  exit 1
}

mkdir -p "$tmp/page"
printf '<!doctype html>\n<script type="module" src="boot.js"></script>\n' >"$tmp/page/index.html"
printf "await import('./main.js');\n" >"$tmp/page/boot.js"
printf "import { decodeHTML } from './vendor/entities/decode.js';\ndecodeHTML('');\n" >"$tmp/page/main.js"

if "$embed" --root "$tmp/page" --out "$tmp/table.cpp" 2>"$tmp/errors"; then
  fail "a page without its decoder was packed"
fi
grep -q '/main.js: imports "./vendor/entities/decode.js"' "$tmp/errors" || fail "the refusal names no missing module: $(cat "$tmp/errors")"
grep -q 'scripts/setup.sh' "$tmp/errors" || fail "the refusal does not name scripts/setup.sh: $(cat "$tmp/errors")"
[ ! -e "$tmp/table.cpp" ] || fail "a table was written for an incomplete page"

mkdir -p "$tmp/page/vendor/entities"
printf 'export const decodeHTML = (text) => text;\n' >"$tmp/page/vendor/entities/decode.js"
"$embed" --root "$tmp/page" --out "$tmp/table.cpp" || fail "the complete page was not packed"
grep -q '"/vendor/entities/decode.js"' "$tmp/table.cpp" || fail "the packed table lacks the decoder"
echo "page packing: ok"
