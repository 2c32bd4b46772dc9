#!/usr/bin/env bash
# Starts the real program under an X server (run through xvfb-run), adds two images through
# the Add command's open dialog as a user would by keyboard, and keeps PNG pictures of the
# splash and the main window in OUT_DIR. Usage: screenshot.sh PROGRAM OUT_DIR
set -euo pipefail
[ -n "${QV_SCREENSHOT_TRACE:-}" ] && set -x
program=$1
out=$2
mkdir -p "$out"
cd "$out"
rm -f splash.png main-window.png about.png

# Two pictures of distinctive colours: the first one's magenta must show in the preview.
convert -size 320x240 xc:'#ff00ff' -fill '#00a000' -draw 'rectangle 20,20 140,120' first.png
convert -size 200x300 gradient:'#2060c0'-'#f0f0f0' second.png

"$program" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

# Opens a menu item by its underlined letters and waits for the window it brings up; the keys
# are sent again when a busy machine dropped them.
open_by_keys() { # menu letter, item letter, window name pattern
    for _ in 1 2 3; do
        xdotool windowfocus --sync "$main"
        xdotool key --clearmodifiers "alt+$1"
        sleep 0.5
        xdotool key "$2"
        if timeout 10 xdotool search --sync --onlyvisible --name "$3" | head -1; then
            return 0
        fi
        xdotool key Escape Escape
    done
    echo "no window '$3' after alt+$1, $2" >&2
    return 1
}

wait_gone() { # name pattern; gives up after 30 s
    for _ in $(seq 150); do
        xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
        sleep 0.2
    done
    echo "window '$1' did not go away" >&2
    return 1
}

splash=$(timeout 30 xdotool search --sync --onlyvisible --name '^Quireon Varu$' | head -1)
import -window root splash.png
main=$(timeout 30 xdotool search --sync --onlyvisible --name '^Quireon Varu - ' | head -1)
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
magenta=0
for _ in $(seq 10); do
    sleep 0.5
    import -window "$main" main-window.png
    magenta=$(convert main-window.png -fill black +opaque '#ff00ff' -fill white -opaque '#ff00ff' \
              -format '%[fx:round(mean*w*h)]' info:)
    [ "$magenta" -ge 2000 ] && break
done
echo "main window: $(identify -format '%wx%h' main-window.png), $magenta magenta pixels in the preview"
if [ "$magenta" -lt 2000 ]; then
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
