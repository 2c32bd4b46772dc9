#!/usr/bin/env bash
# Command-line tests of the batch mode, run against the real program binary.
# Usage: batch_cli_test.sh PROGRAM DATA_DIR WORK_DIR CASE
# The program runs with no display at all: the batch mode must not need one.
set -uo pipefail

PROGRAM=$1
DATA=$2
WORK=$3/$4
CASE=$4
rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK" || exit 1

failures=0
fail() {
    echo "FAIL [$CASE]: $*" >&2
    failures=$((failures + 1))
}

# run ARGS...: runs the program; sets $rc, stdout in out.txt, stderr in err.txt.
run() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$PROGRAM" "$@" >out.txt 2>err.txt
    rc=$?
}

expect_rc() {
    [ "$rc" -eq "$1" ] || fail "exit status $rc, expected $1 for: $2 (stderr: $(head -c 400 err.txt))"
}

# Fixed lines of standard error, compared whole.
expect_err_line() {
    grep -qxF -- "$1" err.txt || fail "no line '$1' on standard error: $(head -c 600 err.txt)"
}

expect_valid_pdf() {
    qpdf --check "$1" >/dev/null 2>&1 || fail "qpdf rejects $1"
    local pages
    pages=$(qpdf --show-npages "$1" 2>/dev/null)
    [ "$pages" = "$2" ] || fail "$1 has $pages pages, expected $2"
}

# A file with known bytes that a failing run must leave alone.
make_sentinel() {
    printf 'previous document\n' >"$1"
}
expect_sentinel() {
    [ "$(cat "$1" 2>/dev/null)" = "previous document" ] || fail "$1 was changed"
}

# No file besides the ones listed may remain in the folder (no temporary files).
expect_only_files() {
    local left
    left=$(ls -A | grep -vxF -e out.txt -e err.txt "${@/#/-e}" | tr '\n' ' ')
    [ -z "$left" ] || fail "files left behind: $left"
}

# Red, green and blue (0..255) of pixel X Y of an image file.
pixel() {
    convert "$1" -format "%[fx:int(255*p{$2,$3}.r+.5)] %[fx:int(255*p{$2,$3}.g+.5)] %[fx:int(255*p{$2,$3}.b+.5)]" info:
}

# The main colour of pixel X Y of an image file: red, green, blue, yellow, cyan, black or other.
colour_name() {
    local r g b
    read -r r g b <<<"$(pixel "$1" "$2" "$3")"
    case $(((r > 160) * 4 + (g > 120) * 2 + (b > 160))) in
    4) echo red ;;
    2) echo green ;;
    1) echo blue ;;
    6) echo yellow ;;
    3) echo cyan ;;
    0) [ $((r + g + b)) -lt 150 ] && echo black || echo other ;;
    *) echo other ;;
    esac
}

# The first page image of a PDF as a JPEG file named NAME-000.jpg.
extract_image() {
    rm -f "$2"-*.jpg
    pdfimages -j -f 1 -l 1 "$1" "$2" || fail "pdfimages fails on $1"
}

# Realistic pages for the colour modes, drawn here: a printed text page (text.png, with its
# ink as a mask, text-mask.png: black where the text is), the page scanned (grey paper,
# grain, JPEG), the page photographed (a warm lamp falling off across the sheet, a little
# blur, grain, JPEG), a colour photo, the same photo in grey and a grey texture.
make_pages() {
    local text="The quick brown fox jumps over the lazy dog. Pack my box with
five dozen liquor jugs. How vexingly quick daft zebras jump!
Sphinx of black quartz, judge my vow. The five boxing wizards
jump quickly. Jackdaws love my big sphinx of quartz. Waltz,
bad nymph, for quick jigs vex. Quick zephyrs blow, vexing daft
Jim. Two driven jocks help fax my big quiz. Five quacking
zephyrs jolt my wax bed. The jay, pig, fox, zebra and my wolves
quack! Blowzy red vixens fight for a quick jump. Joaquin
Phoenix was gazed by MTV for luck. A wizard's job is to vex
chumps quickly in fog. Watch Jeopardy!, Alex Trebek's fun TV
quiz game. Woven silk pyjamas exchanged for blue quartz."
    convert -size 900x1200 xc:white -font DejaVu-Serif -pointsize 20 -fill black \
        -annotate +70+100 "$text" -annotate +70+500 "$text" -annotate +70+900 "$text" \
        -type TrueColor text.png
    convert text.png -colorspace Gray -threshold 50% text-mask.png
    convert text.png +level 4%,91% -attenuate 0.4 +noise Gaussian -quality 88 scan.jpg
    convert text.png \( -size 1200x900 gradient:'rgb(255,246,225)-rgb(105,95,80)' -rotate 90 \
        -flop \) -compose multiply -composite -blur 0x0.7 -attenuate 0.3 +noise Gaussian \
        -quality 85 -type TrueColor photographed.jpg
    convert rose: -resize 700x -quality 90 colour-photo.jpg
    convert rose: -resize 700x -colorspace Gray -quality 90 grey-photo.jpg
    convert granite: -resize 400% -quality 90 granite.jpg
}

# holds FILE PDF: whether the PDF holds the file's bytes unchanged.
holds() {
    python3 -c 'import sys; sys.exit(open(sys.argv[2], "rb").read().find(open(sys.argv[1], "rb").read()) < 0)' "$1" "$2"
}

# Colour space, bits per component and encoding of each image of a PDF, one line each.
image_kinds() {
    pdfimages -list "$1" | awk 'NR>2 {print $6, $8, $9}'
}

