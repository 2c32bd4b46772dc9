# Shell helpers for the tests that drive the real program under an X server with xdotool.
# Sourced by those tests; expects $main (the main window) and $pid (the program) where used.

# Two pictures of distinctive colours: the first one's magenta must show in the preview.
make_test_pictures() {
    convert -size 320x240 xc:'#ff00ff' -fill '#00a000' -draw 'rectangle 20,20 140,120' first.png
    convert -size 200x300 gradient:'#2060c0'-'#f0f0f0' second.png
}

# Takes pictures of the main window into FILE until the preview shows at least 2000 magenta
# pixels (the window repaints on its own time); prints the count, fails when it never does.
wait_for_magenta() { # file, tries
    local count=0
    for _ in $(seq "$2"); do
        sleep 0.5
        import -window "$main" "$1"
        count=$(convert "$1" -fill black +opaque '#ff00ff' -fill white -opaque '#ff00ff' \
                -format '%[fx:round(mean*w*h)]' info:)
        [ "$count" -ge 2000 ] && break
    done
    echo "$count"
    [ "$count" -ge 2000 ]
}

# Prints the first visible window whose name matches PATTERN, waiting up to SECONDS for one.
# xdotool's search walks the window tree and fails outright (BadWindow) when a window goes
# while it walks, as the splash does when the main window comes: such a walk is tried again.
find_window() { # name pattern, seconds
    local deadline=$((SECONDS + $2)) id
    while :; do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) || true
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# Opens a menu item by its underlined letters and waits for the window it brings up; the keys
# are sent again when a busy machine dropped them.
open_by_keys() { # menu letter, item letter, window name pattern
    for _ in 1 2 3; do
        xdotool windowfocus --sync "$main"
        xdotool key --clearmodifiers "alt+$1"
        sleep 0.5
        xdotool key "$2"
        if find_window "$3" 10; then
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

# File > Quit: the pages were never saved, so the program asks first; Discard, and the
# program must end by itself with status 0. A picture of the question goes to FILE if given.
# Quit from the File menu.
press_quit() {
    xdotool windowfocus --sync "$main"
    xdotool key --clearmodifiers alt+f
    sleep 0.3
    xdotool key q
}

# Gives the program ten seconds to end, then waits for it without the kill on exit.
wait_ended() {
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
    trap - EXIT
    wait "$pid"
}

quit_by_menu() { # [file]
    press_quit
    local question
    question=$(find_window '^Quireon Varu$' 10) || true
    if [ -z "$question" ]; then
        echo "Quit did not ask to save the pages" >&2
        return 1
    fi
    if [ -n "${1:-}" ]; then
        sleep 0.5
        import -window root "$1"
    fi
    xdotool windowfocus --sync "$question"
    xdotool key --clearmodifiers alt+d
    wait_ended
}
