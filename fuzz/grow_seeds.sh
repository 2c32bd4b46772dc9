#!/usr/bin/env bash
# Adds to the loader's seed corpus small files of each readable format as common tools write
# them (ImageMagick, netpbm, libwebp's tools), in the variants those tools offer: the fuzzer
# starts from the structures real files have rather than from the test fixtures alone. Each
# file is prefixed with the extension byte that the fuzz target maps back to its extension
# (see make_seeds.sh). Run by hand; the files are kept in the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
exts=("" .jpg .png .gif .bmp .ico .cur .pcx .pdn .lzp .ora .oxo .psd .tga .tif .xwd .xpm .pbm
      .pgm .ppm .svg .webp .txt .JPEG)
out=fuzz/corpus/loader
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

add() { # add FILE NAME: stores FILE as NAME with its extension byte
  local ext=".${2##*.}"
  for i in "${!exts[@]}"; do
    if [ "${exts[$i]}" = "$ext" ]; then
      { printf "\\x$(printf %02x "$i")"; cat "$1"; } >"$out/$2"
    fi
  done
}

im() { # im NAME CONVERT-ARGS...: converts the source image with the arguments into NAME
  local name=$1
  shift
  convert "$tmp/src.png" "$@" "$tmp/$name"
  add "$tmp/$name" "$name"
}

convert -size 13x9 gradient:red-blue -fill '#20e040' -draw 'rectangle 3,2 8,6' \
        -fill '#ffff00' -draw 'point 1,1' "$tmp/src.png"
convert "$tmp/src.png" -alpha set -channel A -fx 'i/w' +channel "$tmp/alpha.png"

im real-420.jpg -sampling-factor 2x2 -quality 80
im real-444.jpg -sampling-factor 1x1 -quality 95
im real-progressive.jpg -interlace Plane
im real-restart.jpg -define jpeg:restart-interval=1
im real-gray.jpg -colorspace Gray
im real-cmyk.jpg -colorspace CMYK
im real-interlaced-16.png -depth 16 -interlace PNG
im real-palette.png -colors 5 -define png:color-type=3
im real-gray-alpha.png -colorspace Gray -alpha set -channel A -fx 'j/h' +channel
im real-interlaced.gif -interlace GIF
convert "$tmp/src.png" "$tmp/alpha.png" -loop 0 -delay 10 "$tmp/real-animated.gif"
add "$tmp/real-animated.gif" real-animated.gif
convert "$tmp/src.png" -type Palette "BMP2:$tmp/real-bmp2.bmp"
add "$tmp/real-bmp2.bmp" real-bmp2.bmp
convert "$tmp/src.png" -colors 16 -compress RLE "BMP3:$tmp/real-rle.bmp"
add "$tmp/real-rle.bmp" real-rle.bmp
convert "$tmp/alpha.png" \( -clone 0 -resize '16x16!' \) \( -clone 0 -resize '8x8!' \) -delete 0 \
        "$tmp/real-sizes.ico"
add "$tmp/real-sizes.ico" real-sizes.ico
im real-palette.pcx -colors 7
im real-rle.psd -compress RLE
im real-gray.psd -colorspace Gray -compress None
convert "$tmp/alpha.png" -compress None "$tmp/real-alpha.psd" && add "$tmp/real-alpha.psd" real-alpha.psd
im real-rle.tga -compress RLE
im real-colormap.tga -colors 6 -type Palette
im real.xwd
im real.xpm -colors 4
im real-plain.ppm -compress None
im real-plain.pgm -colorspace Gray -compress None
im real-raw.pbm -monochrome
cwebp -quiet -q 60 -alpha_q 50 "$tmp/alpha.png" -o "$tmp/real-alpha.webp"
add "$tmp/real-alpha.webp" real-alpha.webp
img2webp -loop 0 "$tmp/src.png" -lossy "$tmp/alpha.png" -o "$tmp/real-animated.webp" 2>/dev/null
add "$tmp/real-animated.webp" real-animated.webp