# Pixels of a one-bit page image (black 0, white 1) against the text mask: the share of
# the text's pixels that are black in percent, and of the paper's in per mille (paper
# further than a pixel from the text: the strokes' soft edges may go either way).
mask_scores() {
    local ink hit stray paper
    ink=$(convert -precision 12 text-mask.png -negate -format '%[fx:round(mean*w*h)]' info:)
    hit=$(convert -precision 12 text-mask.png "$1" -compose lighten -composite -negate -format '%[fx:round(mean*w*h)]' info:)
    stray=$(convert -precision 12 text-mask.png -morphology Erode Square:1 -negate "$1" -compose lighten -composite -negate -format '%[fx:round(mean*w*h)]' info:)
    paper=$(convert -precision 12 text-mask.png -morphology Erode Square:1 -format '%[fx:round(mean*w*h)]' info:)
    echo "$((100 * ${hit%.*} / ${ink%.*})) $((1000 * ${stray%.*} / ${paper%.*}))"
}

red=$DATA/corner-red-40x30.png
blue=$DATA/blue-30x40.jpg
green=$DATA/green-20x20.gif
grey=$DATA/grey-page-64x48.png
notes=$DATA/notes-not-an-image.txt
wide=$DATA/too-wide-65501x1.png

case $CASE in
help_version)
    run --help
    expect_rc 0 "--help"
    head -1 out.txt | grep -qx "Usage: quireon-varu --output OUT.pdf \[options\] FILE..." ||
        fail "--help does not start with the usage line"
    for option in --paper --landscape --margins --margin --page-numbers --clean --rotate --quiet \
        --auto-orient --no-auto-orient --dpi --quality --keep-jpeg --target-size --title --author \
        --subject --keywords; do
        grep -q -- "$option" out.txt || fail "--help does not mention $option"
    done
    run --version
    expect_rc 0 "--version"
    grep -qx "Quireon Varu [0-9]*\.[0-9]*\.[0-9]*" out.txt || fail "--version prints '$(cat out.txt)'"
    expect_only_files
    ;;

usage_errors)
    # Each line: the arguments (split on spaces) and a word the message must hold. (Without
    # --output the program starts its window, so a missing --output is a unit test.)
    make_sentinel target.pdf
    while IFS='|' read -r args word; do
        # shellcheck disable=SC2086
        run $args
        expect_rc 2 "$args"
        grep -q -- "$word" err.txt || fail "message for '$args' lacks '$word': $(head -1 err.txt)"
        grep -q "^Usage: quireon-varu" err.txt || fail "no usage after the error for '$args'"
        [ -s out.txt ] && fail "standard output not empty for '$args'"
    done <<EOF
--output target.pdf|no image file
--output target.pdf --paper a3 $red|a3
--output target.pdf --paper|--paper needs a value
--output target.pdf --margin 0 $red|1 to 60
--output target.pdf --margin 61 $red|1 to 60
--output target.pdf --margin 1.5 $red|1.5
--output target.pdf --margin= $red|1 to 60
--output target.pdf --margins 1,2,3 $red|T,L,R,B
--output target.pdf --margins 1,2,3,4,5 $red|T,L,R,B
--output target.pdf --margins 10,10,x,10 $red|"x"
--output target.pdf --rotate left $red|cw or ccw
--output target.pdf --landscape=yes $red|takes no value
--output target.pdf --colour $red|unknown option --colour
--output target.pdf -x $red|unknown option -x
--output|--output needs a value
EOF
    expect_sentinel target.pdf
    expect_only_files target.pdf
    ;;

all_added)
    # Exit 0: every file added and written; an existing target is replaced; Letter portrait
    # and no page numbers unless asked.
    make_sentinel out.pdf
    run --output out.pdf "$red" "$blue" "$green"
    expect_rc 0 "three readable files"
    expect_valid_pdf out.pdf 3
    expect_err_line " 3 pages are added"
    for page in 1 2 3; do expect_err_line " Writing page $page"; done
    expect_err_line " PDF is generated with 3 pages"
    [ "$(grep -ac '/MediaBox \[0 0 612 792\]' out.pdf)" = 3 ] || fail "pages are not Letter portrait"
    grep -aq '/Font' out.pdf && fail "a font without page numbers"
    [ "$(pdfimages -list out.pdf | awk 'NR>2 {print $4 "x" $5}' | tr '\n' ' ')" = "40x30 30x40 20x20 " ] ||
        fail "images not in the order given: $(pdfimages -list out.pdf)"
    run --output=single.pdf -- "$green"
    expect_rc 0 "one file after --"
    expect_err_line " 1 page is added"
    expect_err_line " PDF is generated with 1 page"
    expect_valid_pdf single.pdf 1
    expect_only_files out.pdf single.pdf
    ;;

some_not_added)
    # Exit 1: the PDF is written, and each file that could not be read is named with the reason.
    run --output out.pdf "$notes" "$red" "$WORK/missing.png"
    expect_rc 1 "one readable file among unreadable ones"
    expect_valid_pdf out.pdf 1
    expect_err_line " 1 page is added, some are not recognized as valid images"
    expect_err_line "quireon-varu: cannot read \"$notes\": is not an image this program reads"
    expect_err_line "quireon-varu: cannot read \"$WORK/missing.png\": not found"
    [ "$(grep -c '^quireon-varu: cannot read' err.txt)" = 2 ] || fail "not one line per unreadable file"
    # The window's limit of 1024 images is not the batch mode's: 1025 files give 1025 pages.
    files=()
    for _ in $(seq 1025); do files+=("$green"); done
    run --quiet --output full.pdf "${files[@]}"
    expect_rc 0 "1025 files"
    # Every page lists every image, so a full check of this file takes long: count pages only.
    [ "$(qpdf --show-npages full.pdf 2>/dev/null)" = 1025 ] || fail "full.pdf has not 1025 pages"
    [ -s err.txt ] && fail "--quiet with every file added wrote: $(head -c 300 err.txt)"
    expect_only_files out.pdf full.pdf
    ;;

