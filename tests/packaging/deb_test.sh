#!/usr/bin/env bash
# Builds the .deb, unpacks it into a scratch folder and runs the unpacked program: its version,
# and a batch export whose PDF an independent checker accepts.
set -euo pipefail
BUILD=$1
DATA=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

(cd "$BUILD" && cpack -G DEB -B "$WORK/out" >"$WORK/cpack.log" 2>&1) || { cat "$WORK/cpack.log"; exit 1; }
DEB=$(ls "$WORK"/out/*.deb)
dpkg-deb --info "$DEB" >"$WORK/info"
grep -q '^ Package: quireon-varu$' "$WORK/info"
# shlibdeps must have found the image libraries the program links.
for lib in libjpeg62-turbo libpng16-16 libgif7 libwebp7 libexif12 libheif1 libtiff6 libjxl0.7 \
           libopencv-core406 libopencv-imgproc406 \
           libqt6widgets6 libtesseract5 tesseract-ocr-eng tesseract-ocr-osd; do
  grep -E '^ Depends:' "$WORK/info" | grep -q "$lib" || { echo "missing dependency $lib"; cat "$WORK/info"; exit 1; }
done

dpkg-deb -x "$DEB" "$WORK/root"
for f in usr/bin/quireon-varu usr/share/applications/quireon-varu.desktop \
         usr/share/metainfo/io.github.quireon.varu.metainfo.xml \
         usr/share/icons/hicolor/48x48/apps/quireon-varu.png \
         usr/share/icons/hicolor/scalable/apps/quireon-varu.svg; do
  [ -e "$WORK/root/$f" ] || { echo "not in package: $f"; exit 1; }
done

PROGRAM="$WORK/root/usr/bin/quireon-varu"
"$PROGRAM" --version | grep -q '^Quireon Varu 1\.'
convert -size 64x48 gradient:red-blue "$WORK/in.png"
# A two-page TIFF: both pages become pages.
convert "$WORK/in.png" "$WORK/in.png" "$WORK/in.tif"
heif-enc -q 80 -o "$WORK/in.heic" "$WORK/in.png" >/dev/null
env -u DISPLAY "$PROGRAM" --quiet --output "$WORK/out.pdf" "$WORK/in.png" "$WORK/in.tif" "$WORK/in.heic"
qpdf --check "$WORK/out.pdf" >/dev/null
[ "$(qpdf --show-npages "$WORK/out.pdf")" = 4 ] || { echo "not every image became a page"; exit 1; }
echo "deb package OK: $(basename "$DEB")"
