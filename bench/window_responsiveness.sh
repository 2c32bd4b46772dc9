#!/usr/bin/env bash
# How long the real program's window goes without answering while it works: the program is
# opened with COUNT large photos (largest first), then cleans the first page and exports all
# pages, while window_probe pings the main window every 100 ms (the window manager's ping,
# answered from the event loop). Prints the longest reply time of each phase and keeps
# pictures of the progress bar mid-way in OUT_DIR. Run under an X server without a window
# manager, e.g.:
#   xvfb-run -a -s "-screen 0 1280x1024x24" bash bench/window_responsiveness.sh \
#       build/dev/app/quireon-varu build/photos/set build/responsiveness 40
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../tests/gui/x11_helpers.sh"
program=$(realpath "$1")
photos=$(realpath "$2")
out=$3
count=${4:-40}
mkdir -p "$out"
cd "$out"
rm -f pings.txt phases.txt photos.pdf progress-*.png
cc -O2 -o window_probe "$here/window_probe.c" -lX11

mapfile -t files < <(ls -S -L "$photos"/* | head -n "$count")
echo "${#files[@]} photos, $(du -cshL "${files[@]}" | tail -1 | cut -f1), largest first: $(identify -format '%wx%h' "${files[0]}")"

./window_probe 'Quireon Varu - ' pings.txt &
probe=$!
phase() { echo "$1 $(date +%s%3N)" >>phases.txt; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
# The work is over when the program has used (almost) no processor time for 1.5 s.
wait_idle() {
    local last now quiet=0
    last=$(cpu_ticks)
    while [ "$quiet" -lt 3 ]; do
        sleep 0.5
        now=$(cpu_ticks)
        if [ $((now - last)) -le 2 ]; then quiet=$((quiet + 1)); else quiet=0; fi
        last=$now
    done
}

"$program" "${files[@]}" &
pid=$!
trap 'kill "$pid" "$probe" 2>/dev/null || true' EXIT
main=$(timeout 60 xdotool search --sync --onlyvisible --name '^Quireon Varu - ' | head -1)
phase add
# Pictures of the window while it works, twice a second; one from mid-way goes in the README.
pictures() { # prefix, count
    for i in $(seq "$2"); do
        sleep 0.5
        import -window "$main" "$1-$i.png" 2>/dev/null || true
    done
}
pictures progress-add 8
wait_idle
phase idle

phase clean
xdotool windowfocus --sync "$main"
xdotool key --clearmodifiers alt+i
sleep 0.3
xdotool key Down Down Return
sleep 0.3
wait_idle
phase idle

phase export
dialog=$(open_by_keys f s '^Save images as PDF')
xdotool windowfocus --sync "$dialog"
xdotool type --delay 10 "$PWD/photos.pdf"
xdotool key Return
pictures progress-export 4
wait_idle
phase idle
[ -s photos.pdf ] || { echo "no PDF written" >&2; exit 1; }
echo "PDF: $(du -h photos.pdf | cut -f1)"

# The pages are saved: the program quits without asking.
press_quit
wait_ended
kill "$probe"
wait "$probe" || true

# The longest reply of the pings sent in each phase (a phase runs from its mark to the next;
# the add starts as the window shows, so pings sent before the first mark belong to it).
awk 'NR == FNR { name[NR] = $1; start[NR] = $2; n = NR; next }
     { p = name[1]; for (i = n; i >= 1; --i) if ($1 >= start[i]) { p = name[i]; break }
       if (p == "" || p == "idle") next
       pings[p]++; if ($2 > worst[p]) worst[p] = $2 }
     END { for (i = 1; i <= n; ++i) { p = name[i]; if (p == "idle" || seen[p]++) continue
             printf "%-7s %4d pings, longest reply %4d ms\n", p, pings[p], worst[p] } }' \
    phases.txt pings.txt
