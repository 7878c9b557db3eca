#!/bin/sh
# Draws the application icon (the oven mouth with its flame, as in the logo) at the sizes the
# package installs. Run from the repository root:  packaging/draw-icon.sh
set -eu

OUT=packaging/icons
[ -d "$OUT" ] || { echo "run from the repository root (no ./$OUT)" >&2; exit 1; }
command -v convert >/dev/null || { echo "ImageMagick 'convert' not found" >&2; exit 1; }
# The logo's mark, drawn as in the logo.
. tools/logo.sh

# Drawn once on a 96-unit square at 16 pixels a unit, then reduced to each size.
U=16
convert -size $((96 * U))x$((96 * U)) xc:none \
    -draw "scale $U,$U
        fill '#1d1815' roundrectangle 3,4 93,94 18,18
        fill '#3b302a' stroke '#e8731c' stroke-width 2.5 roundrectangle 3,2 93,92 18,18
        translate 12,2 $LOGO_MARK" \
    "$OUT/master.miff"
for size in 48 64 128 256; do
    convert "$OUT/master.miff" -filter Lanczos -resize "${size}x${size}!" -strip PNG32:"$OUT/fornalha-$size.png"
done
rm -f "$OUT/master.miff"