nothing_exported)
    # Exit 3: no page, a page that cannot be encoded, or a target that cannot be written; an
    # existing target is left as it was and nothing else is left behind.
    make_sentinel target.pdf
    run --output target.pdf "$notes"
    expect_rc 3 "no readable file"
    grep -q "target.pdf" err.txt || fail "the message does not name the target"
    run --output target.pdf "$red" "$wide"
    expect_rc 3 "an image too wide for JPEG"
    grep -q 'target.pdf.*JPEG error' err.txt || fail "no JPEG error naming the file: $(cat err.txt)"
    expect_sentinel target.pdf
    run --output "$WORK/no/such/folder/out.pdf" "$red"
    expect_rc 3 "a missing folder"
    grep -q "no/such/folder/out.pdf" err.txt || fail "the message does not name the file"
    expect_only_files target.pdf
    ;;

paper)
    # Each line: options and the media box of every page.
    while IFS='|' read -r args box; do
        # shellcheck disable=SC2086
        run --quiet --output p.pdf $args "$red" "$blue"
        expect_rc 0 "$args"
        expect_valid_pdf p.pdf 2
        [ "$(grep -ac "/MediaBox \[$box\]" p.pdf)" = 2 ] ||
            fail "$args: media box $(grep -a -m1 -o '/MediaBox \[[^]]*\]' p.pdf), expected [$box]"
    done <<EOF
--paper a4|0 0 595 842
--paper=A4 --landscape|0 0 842 595
--paper b5|0 0 516 729
--paper b5 --landscape|0 0 729 516
--paper letter|0 0 612 792
--landscape|0 0 792 612
--paper legal|0 0 612 1008
--landscape --paper legal|0 0 1008 612
EOF
    ;;

margins)
    # A square image fills the width inside the margins and is centred in their height.
    # Letter is 216 x 279 mm here; with margins of 10 the image is 196 mm wide at y = 41.5 mm.
    # Each line: options, then width, x and y of the image in points.
    while IFS='|' read -r args expected; do
        # shellcheck disable=SC2086
        run --quiet --output m.pdf $args "$green"
        expect_rc 0 "$args"
        placed=$(tr -d '\r' <m.pdf | grep -a ' cm$' | awk '{print $1, $5, $6}')
        [ "$placed" = "$expected" ] || fail "$args: image at '$placed', expected '$expected'"
    done <<EOF
|555.59 28.35 117.64
--margin 60|272.13 170.08 259.37
--margins 5,20,40,10|442.20 56.69 181.42
--margins=1,2,3,60 --margin 30|442.20 85.04 174.33
EOF
    ;;

page_numbers)
    run --quiet --page-numbers --output n.pdf "$red" "$blue"
    expect_rc 0 "--page-numbers"
    expect_valid_pdf n.pdf 2
    grep -aq '(1 / 2) Tj' n.pdf && grep -aq '(2 / 2) Tj' n.pdf || fail "page numbers missing"
    [ "$(grep -ac '/BaseFont /Helvetica' n.pdf)" = 1 ] || fail "not one Helvetica font"
    run --quiet --output plain.pdf "$red" "$blue"
    grep -aq 'Tj' plain.pdf && fail "text without --page-numbers"
    ;;

rotate)
    # The source has a red top-left quarter; a quarter turn clockwise puts it top right,
    # counter-clockwise bottom left.
    while IFS='|' read -r args size redAt whiteAt; do
        # shellcheck disable=SC2086
        run --quiet --output r.pdf $args "$red"
        expect_rc 0 "$args"
        extract_image r.pdf img
        [ "$(identify -format '%wx%h' img-000.jpg)" = "$size" ] || fail "$args: not $size"
        read -r r g _ <<<"$(pixel img-000.jpg $redAt)"
        [ "$r" -gt 200 ] && [ "$g" -lt 80 ] || fail "$args: pixel $redAt is $r $g, not red"
        read -r r g _ <<<"$(pixel img-000.jpg $whiteAt)"
        [ "$r" -gt 200 ] && [ "$g" -gt 200 ] || fail "$args: pixel $whiteAt is $r $g, not white"
    done <<EOF
|40x30|5 5|35 25
--rotate cw|30x40|25 5|5 35
--rotate=ccw|30x40|5 35|25 5
--rotate CW --rotate ccw|30x40|5 35|25 5
EOF
    ;;

clean)
    # The grey background of a photographed page turns white; the black square stays black.
    for args in "" "--clean"; do
        # shellcheck disable=SC2086
        run --quiet --output c.pdf $args "$grey"
        expect_rc 0 "$args"
        extract_image c.pdf img
        read -r back _ <<<"$(pixel img-000.jpg 3 3)"
        read -r ink _ <<<"$(pixel img-000.jpg 30 22)"
        if [ -z "$args" ]; then
            [ "$back" -gt 160 ] && [ "$back" -lt 180 ] || fail "background $back without --clean"
        else
            [ "$back" -gt 245 ] || fail "background $back after --clean"
        fi
        [ "$ink" -lt 70 ] || fail "ink $ink with '$args'"
    done
    ;;

