#!/usr/bin/env bash
# Starts the real program under an X server (run through xvfb-run) with image files on its
# command line, as a file manager's "Open with" does, and checks that the main window comes
# up after the splash with the first file in the preview. Keeps a PNG of the window in
# OUT_DIR. Usage: openwith.sh PROGRAM OUT_DIR
set -euo pipefail
program=$1
out=$2
mkdir -p "$out"
cd "$out"
rm -f open-with.png

convert -size 320x240 xc:'#ff00ff' -fill '#00a000' -draw 'rectangle 20,20 140,120' first.png
convert -size 200x300 gradient:'#2060c0'-'#f0f0f0' second.png

# An option without --output is a usage error, reported before any window is made.
status=0
"$program" --landscape first.png >stdout.txt 2>stderr.txt || status=$?
if [ "$status" -ne 2 ] || ! grep -q -- '--landscape needs --output' stderr.txt ||
    ! grep -q '^Usage: quireon-varu' stderr.txt; then
    echo "--landscape without --output: exit $status, $(head -c 300 stderr.txt)" >&2
    exit 1
fi

"$program" first.png second.png &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

main=$(timeout 30 xdotool search --sync --onlyvisible --name '^Quireon Varu - ' | head -1)
if xdotool search --onlyvisible --name '^Quireon Varu$' >/dev/null 2>&1; then
    echo "splash still visible with the main window" >&2
    exit 1
fi

# The files are added once the window shows: wait for the first one in the preview.
magenta=0
for _ in $(seq 20); do
    sleep 0.5
    import -window "$main" open-with.png
    magenta=$(convert open-with.png -fill black +opaque '#ff00ff' -fill white -opaque '#ff00ff' \
              -format '%[fx:round(mean*w*h)]' info:)
    [ "$magenta" -ge 2000 ] && break
done
echo "main window opened with two files: $magenta magenta pixels in the preview"
if [ "$magenta" -lt 2000 ]; then
    echo "the first file is not in the preview" >&2
    exit 1
fi

# File > Quit ends the program normally.
xdotool windowfocus --sync "$main"
xdotool key --clearmodifiers alt+f
sleep 0.3
xdotool key q
for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
done
trap - EXIT
wait "$pid"
