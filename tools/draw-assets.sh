#!/bin/sh
# Regenerates every picture under assets/ with ImageMagick 6 (convert).
# Run from the repository root:  tools/draw-assets.sh
#
# Each icon is drawn on a canvas S times larger than its final size, using
# final-pixel coordinates behind a "scale S,S" prefix, and then reduced, which
# gives clean anti-aliased edges at small sizes.
set -eu

OUT=assets
[ -d "$OUT" ] || { echo "run from the repository root (no ./$OUT)" >&2; exit 1; }
command -v convert >/dev/null || { echo "ImageMagick 'convert' not found" >&2; exit 1; }
. tools/logo.sh

S=8            # supersampling factor
FONT=$(fc-match -f '%{file}' 'DejaVu Sans:bold' 2>/dev/null || true)
[ -n "$FONT" ] || FONT=DejaVu-Sans-Bold

NAVY='#13235b'
RED='#d32f2f'
REDDARK='#8e1b1b'
GREEN='#2e9e44'
GREENDARK='#1b6a2c'

# icon NAME W H DRAW...  -> transparent PNG of W x H drawn at S x scale
icon() {
    name=$1; w=$2; h=$3; shift 3
    convert -size $((w * S))x$((h * S)) xc:none \
        -draw "scale $S,$S $*" \
        -filter Lanczos -resize "${w}x${h}!" \
        -strip PNG32:"$OUT/$name"
}

# ---------------------------------------------------------------- background
# Dark warm charcoal, a faint wall-tile grid, fine grain and a soft vignette.
W=862; H=711
convert -size ${W}x${H} gradient:'#3b302a'-'#1d1815' \
    \( -size ${W}x${H} xc:none -fill none -stroke '#00000066' -strokewidth 2 \
       -draw "$(awk -v w=$W -v h=$H 'BEGIN{
            for (x = 36; x < w; x += 72) printf "line %d,0 %d,%d ", x, x, h;
            for (y = 30; y < h; y += 72) printf "line 0,%d %d,%d ", y, w, y }')" \
       -stroke '#ffffff14' -strokewidth 1 \
       -draw "$(awk -v w=$W -v h=$H 'BEGIN{
            for (x = 38; x < w; x += 72) printf "line %d,0 %d,%d ", x, x, h;
            for (y = 32; y < h; y += 72) printf "line 0,%d %d,%d ", y, w, y }')" \
       -blur 0x0.6 \) -composite \
    \( -size ${W}x${H} xc:'#808080' -seed 7 -attenuate 0.35 +noise Gaussian \
       -colorspace Gray -blur 0x0.5 \) -compose SoftLight -composite \
    \( -size 1240x1080 radial-gradient:'#ffffff'-'#4a4a4a' \
       -gravity center -crop ${W}x${H}+0+0 +repage \) -compose Multiply -composite \
    -strip -sampling-factor 4:2:0 -quality 88 "$OUT/background.jpg"

# ---------------------------------------------------------------- logo
# The mark (tools/logo.sh), then the name.
LW=230; LH=87; LS=4
convert -size $((LW * LS))x$((LH * LS)) xc:none \
    -draw "scale $LS,$LS $LOGO_MARK" \
    -font "$FONT" -pointsize $((28 * LS)) -gravity NorthWest \
    -fill '#00000080' -annotate +$((78 * LS))+$((25 * LS)) 'Fornalha' \
    -fill '#ffffff' -annotate +$((77 * LS))+$((24 * LS)) 'Fornalha' \
    -fill '#e8731c' -draw "rectangle $((77 * LS)),$((64 * LS)) $((223 * LS)),$((67 * LS))" \
    -filter Lanczos -resize "${LW}x${LH}!" -strip PNG32:"$OUT/logo.png"

# ---------------------------------------------------------------- close (40x36)
icon close.png 40 36 "
    fill '$REDDARK' roundrectangle 2,2 38,35 8,8
    fill '$RED' stroke '#ffffff' stroke-width 1.5 roundrectangle 2,1 38,33 8,8
    stroke '#ffffff' stroke-width 4.5 stroke-linecap round
    line 13,10 27,24 line 27,10 13,24"

# ---------------------------------------------------------------- panel close (30x25)
icon panel-close.png 30 25 "
    fill '$RED' stroke '$REDDARK' stroke-width 1 roundrectangle 1.5,1 28.5,24 5,5
    stroke '#ffffff' stroke-width 3.4 stroke-linecap round
    line 10,7 20,18 line 20,7 10,18"

# ---------------------------------------------------------------- arrows (30x28)
icon arrow-up.png 30 28 "
    fill '$NAVY' stroke '#ffffff' stroke-width 2 stroke-linejoin round
    path 'M 15,3 L 27.5,16 L 20,16 L 20,25 L 10,25 L 10,16 L 2.5,16 Z'"
icon arrow-down.png 30 28 "
    fill '$NAVY' stroke '#ffffff' stroke-width 2 stroke-linejoin round
    path 'M 15,25 L 27.5,12 L 20,12 L 20,3 L 10,3 L 10,12 L 2.5,12 Z'"