auto_orient)
    # tag-N.jpg hold one 24 x 16 picture (red, green, blue blocks of 8 pixels over yellow,
    # cyan, black) stored as a camera would for EXIF orientation N. Each line: options, files,
    # the page image sizes, then pixels of the first page and the colour each must have.
    orient=$DATA/../imaging/orientation
    while IFS='|' read -r args files sizes checks; do
        # shellcheck disable=SC2086
        run --quiet --output o.pdf $args $files
        expect_rc 0 "$args $files"
        got=$(pdfimages -list o.pdf | awk 'NR>2 {print $4 "x" $5}' | tr '\n' ' ')
        [ "$got" = "$sizes" ] || fail "$args $files: page images $got, expected $sizes"
        extract_image o.pdf img
        while read -r x y want; do
            got=$(colour_name img-000.jpg "$x" "$y")
            [ "$got" = "$want" ] || fail "$args $files: pixel $x $y is $got, expected $want"
        done <<<"${checks//;/$'\n'}"
    done <<EOF
--no-auto-orient|$orient/tag-6.jpg $orient/tag-3.jpg|16x24 24x16 |4 4 blue;12 4 black
|$orient/tag-6.jpg $orient/tag-3.jpg|24x16 24x16 |4 4 red;20 4 blue;4 12 yellow
--auto-orient|$orient/tag-6.jpg $orient/tag-2.jpg $orient/tag-3.jpg $orient/tag-4.jpg|24x16 24x16 24x16 24x16 |4 4 red;20 4 blue;4 12 yellow;20 12 black
--auto-orient|$orient/tag-5.jpg|24x16 |4 4 red;20 4 blue;4 12 yellow
--auto-orient|$orient/tag-7.jpg|24x16 |4 4 red;20 4 blue;4 12 yellow
--auto-orient|$orient/tag-8.jpg $red|24x16 40x30 |4 4 red;20 4 blue;4 12 yellow
--auto-orient --rotate cw|$orient/tag-6.jpg|16x24 |12 4 red;4 4 yellow;12 20 blue
EOF
    # A PNG is left as it is.
    run --quiet --auto-orient --output png.pdf "$red"
    expect_rc 0 "--auto-orient on a PNG"
    extract_image png.pdf img
    [ "$(colour_name img-000.jpg 5 5)" = red ] || fail "--auto-orient changed a PNG"
    ;;

damaged)
    # A JPEG cut short is added as far as it can be read, and named as damaged, --quiet or
    # not; the PDF counts as complete.
    cut=$DATA/corner-red-40x30-cut-short.jpg
    for quiet in "" --quiet; do
        # shellcheck disable=SC2086
        run $quiet --output d.pdf "$cut" "$red"
        expect_rc 0 "a JPEG cut short $quiet"
        expect_valid_pdf d.pdf 2
        expect_err_line "quireon-varu: warning: \"$cut\": damaged: only part of the image could be read"
    done
    [ "$(wc -l <err.txt)" = 1 ] || fail "--quiet prints more than the warning: $(cat err.txt)"
    run --output d.pdf "$cut" "$red"
    expect_err_line " 2 pages are added, 1 of them only in part (damaged file)"
    expect_only_files d.pdf
    ;;

usage_without_display)
    # Usage errors are found before any window system is touched: with no display at all,
    # the desktop program's options without --output exit 2 with the usage, not abort. (The
    # window-free program says that --output is missing.)
    while IFS='|' read -r args option; do
        # shellcheck disable=SC2086
        run $args
        expect_rc 2 "$args without a display"
        if [ "$(basename "$PROGRAM")" = quireon-varu ]; then
            expect_err_line "quireon-varu: $option needs --output; without it only image files may be given"
        fi
        grep -q "^Usage: quireon-varu" err.txt || fail "no usage after the error for '$args'"
        [ -s out.txt ] && fail "standard output not empty for '$args'"
    done <<EOF
--landscape|--landscape
-platform offscreen --landscape $red|--landscape
$red --paper=a4|--paper=a4
-x $red|-x
EOF
    expect_only_files
    ;;

multi_page)
    # Every page of a multi-page TIFF is a page; HEIC, JPEG XL and AVIF files are read.
    formats="$DATA/../imaging/formats"
    run --output multi.pdf "$formats/tiff-3-pages.tif" "$formats/heic-lossless.heic" \
        "$formats/jxl-lossy.jxl" "$formats/avif-alpha-rotate.avif"
    expect_rc 0 "a three-page TIFF, a HEIC, a JPEG XL and an AVIF"
    expect_valid_pdf multi.pdf 6
    expect_err_line " 6 pages are added"
    # A page that cannot be read is left out alone.
    run --output broken.pdf "$formats/tiff-3-pages-middle-broken.tif"
    expect_rc 1 "a TIFF with a broken middle page"
    expect_valid_pdf broken.pdf 2
    expect_err_line " 2 pages are added, some are not recognized as valid images"
    grep -q '^quireon-varu: cannot read ".*tiff-3-pages-middle-broken.tif": damaged: TIFF: ' err.txt ||
        fail "the broken page is not reported: $(cat err.txt)"
    ;;

quiet)
    run --quiet --output q.pdf "$red"
    expect_rc 0 "--quiet"
    [ -s err.txt ] && fail "--quiet still prints: $(cat err.txt)"
    run --quiet --output q.pdf "$red" "$notes"
    expect_rc 1 "--quiet with an unreadable file"
    [ "$(wc -l <err.txt)" = 1 ] && grep -q "^quireon-varu: cannot read .*notes-not-an-image.txt" err.txt ||
        fail "--quiet must still name the unreadable file: $(cat err.txt)"
    ;;

