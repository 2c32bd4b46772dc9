#!/usr/bin/env bash
# Builds the loader's seed corpus from the test corpus: each file with the extension byte
# that the fuzz target maps back to the file's own extension.
set -euo pipefail
cd "$(dirname "$0")/.."
exts=("" .jpg .png .gif .bmp .ico .cur .pcx .pdn .lzp .ora .oxo .psd .tga .tif .xwd .xpm .pbm
      .pgm .ppm .svg .webp .txt .JPEG)
out=fuzz/corpus/loader
mkdir -p "$out"
for f in tests/data/imaging/*; do
  case "$f" in *.rgba|*.txt|*.py) continue ;; esac
  ext=".${f##*.}"
  for i in "${!exts[@]}"; do
    if [ "${exts[$i]}" = "$ext" ]; then
      { printf "\\x$(printf %02x "$i")"; cat "$f"; } >"$out/$(basename "$f")"
    fi
  done
done
