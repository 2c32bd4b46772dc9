#!/usr/bin/env bash
# Starts the real program under an X server (run through xvfb-run), adds two images through
# the Add command's open dialog as a user would by keyboard, and keeps PNG pictures of the
# splash and the main window in OUT_DIR. Usage: screenshot.sh PROGRAM OUT_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/x11_helpers.sh"
[ -n "${QV_SCREENSHOT_TRACE:-}" ] && set -x
program=$1
out=$2
mkdir -p "$out"
cd "$out"
rm -f splash.png main-window.png about.png save-question.png
# The program's settings stay in here, fresh for each run: the open dialog starts in this
# folder, as if it had been used here before.
rm -rf config
export XDG_CONFIG_HOME=$PWD/config
mkdir -p config/quireon-varu
printf '[dialogs]\naddFolder=%s\n' "$PWD" >config/quireon-varu/quireon-varu.conf

make_test_pictures

"$program" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

splash=$(find_window '^Quireon Varu$' 30)
import -window root splash.png
main=$(find_window '^Quireon Varu - ' 30)
# The main window comes up only after the splash is gone.
if xdotool search --onlyvisible --name '^Quireon Varu$' >/dev/null 2>&1; then
    echo "splash still visible with the main window" >&2
    exit 1
fi
[ -n "$splash" ]

# Page > Add, then both names typed into the dialog's file name field.
dialog=$(open_by_keys p a '^Select images to make a PDF')
xdotool windowfocus --sync "$dialog"
xdotool type --delay 20 '"first.png" "second.png"'
xdotool key Return
wait_gone '^Select images to make a PDF'

# The window repaints on its own time: take the picture again until the preview shows the page.
status=0
magenta=$(wait_for_magenta main-window.png 10) || status=$?
echo "main window: $(identify -format '%wx%h' main-window.png), $magenta magenta pixels in the preview"
if [ "$status" -ne 0 ]; then
    echo "the first image is not in the preview" >&2
    exit 1
fi

# Help > About; Enter right away closes it again.
about=$(open_by_keys h a '^About Quireon Varu')
sleep 0.5
import -window "$about" about.png
xdotool windowfocus --sync "$about"
xdotool key Return
wait_gone '^About Quireon Varu'

# File > Quit asks whether to save first; Discard ends the program normally.
quit_by_menu save-question.png
