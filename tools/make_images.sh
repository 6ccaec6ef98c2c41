#!/usr/bin/env bash
# Draws the program's two images with ImageMagick: the 1000 x 1000 logo and the Windows icon
# (16 to 256 px). The results are committed; run this only to change them.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/resources"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

convert -size 1000x1000 xc:none \
    -fill '#1b2a44' -draw 'circle 500,500 500,30' \
    -fill none -stroke '#5aaaff' -strokewidth 34 -draw 'circle 500,500 500,70' \
    -stroke none -fill '#f0f0f0' -font "$font" -pointsize 300 -gravity center \
    -annotate +0+10 'JOV' \
    -fill '#5aaaff' -pointsize 70 -annotate +0+250 'INSTALLER' \
    -strip "$out/JOV_logo_1000x1000.png"

for s in 16 24 32 48 64 128 256; do
    convert "$out/JOV_logo_1000x1000.png" -resize ${s}x${s} -depth 8 -strip "$tmp/$s.png"
done
convert "$tmp"/16.png "$tmp"/24.png "$tmp"/32.png "$tmp"/48.png "$tmp"/64.png \
    "$tmp"/128.png "$tmp"/256.png "$out/JOV_logo.ico"
