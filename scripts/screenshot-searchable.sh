#!/usr/bin/env bash
# Makes docs/searchable-pdf.png: a page photographed under a lamp, made searchable by the batch
# mode (--ocr eng), open in zathura (poppler) with a run of its text selected by a drag of the
# mouse. Runs its own X server (Xvfb); needs zathura, zathura-pdf-poppler, xdotool and
# ImageMagick. The viewer is not among setup.sh's packages, since only this picture needs it:
#   apt-get install zathura zathura-pdf-poppler
# Usage: screenshot-searchable.sh PROGRAM [OUTPUT.png]
set -euo pipefail

PROGRAM=$(readlink -f "$1")
OUT=$(readlink -f "${2:-docs/searchable-pdf.png}")
WORK=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$WORK"' EXIT
cd "$WORK"

serif=/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf
bold=/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf
convert -size 2100x2700 xc:'#f4f1ea' -density 300 -fill '#222' \
    -font "$bold" -pointsize 16 -annotate +180+300 'Harbour Road Allotments' \
    -font "$serif" -pointsize 11 \
    -annotate +180+460 'Dear members,' \
    -annotate +180+580 'the spring meeting will be held on Saturday in the old' \
    -annotate +180+660 'boat shed by the harbour. We shall vote on the new water' \
    -annotate +180+740 'tanks, the plan for the orchard and the rent for next year.' \
    -annotate +180+860 'Please bring your seed lists: the shared order goes out' \
    -annotate +180+940 'at the end of the month, and late lists cannot be added.' \
    -annotate +180+1060 'Tea and cake will be served after the meeting.' \
    -annotate +180+1220 'With best wishes from the committee' \
    \( -size 2700x2100 gradient:white-'#9a9a9a' -rotate 90 \) -compose multiply -composite \
    letter.jpg
"$PROGRAM" --quiet --output letter.pdf --ocr eng letter.jpg

export DISPLAY=:97
Xvfb "$DISPLAY" -screen 0 1000x1000x24 >/dev/null 2>&1 &
sleep 1
zathura letter.pdf >/dev/null 2>&1 &
window=$(xdotool search --sync --onlyvisible --class zathura | head -1)
xdotool windowsize "$window" 760 960
xdotool windowmove "$window" 0 0
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"

# Where the viewer shows the page: the part of the window that is not its background.
import -window "$window" before.png
# (Without the status bar at the foot of the window.)
read -r pw ph left top <<<"$(convert before.png -gravity south -chop 0x40 -fuzz 3% -trim \
    -format '%w %h %X %Y' info:)"
left=${left#+}
top=${top#+}

# The words to select from and to, where pdftotext finds them, in screen pixels.
corner() { # WORD xMin|xMax yMin|yMax
    pdftotext -bbox letter.pdf - | grep -m1 ">$1<" |
        sed -E "s/.*$2=\"([0-9.]+)\".*$3=\"([0-9.]+)\".*/\1 \2/"
}
px() { awk -v v="$1" -v s="$2" -v d="$3" 'BEGIN { printf "%d", v * s + d }'; }
read -r x1 y1 <<<"$(corner spring xMin yMin)"
read -r x2 y2 <<<"$(corner added. xMax yMax)"
sx=$(awk -v w="$pw" 'BEGIN { print w / 612 }')
sy=$(awk -v h="$ph" 'BEGIN { print h / 792 }')
from_x=$(px "$x1" "$sx" "$left")
from_y=$(px "$y1" "$sy" "$top")
to_x=$(px "$x2" "$sx" "$left")
to_y=$(px "$y2" "$sy" "$top")
xdotool mousemove "$from_x" "$from_y"
sleep 0.3
xdotool mousedown 1
for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $((from_x + (to_x - from_x) * step / 8)) $((from_y + (to_y - from_y) * step / 8))
    sleep 0.1
done
xdotool mouseup 1
sleep 1
import -window "$window" "$OUT"
echo "$OUT"
