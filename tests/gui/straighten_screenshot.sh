#!/usr/bin/env bash
# Pictures of Image > Straighten for the README: the real program under an X server (run
# through xvfb-run) opens PHOTO, shows the corners it finds as handles, and straightens the
# page with Enter. Usage: straighten_screenshot.sh PROGRAM PHOTO OUT_DIR
set -euo pipefail
program=$1
photo=$(readlink -f "$2")
out=$3
mkdir -p "$out"
cd "$out"
rm -rf config straighten-handles.png straighten-result.png
export XDG_CONFIG_HOME=$PWD/config

"$program" "$photo" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
main=$(find_window '^Quireon Varu - ' 30)
xdotool windowsize --sync "$main" 1100 820
sleep 3 # the photo is added and shown

xdotool windowfocus --sync "$main"
xdotool key --clearmodifiers alt+i
sleep 0.5
xdotool key s
sleep 2
import -window "$main" straighten-handles.png
xdotool key Return
sleep 3
import -window "$main" straighten-result.png
echo "pictures in $out: $(identify -format '%f %wx%h\n' straighten-*.png | tr '\n' ' ')"