# ---------------------------------------------------------------- comment (20x23)
icon comment.png 20 23 "
    fill '#ffffff' stroke '$NAVY' stroke-width 2 stroke-linejoin round
    path 'M 5,2 L 15,2 Q 19,2 19,6 L 19,12 Q 19,16 15,16 L 10,16 L 4,21.5 L 5.5,16 L 5,16 Q 1,16 1,12 L 1,6 Q 1,2 5,2 Z'
    fill '$NAVY' stroke none
    circle 5.5,9 5.5,10.6 circle 10,9 10,10.6 circle 14.5,9 14.5,10.6"

# ---------------------------------------------------------------- unlock (32x32)
# Open padlock; the shackle arc is a polyline (stroked arcs would be closed).
SHACKLE=$(awk 'BEGIN{ printf "16.5,15 ";
    for (i = 0; i <= 24; i++) { a = 3.14159265 * (1 + i / 24);
        printf "%.2f,%.2f ", 22.5 + 6 * cos(a), 9 + 6 * sin(a) }
    printf "28.5,12.5" }')
icon unlock.png 32 32 "
    fill none stroke '#5b6472' stroke-width 3.4 stroke-linecap round stroke-linejoin round
    polyline $SHACKLE
    fill '#f2b01e' stroke '#8a5a00' stroke-width 1.4
    roundrectangle 1.5,14 23.5,30 3,3
    fill '$NAVY' stroke none
    circle 12.5,20.5 12.5,23
    rectangle 11.3,21 13.7,26.5"

# ---------------------------------------------------------------- dialog close button (84x36)
icon button-close.png 84 36 "
    fill '#9aa0a8' roundrectangle 1,2 83,35 9,9
    fill '#e9ecef' stroke '#6c737d' stroke-width 1.5 roundrectangle 1.5,1 82.5,33 9,9
    fill '$RED' stroke none roundrectangle 30,5 54,29 5,5
    stroke '#ffffff' stroke-width 3.6 stroke-linecap round
    line 36.5,11.5 47.5,22.5 line 47.5,11.5 36.5,22.5"

# ---------------------------------------------------------------- ok / cancel (32x32)
icon ok.png 32 32 "
    fill '$GREEN' stroke '$GREENDARK' stroke-width 1.2 circle 16,16 16,1.5
    fill none stroke '#ffffff' stroke-width 4 stroke-linecap round stroke-linejoin round
    polyline 8.5,16.5 13.8,22 23.5,10.5"
icon cancel.png 32 32 "
    fill '$RED' stroke '$REDDARK' stroke-width 1.2 circle 16,16 16,1.5
    stroke '#ffffff' stroke-width 4 stroke-linecap round
    line 10.5,10.5 21.5,21.5 line 21.5,10.5 10.5,21.5"

# ---------------------------------------------------------------- chooser actions (32x32)
# Order complete: two checks on a green disc; eliminate the order: a red bin; sold out: an amber ban sign.
icon order-ready.png 32 32 "
    fill '$GREEN' stroke '$GREENDARK' stroke-width 1.2 circle 16,16 16,1.5
    fill none stroke '#ffffff' stroke-width 3.2 stroke-linecap round stroke-linejoin round
    polyline 6,16.5 10.5,21 18.5,11.5
    polyline 13.5,19.5 15,21 23.5,11.5"
icon order-delete.png 32 32 "
    fill '$RED' stroke '$REDDARK' stroke-width 1.2
    roundrectangle 7,9 25,30 2.5,2.5
    roundrectangle 4.5,5 27.5,9 1.5,1.5
    roundrectangle 12.5,2 19.5,5 1,1
    stroke '#ffffff' stroke-width 2 stroke-linecap round
    line 12,13 12,26 line 16,13 16,26 line 20,13 20,26"
icon sold-out.png 32 32 "
    fill '#f2b01e' stroke '#8a5a00' stroke-width 1.2 circle 16,16 16,1.5
    fill none stroke '#ffffff' stroke-width 3.6 circle 16,16 16,7
    line 9.6,22.4 22.4,9.6"

# ---------------------------------------------------------------- dialog bar buttons (95x53)
# The sold-out dialog's row buttons and lift button, in the face of the dialog close button.
bar() {
    name=$1; shift
    icon "$name" 95 53 "
        fill '#9aa0a8' roundrectangle 1,3 94,52 10,10
        fill '#e9ecef' stroke '#6c737d' stroke-width 1.5 roundrectangle 1.5,1.5 93.5,49.5 10,10
        $*"
}
bar button-down.png "fill '$NAVY' stroke none path 'M 47.5,41 L 62,26 L 53,26 L 53,9 L 42,9 L 42,26 L 33,26 Z'"
bar button-up.png "fill '$NAVY' stroke none path 'M 47.5,9 L 62,24 L 53,24 L 53,41 L 42,41 L 42,24 L 33,24 Z'"
bar button-unlock.png "
    fill none stroke '#5b6472' stroke-width 3.4 stroke-linecap round
    line 50,23 50,16 line 62,16 62,19
    fill none stroke '#5b6472' stroke-width 3.4
    path 'M 50,16 A 6,6 0 0 1 62,16'
    fill '#f2b01e' stroke '#8a5a00' stroke-width 1.4 roundrectangle 34,22 58,42 3,3
    fill '$NAVY' stroke none circle 46,30 46,32.5 rectangle 44.8,30.5 47.2,37"
bar button-exit.png "
    fill '$RED' stroke none roundrectangle 33,10 62,39 6,6
    stroke '#ffffff' stroke-width 4.2 stroke-linecap round
    line 41,18 54,31 line 54,18 41,31"

echo "assets redrawn in $OUT/"
