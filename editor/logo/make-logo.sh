#!/bin/sh
# Draws the product logo used by both plug-in editors: 360 x 360, RGBA, 8 bits
# per channel. Needs ImageMagick 6 and the DejaVu fonts (Debian).
# Usage: editor/logo/make-logo.sh [output.png]   (default: next to this script)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/logo.png}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Polygon of the wedge from the centre (180,180) between two angles in degrees
# (clockwise from 3 o'clock). Arcs are cut from full circles with these wedges
# because ImageMagick 6 closes stroked open arcs with a chord.
wedge() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    printf "polygon 180,180"
    for (t = a; t <= b; t += 2) { r = t * 3.14159265 / 180; printf " %.1f,%.1f", 180 + 260 * cos(r), 180 + 260 * sin(r) }
    r = b * 3.14159265 / 180; printf " %.1f,%.1f", 180 + 260 * cos(r), 180 + 260 * sin(r)
  }'
}
# arc COLOUR WIDTH FROM TO FILE: a stroked ring segment of radius 118.
arc() {
  convert -size 360x360 xc:none -fill none -stroke "$1" -strokewidth "$2" -draw 'circle 180,180 298,180' "$tmp/c.png"
  convert -size 360x360 xc:black -fill white -draw "$(wedge "$3" "$4")" "$tmp/w.png"
  convert "$tmp/c.png" \( "$tmp/c.png" -alpha extract "$tmp/w.png" -compose Multiply -composite \) \
    -alpha off -compose CopyOpacity -composite "$5"
}

# Dark tile with a soft top-left light, clipped to a rounded square.
convert -size 360x360 radial-gradient:'#2a3246'-'#0c0f16' -distort SRT '0.9 0 -60,-70' "$tmp/fill.png"
convert -size 360x360 xc:none -fill white -draw 'roundrectangle 0,0 359,359 64,64' "$tmp/mask.png"
convert "$tmp/fill.png" "$tmp/mask.png" -alpha off -compose CopyOpacity -composite "$tmp/tile.png"

# Neon ring open at the bottom: cyan into magenta, over a wide faint glow.
arc '#19F0D8' 24 130 410 "$tmp/glow0.png"
convert "$tmp/glow0.png" -blur 0x14 -channel A -evaluate multiply 0.55 +channel "$tmp/glow.png"
arc '#19F0D8' 9 130 272 "$tmp/a1.png"
arc '#6FA6EC' 9 270 342 "$tmp/a2.png"
arc '#B45CFF' 9 340 410 "$tmp/a3.png"

# Monogram and a small "live" dot in the gap of the ring.
convert -size 360x360 xc:none -font DejaVu-Sans-Bold -pointsize 118 -fill '#F7ECD2' \
  -gravity center -annotate +0-4 'TQ' "$tmp/text.png"
convert -size 360x360 xc:none -fill '#B45CFF' -draw 'circle 180,298 180,286' \
  -fill '#F7ECD2' -draw 'circle 180,298 180,293' "$tmp/dot.png"

convert "$tmp/tile.png" "$tmp/glow.png" -compose Over -composite \
  "$tmp/a1.png" -compose Over -composite "$tmp/a2.png" -compose Over -composite \
  "$tmp/a3.png" -compose Over -composite \
  "$tmp/text.png" -compose Over -composite \
  "$tmp/dot.png" -compose Over -composite \
  "$tmp/mask.png" -alpha off -compose CopyOpacity -composite \
  -depth 8 -strip "PNG32:$out"
