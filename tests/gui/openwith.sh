#!/usr/bin/env bash
# Starts the real program under an X server (run through xvfb-run) with image files on its
# command line, as a file manager's "Open with" does, and checks that the main window comes
# up after the splash with the first file in the preview. Keeps a PNG of the window in
# OUT_DIR. Usage: openwith.sh PROGRAM OUT_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/x11_helpers.sh"
program=$1
out=$2
mkdir -p "$out"
cd "$out"
rm -f open-with.png

make_test_pictures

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

main=$(find_window '^Quireon Varu - ' 30)
if xdotool search --onlyvisible --name '^Quireon Varu$' >/dev/null 2>&1; then
    echo "splash still visible with the main window" >&2
    exit 1
fi

# The files are added once the window shows: wait for the first one in the preview.
status=0
magenta=$(wait_for_magenta open-with.png 20) || status=$?
echo "main window opened with two files: $magenta magenta pixels in the preview"
if [ "$status" -ne 0 ]; then
    echo "the first file is not in the preview" >&2
    exit 1
fi

# File > Quit asks whether to save first; Discard ends the program normally.
quit_by_menu
