#!/usr/bin/env bash
# Redraws icons/icon.png and icons/icon.icns. Not part of the build: the results are committed.
# Needs ImageMagick and icnsutils (png2icns).
set -euo pipefail
cd "$(dirname "$0")/../icons"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The placeholder page's mark, at icon size: a 135-degree #6366f1 -> #8b5cf6 rounded square, with a
# white "H" drawn from rounded bars so that no font is involved.
convert -size 412x412 -define gradient:angle=135 gradient:'#6366f1-#8b5cf6' "$tmp/gradient.png"
convert -size 512x512 xc:none "$tmp/gradient.png" -geometry +50+50 -composite \
  \( -size 512x512 xc:none -fill white -draw "roundrectangle 50,50 461,461 92,92" \) \
  -compose DstIn -composite \
  \( -size 512x512 xc:none -fill white \
     -draw "roundrectangle 176,148 212,364 14,14" -draw "roundrectangle 300,148 336,364 14,14" \
     -draw "rectangle 200,238 312,274" \) \
  -compose Over -composite -strip -define png:exclude-chunk=date,time PNG32:icon.png

sizes=()
for s in 16 32 128 256; do
  convert icon.png -resize "${s}x${s}" "PNG32:$tmp/icon_$s.png"
  sizes+=("$tmp/icon_$s.png")
done
png2icns icon.icns "${sizes[@]}" icon.png