small_files_usage)
    # The options of small files are checked before anything is read or written.
    make_sentinel target.pdf
    while IFS='|' read -r args word; do
        # shellcheck disable=SC2086
        run $args
        expect_rc 2 "$args"
        grep -q -- "$word" err.txt || fail "message for '$args' lacks '$word': $(head -1 err.txt)"
    done <<EOF
--output target.pdf --dpi 0 $red|--dpi takes pixels per inch from 10 to 10000
--output target.pdf --dpi 150x $red|"150x"
--output target.pdf --quality 0 $red|--quality takes a JPEG quality from 1 to 100
--output target.pdf --quality 101 $red|from 1 to 100
--output target.pdf --target-size 3.8X $red|--target-size takes bytes
--output target.pdf --target-size 0 $red|--target-size takes bytes
--output target.pdf --target-size 1M --quality 50 $red|cannot be given with --quality
--output target.pdf --target-size 1M --keep-jpeg $red|cannot be given with --keep-jpeg
--output target.pdf --keep-jpeg=yes $red|takes no value
--output target.pdf --title|--title needs a value
EOF
    run --output target.pdf --author "$(printf 'bad \xff')" "$red"
    expect_rc 2 "an author that is not UTF-8"
    grep -q -- "--author takes UTF-8 text" err.txt || fail "no UTF-8 message: $(head -1 err.txt)"
    expect_sentinel target.pdf
    expect_only_files target.pdf
    ;;

dpi_quality)
    # Photos finer than --dpi where placed come out at --dpi, averaged, not thinned; the file
    # is far smaller. Letter portrait: 3000 pixels across 195.9 mm are 389 pixels per inch.
    convert -seed 3 -size 3000x2000 plasma:fractal -blur 0x1 -quality 92 photo1.jpg
    convert -seed 4 -size 2000x3000 plasma:fractal -blur 0x1 -quality 92 photo2.jpg
    run --quiet --output default.pdf photo1.jpg photo2.jpg
    expect_rc 0 "the default"
    run --quiet --output small.pdf --dpi 150 --quality 60 photo1.jpg photo2.jpg
    expect_rc 0 "--dpi 150 --quality 60"
    expect_valid_pdf small.pdf 2
    most=$(pdfimages -list small.pdf | awk 'NR>2 {if ($13>m) m=$13; if ($14>m) m=$14} END {print m}')
    [ "$most" -le 151 ] && [ "$most" -ge 145 ] || fail "page images at $most ppi: $(pdfimages -list small.pdf)"
    big=$(stat -c %s default.pdf)
    small=$(stat -c %s small.pdf)
    [ $((small * 4)) -le "$big" ] || fail "--dpi 150 --quality 60 gives $small bytes, the default $big"
    # The pages look as the default's do.
    pdftoppm -r 40 -f 1 -l 1 -png default.pdf d && pdftoppm -r 40 -f 1 -l 1 -png small.pdf s
    psnr=$(compare -metric PSNR d-1.png s-1.png null: 2>&1 | cut -d' ' -f1)
    awk "BEGIN {exit !($psnr >= 30)}" || fail "page 1 at 40 dpi differs from the default's: $psnr dB"
    # Images within the limit keep their pixels.
    run --quiet --output within.pdf --dpi 600 photo1.jpg
    [ "$(pdfimages -list within.pdf | awk 'NR==3 {print $4 "x" $5}')" = 3000x2000 ] ||
        fail "an image within --dpi was made smaller"
    expect_only_files photo1.jpg photo2.jpg default.pdf small.pdf within.pdf d-1.png s-1.png
    ;;

keep_jpeg)
    # JPEGs with nothing to change go in as they are, each in its own colour space; the
    # others are encoded as always. Each page looks as the default's.
    convert -seed 5 -size 400x300 plasma:fractal -quality 90 rgb.jpg
    convert rgb.jpg -colorspace Gray -quality 90 grey.jpg
    convert rgb.jpg -colorspace CMYK -quality 90 cmyk.jpg
    convert rgb.jpg -interlace JPEG -quality 90 progressive.jpg
    tagged=$DATA/../imaging/orientation/tag-6.jpg
    files=(rgb.jpg grey.jpg cmyk.jpg progressive.jpg "$tagged" "$red")
    run --quiet --output default.pdf "${files[@]}"
    expect_rc 0 "the default"
    run --quiet --output kept.pdf --keep-jpeg "${files[@]}"
    expect_rc 0 "--keep-jpeg"
    expect_valid_pdf kept.pdf 6
    for f in rgb.jpg grey.jpg cmyk.jpg progressive.jpg; do
        holds "$f" kept.pdf || fail "$f is not in the PDF as it is"
    done
    holds "$tagged" kept.pdf && fail "a photo with an orientation to apply was kept as stored"
    [ "$(pdfimages -list kept.pdf | awk 'NR>2 {print $6}' | tr '\n' ' ')" = "rgb gray cmyk rgb rgb rgb " ] ||
        fail "colour spaces: $(pdfimages -list kept.pdf)"
    grep -aq '/Decode \[1 0 1 0 1 0 1 0\]' kept.pdf || fail "the Adobe CMYK JPEG has no inverting Decode"
    for page in 1 2 3 4 5; do
        pdftoppm -r 30 -f $page -l $page -png default.pdf d && pdftoppm -r 30 -f $page -l $page -png kept.pdf k
        psnr=$(compare -metric PSNR d-$page.png k-$page.png null: 2>&1 | cut -d' ' -f1)
        [ "$psnr" = inf ] || awk "BEGIN {exit !($psnr >= 25)}" || fail "page $page looks different kept: $psnr dB"
    done
    # Turned, or finer than --dpi: encoded, not kept.
    run --quiet --output turned.pdf --keep-jpeg --rotate cw rgb.jpg
    holds rgb.jpg turned.pdf && fail "a turned photo was kept as stored"
    [ "$(pdfimages -list turned.pdf | awk 'NR==3 {print $4}')" = 300 ] || fail "the turned photo is not 300 wide"
    run --quiet --output capped.pdf --keep-jpeg --dpi 30 rgb.jpg
    holds rgb.jpg capped.pdf && fail "a photo above --dpi was kept"
    expect_valid_pdf turned.pdf 1
    expect_valid_pdf capped.pdf 1
    ;;

