#!/usr/bin/env bash
# Installs Debian's wallpaper packages and builds the benchmark photo set in DIR
# (default build/photos): every wallpaper JPEG of 4 megapixels or more (baseline and
# progressive), plus a 4000 x 3000 photo as JPEG, PNG and WebP for the single-image benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
DIR=${1:-build/photos}
PKGS=(lomiri-wallpapers-20.04 lomiri-wallpapers-16.04 mate-backgrounds plasma-workspace-wallpapers
      imagemagick webp)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
[ -f "$DIR/.complete" ] && exit 0
mkdir -p "$DIR/set"
n=0
# Several packages ship one picture under many names (links per screen size): count each once.
for f in $(dpkg -L "${PKGS[@]:0:4}" | grep -iE '\.jpe?g$' | xargs -r readlink -f | sort -u); do
  size=$(identify -format '%w %h' "$f" 2>/dev/null) || continue
  read -r w h <<<"$size"
  if [ $((w * h)) -ge 4000000 ]; then
    n=$((n + 1))
    ln -sf "$f" "$DIR/set/$(printf '%02d' $n)_$(basename "$f")"
  fi
done
src=$(dpkg -L "${PKGS[@]:0:4}" | grep -E 'Painting-Colors.*\.jpg$' | head -1)
convert "$src" -resize 4000x3000^ -gravity center -extent 4000x3000 -quality 92 "$DIR/photo_4000x3000.jpg"
convert "$DIR/photo_4000x3000.jpg" "$DIR/photo_4000x3000.png"
cwebp -quiet -q 90 "$DIR/photo_4000x3000.png" -o "$DIR/photo_4000x3000.webp"
touch "$DIR/.complete"
echo "$n photos in $DIR/set" >&2
