#!/usr/bin/env bash
# Draws the page's small pictures into OUT (ImageMagick): the 16x16 RGBA pumpkin sprite and
# the 70x70 RGB avatars of the two built-in streamers. Made here, so they carry no licence
# but the project's own.
set -euo pipefail
out=${1:?usage: draw_pictures.sh OUT}
mkdir -p "$out/decor"

# The pumpkin: an orange body with darker ribs, a green stem, on a transparent ground.
convert -size 16x16 xc:none \
  -fill '#e8761c' -draw 'roundrectangle 1,4 14,14 4,4' \
  -fill '#c75a12' -draw 'rectangle 5,5 5,13' -draw 'rectangle 10,5 10,13' \
  -fill '#f59a3a' -draw 'rectangle 3,6 3,10' \
  -fill '#3f7d20' -draw 'rectangle 7,1 8,4' -draw 'point 9,2' \
  -fill '#2a1204' -draw 'point 5,8' -draw 'point 10,8' -draw 'rectangle 6,11 9,11' \
  -define png:color-type=6 "PNG32:$out/decor/pumpkin.png"

# An avatar: a two-colour diagonal ground with a ring and a bar.
avatar() {
  local file=$1 from=$2 to=$3
  convert -size 70x70 "gradient:$from-$to" -rotate 45 -gravity center -crop 70x70+0+0 +repage \
    -fill '#ffffff' -draw 'circle 35,35 35,12' \
    -fill "$from" -draw 'circle 35,35 35,17' \
    -fill '#ffffff' -draw "rectangle 31,24 39,46" \
    -alpha off -type TrueColor -define png:color-type=2 "PNG24:$out/$file"
}
avatar corvanta.png '#6441a5' '#1f1147'
avatar tarvelin_live.png '#0ea5e9' '#0b2a4a'