target_size)
    # The file stays within the size; one that cannot is said so (exit 1), and the smallest
    # file is written.
    for i in 1 2 3 4; do
        convert -seed $i -size 2400x1600 plasma:fractal -blur 0x1 -quality 92 p$i.jpg
    done
    run --quiet --output default.pdf p1.jpg p2.jpg p3.jpg p4.jpg
    big=$(stat -c %s default.pdf)
    target=$((big / 6))
    run --quiet --output fit.pdf --target-size $target p1.jpg p2.jpg p3.jpg p4.jpg
    expect_rc 0 "--target-size $target"
    expect_valid_pdf fit.pdf 4
    [ "$(stat -c %s fit.pdf)" -le $target ] || fail "fit.pdf is $(stat -c %s fit.pdf) bytes, more than $target"
    run --quiet --output fit-k.pdf --target-size 50K --page-numbers p1.jpg p2.jpg p3.jpg p4.jpg
    expect_rc 0 "--target-size 50K"
    expect_valid_pdf fit-k.pdf 4
    [ "$(stat -c %s fit-k.pdf)" -le 50000 ] || fail "fit-k.pdf is $(stat -c %s fit-k.pdf) bytes"
    run --quiet --output tiny.pdf --target-size 2000 p1.jpg p2.jpg p3.jpg p4.jpg
    expect_rc 1 "--target-size 2000"
    grep -q '"tiny.pdf" cannot be made as small as 2000 bytes; the smallest it could be made is [0-9]* bytes, written' err.txt ||
        fail "no message for an impossible size: $(cat err.txt)"
    expect_valid_pdf tiny.pdf 4
    [ "$(stat -c %s tiny.pdf)" -lt "$(stat -c %s fit-k.pdf)" ] || fail "tiny.pdf is not the smallest"
    ;;

document_info)
    # Information texts as a reader shows them, in UTF-8 or not; without them, as always.
    run --quiet --output info.pdf --title "Été à Rome" --author "A (B)" --subject "S" \
        --keywords "k1, k2" "$red"
    expect_rc 0 "information texts"
    expect_valid_pdf info.pdf 1
    pdfinfo info.pdf >info.txt
    for line in "Title: Été à Rome" "Author: A (B)" "Subject: S" "Keywords: k1, k2"; do
        sed 's/:  */: /' info.txt | grep -qxF "$line" || fail "no '$line' in: $(cat info.txt)"
    done
    run --quiet --output plain.pdf "$red"
    pdfinfo plain.pdf | grep -qx "Title: *Photo PDF generated using Quireon Varu" || fail "the default title changed"
    pdfinfo plain.pdf | grep -q "^Author:" && fail "an author without --author"
    ;;

small_files_color)
    # The small-file options with --color. A JPEG is kept only where the mode leaves it as it
    # is: in grey a grey file, in black and white none, with auto the pages it leaves in colour
    # (and grey files it leaves grey).
    make_pages
    run --quiet --keep-jpeg --color gray --output grey.pdf colour-photo.jpg grey-photo.jpg
    expect_rc 0 "--keep-jpeg --color gray"
    expect_valid_pdf grey.pdf 2
    holds grey-photo.jpg grey.pdf || fail "a grey JPEG was not kept in grey"
    holds colour-photo.jpg grey.pdf && fail "a colour JPEG was kept in grey"
    [ "$(image_kinds grey.pdf | tr '\n' ' ')" = "gray 8 jpeg gray 8 jpeg " ] || fail "grey: $(image_kinds grey.pdf)"
    run --quiet --keep-jpeg --color bw --output bw.pdf grey-photo.jpg scan.jpg
    expect_rc 0 "--keep-jpeg --color bw"
    holds grey-photo.jpg bw.pdf && fail "a JPEG was kept in black and white"
    [ "$(image_kinds bw.pdf | awk '{print $1, $2}' | sort -u)" = "gray 1" ] || fail "bw: $(image_kinds bw.pdf)"
    run --quiet --keep-jpeg --color auto --output auto.pdf colour-photo.jpg grey-photo.jpg scan.jpg
    expect_rc 0 "--keep-jpeg --color auto"
    expect_valid_pdf auto.pdf 3
    holds colour-photo.jpg auto.pdf || fail "auto did not keep the colour photo"
    holds grey-photo.jpg auto.pdf || fail "auto did not keep the grey photo"
    holds scan.jpg auto.pdf && fail "auto kept the scanned text it writes in black and white"
    [ "$(image_kinds auto.pdf | awk '{print $1, $2}' | tr '\n' ' ')" = "rgb 8 gray 8 gray 1 " ] ||
        fail "auto: $(image_kinds auto.pdf)"

    # --dpi first, then the colour: black and white at the limit. Letter portrait: 1200 rows
    # across 259.4 mm are 117.5 pixels per inch.
    run --quiet --color bw --dpi 100 --output bw100.pdf text.png
    expect_rc 0 "--color bw --dpi 100"
    [ "$(pdfimages -list bw100.pdf | awk 'NR==3 {print $4 "x" $5, $6, $8, ($13 <= 100.5 && $13 >= 95)}')" = "764x1019 gray 1 1" ] ||
        fail "bw at --dpi 100: $(pdfimages -list bw100.pdf)"
    # The quality is a JPEG's: it makes grey pages smaller and leaves black and white as it is.
    run --quiet --color gray --output grey75.pdf colour-photo.jpg
    run --quiet --color gray --quality 30 --output grey30.pdf colour-photo.jpg
    expect_rc 0 "--color gray --quality 30"
    [ "$(image_kinds grey30.pdf)" = "gray 8 jpeg" ] || fail "grey at 30: $(image_kinds grey30.pdf)"
    [ "$(stat -c %s grey30.pdf)" -lt "$(stat -c %s grey75.pdf)" ] || fail "--quality 30 does not make grey pages smaller"
    run --quiet --color bw --quality 30 --output bw30.pdf text.png
    run --quiet --color bw --output bw75.pdf text.png
    cmp -s <(grep -av 'CreationDate\|/ID' bw30.pdf) <(grep -av 'CreationDate\|/ID' bw75.pdf) ||
        fail "--quality changes black and white"

    # --target-size with auto: the text page stays black and white at its size, the photos are
    # made to fit around it.
    for i in 1 2; do
        convert -seed $i -size 2400x1600 plasma:fractal -blur 0x1 -quality 92 p$i.jpg
    done
    run --quiet --color auto --output auto-full.pdf p1.jpg text.png p2.jpg
    expect_rc 0 "--color auto"
    target=$(($(stat -c %s auto-full.pdf) / 5))
    run --quiet --color auto --target-size $target --output auto-fit.pdf p1.jpg text.png p2.jpg
    expect_rc 0 "--color auto --target-size $target"
    expect_valid_pdf auto-fit.pdf 3
    [ "$(stat -c %s auto-fit.pdf)" -le $target ] || fail "auto-fit.pdf is $(stat -c %s auto-fit.pdf) bytes, more than $target"
    [ "$(image_kinds auto-fit.pdf | awk '{print $1, $2}' | tr '\n' ' ')" = "rgb 8 gray 1 rgb 8 " ] ||
        fail "auto with --target-size: $(image_kinds auto-fit.pdf)"
    bits() { pdfimages -list "$1" | awk 'NR==4 {print $4, $5, $15}'; }
    [ "$(bits auto-fit.pdf)" = "$(bits auto-full.pdf)" ] ||
        fail "the black-and-white page changed: $(bits auto-fit.pdf), not $(bits auto-full.pdf)"
    # Grey: every page a grey JPEG, within the size.
    run --quiet --color gray --target-size $target --output grey-fit.pdf p1.jpg p2.jpg
    expect_rc 0 "--color gray --target-size $target"
    [ "$(stat -c %s grey-fit.pdf)" -le $target ] || fail "grey-fit.pdf is $(stat -c %s grey-fit.pdf) bytes"
    [ "$(image_kinds grey-fit.pdf | sort -u)" = "gray 8 jpeg" ] || fail "grey with --target-size: $(image_kinds grey-fit.pdf)"
    ;;

output_is_input)
    # The output named as one of the inputs, directly, through a symbolic link and through a
    # hard link: a usage error, and the photo keeps its bytes.
    cp "$red" photo.png
    ln -s photo.png soft.png
    ln photo.png hard.png
    for out in photo.png soft.png hard.png; do
        run --output "$out" "$blue" photo.png
        expect_rc 2 "--output $out with photo.png among the inputs"
        grep -q "would be overwritten" err.txt || fail "--output $out: $(head -1 err.txt)"
        cmp -s "$red" photo.png || fail "--output $out changed the input photo"
    done
    # A different file of the same name elsewhere is no conflict.
    mkdir other && cp "$red" other/photo.png
    run --quiet --output other/photo.png photo.png
    expect_rc 0 "an output that only shares an input's name"
    expect_valid_pdf other/photo.png 1
    cmp -s "$red" photo.png || fail "the input changed"
    expect_only_files photo.png soft.png hard.png other
    ;;

color_options)
    run --help
    grep -q -- "--color MODE" out.txt || fail "--help does not mention --color"
    make_sentinel target.pdf
    while IFS='|' read -r args word; do
        # shellcheck disable=SC2086
        run $args
        expect_rc 2 "$args"
        grep -q -- "$word" err.txt || fail "message for '$args' lacks '$word': $(head -1 err.txt)"
        grep -q "^Usage: quireon-varu" err.txt || fail "no usage after the error for '$args'"
    done <<EOF
--output target.pdf --color grey $red|--color takes auto, color, gray or bw, not "grey"
--output target.pdf --color= $red|not ""
--output target.pdf --color|--color needs a value
EOF
    expect_sentinel target.pdf
    # Upper case is taken, as for --paper; --color color is the default, byte for byte (the
    # date and the file ID come from the clock: compared without them).
    run --quiet --output default.pdf "$red" "$blue"
    run --quiet --color=COLOR --output color.pdf "$red" "$blue"
    expect_rc 0 "--color=COLOR"
    cmp -s <(grep -av 'CreationDate\|/ID' default.pdf) <(grep -av 'CreationDate\|/ID' color.pdf) ||
        fail "--color color differs from the default"
    [ "$(image_kinds color.pdf | sort -u)" = "rgb 8 jpeg" ] || fail "colour pages: $(image_kinds color.pdf)"
    grep -aq ImageB color.pdf && fail "a colour document names the grey procedure set"
    expect_only_files target.pdf default.pdf color.pdf
    ;;

color_bw)
    # Black and white: one bit per pixel, a quarter of the default's size at most, and
    # readable: the text's pixels black, the paper white, for the page as printed, scanned
    # and photographed under uneven light.
    make_pages
    run --quiet --output colour.pdf text.png scan.jpg photographed.jpg
    expect_rc 0 "the default"
    run --quiet --color bw --output bw.pdf text.png scan.jpg photographed.jpg
    expect_rc 0 "--color bw"
    expect_valid_pdf bw.pdf 3
    [ "$(head -c 8 bw.pdf)" = "%PDF-1.3" ] || fail "not PDF 1.3: $(head -c 8 bw.pdf)"
    [ "$(image_kinds bw.pdf | awk '{print $1, $2}' | sort -u)" = "gray 1" ] ||
        fail "not one bit deep: $(image_kinds bw.pdf)"
    image_kinds bw.pdf | grep -q ccitt || fail "no page in Group 4: $(image_kinds bw.pdf)"
    colour=$(stat -c %s colour.pdf)
    small=$(stat -c %s bw.pdf)
    [ $((small * 4)) -le "$colour" ] || fail "bw is $small bytes, the default $colour"
    rm -f page-*.png
    pdfimages -png bw.pdf page
    for n in 000 001 002; do
        read -r hit stray <<<"$(mask_scores page-$n.png)"
        [ "$hit" -ge 90 ] || fail "page $n: only $hit % of the text is black"
        [ "$stray" -le 10 ] || fail "page $n: $stray per mille of the paper is black"
    done
    # Random dots cost Group 4 more than plain bits: they go deflated, and come back the same.
    convert -size 301x200 xc: +noise Random -colorspace Gray -threshold 50% dots.png
    run --quiet --color bw --output dots.pdf dots.png
    expect_valid_pdf dots.pdf 1
    [ "$(image_kinds dots.pdf)" = "gray 1 image" ] || fail "dots: $(image_kinds dots.pdf)"
    rm -f dots-*.png
    pdfimages -png dots.pdf dots
    [ "$(compare -metric AE dots.png dots-000.png null: 2>&1)" = 0 ] || fail "the dots changed"
    # Grey: a one-component JPEG with the grey of the source (ITU-R 601 luma).
    run --quiet --color gray --output grey.pdf photographed.jpg colour-photo.jpg
    expect_rc 0 "--color gray"
    expect_valid_pdf grey.pdf 2
    [ "$(image_kinds grey.pdf | sort -u)" = "gray 8 jpeg" ] || fail "grey pages: $(image_kinds grey.pdf)"
    rm -f img-*.jpg
    pdfimages -j grey.pdf img
    for pair in "img-000.jpg photographed.jpg" "img-001.jpg colour-photo.jpg"; do
        read -r got source <<<"$pair"
        error=$(compare -metric RMSE "$got" \( "$source" -colorspace Rec601Luma \) null: 2>&1 |
            sed 's/.*(\(.*\))/\1/')
        awk -v e="$error" 'BEGIN {exit !(e < 0.03)}' || fail "$got is not the grey of $source: $error"
    done
    ;;

color_auto)
    # Each line: an image and the kind auto picks for it. Debian's wallpapers, where
    # bench/photos.sh installed them, add colour photos and, turned grey, grey photos.
    make_pages
    table="text.png|gray 1
scan.jpg|gray 1
photographed.jpg|gray 1
colour-photo.jpg|rgb 8
grey-photo.jpg|gray 8
granite.jpg|gray 8"
    for wallpaper in /usr/share/backgrounds/Fossa_by_Jasper_Roks.jpg \
        /usr/share/backgrounds/Bridge_by_Sander_Klootwijk.jpg \
        /usr/share/backgrounds/free_by_Peter_Nerlich.jpg; do
        [ -f "$wallpaper" ] || continue
        name=$(basename "$wallpaper" .jpg)
        convert "$wallpaper" -resize 1600x1600 "$name.jpg"
        convert "$wallpaper" -resize 1600x1600 -colorspace Gray "$name-grey.jpg"
        table+=$'\n'"$name.jpg|rgb 8"$'\n'"$name-grey.jpg|gray 8"
    done
    files=()
    expected=""
    while IFS='|' read -r file kind; do
        files+=("$file")
        expected+="$file: $kind"$'\n'
    done <<<"$table"
    run --quiet --color auto --output auto.pdf "${files[@]}"
    expect_rc 0 "--color auto"
    expect_valid_pdf auto.pdf "${#files[@]}"
    got=$(paste -d' ' <(printf '%s:\n' "${files[@]}") <(image_kinds auto.pdf | awk '{print $1, $2}'))
    [ "$got"$'\n' = "$expected" ] || fail "auto picked:"$'\n'"$got"$'\n'"expected:"$'\n'"$expected"
    ;;

*)
    fail "unknown case"
    ;;
esac

[ "$failures" -eq 0 ] && echo "PASS [$CASE]"
[ "$failures" -eq 0 ]
