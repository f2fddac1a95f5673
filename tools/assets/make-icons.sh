#!/usr/bin/env bash
# Regenerates the launcher's application icons into icons/ from the page's mark (ui/assets/logo.png):
#   32x32.png, 128x128.png, 128x128@2x.png (256x256)   RGBA PNGs, the window's icon and the hicolor theme's
#   icon.ico                                            16, 32, 48 and 256 px
#   icon.icns                                           16, 32, 128, 256 and 512 px
#
# The mark is black and yellow for a light backdrop; on the dark tile its black parts turn a warm off-white so
# the wings still read at 32 px, and the yellow stays the brand's.
#
# Needs, from Debian: imagemagick (convert, or magick), icnsutils (png2icns); missing ones are installed with apt.
#
# Usage: tools/assets/make-icons.sh
#   KEEP_WORK=1 keeps the scratch folder with the master tile, for tuning.
#
# PNG metadata is stripped (no dates), so a rerun with the same tool versions writes the same bytes.
# The icons are the committed copy; nothing in the build or tests runs this script.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
logo="$root/ui/assets/logo.png"
out="$root/icons"

need() {
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "make-icons: '$1' is missing; installing $2" >&2
  local sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "$2" >&2 ||
    { echo "make-icons: could not install $2 (apt-get install -y $2)" >&2; exit 1; }
}

if command -v magick >/dev/null 2>&1; then IM=(magick); else need convert imagemagick; IM=(convert); fi
need png2icns icnsutils

work=$(mktemp -d "${TMPDIR:-/tmp}/torva-icons.XXXXXX")
cleanup() { if [[ -n ${KEEP_WORK:-} ]]; then echo "scratch kept in $work" >&2; else rm -rf "$work"; fi; }
trap cleanup EXIT

# Everything is drawn once at 1024 px and only ever scaled down.
S=1024
R=184              # corner radius, about the proportion desktop icon tiles use
MARK_W=840         # the mark's width on the tile: wide enough to read at 32 px, with a margin

# The tile: a dark rounded square, warmer at the top, with a faint inner rim so it parts from a dark panel.
"${IM[@]}" -size ${S}x${S} gradient:'#1b1309-#0b0b0d' \
  \( -size ${S}x${S} xc:none -fill white -draw "roundrectangle 0,0 $((S - 1)),$((S - 1)) $R,$R" \) \
  -alpha off -compose CopyOpacity -composite "$work/base.png"
"${IM[@]}" -size ${S}x${S} xc:none -fill none -stroke 'rgba(255,218,4,0.22)' -strokewidth 10 \
  -draw "roundrectangle 6,6 $((S - 7)),$((S - 7)) $((R - 6)),$((R - 6))" "$work/rim.png"

# The mark: its near-black turns off-white, the yellow stays; then it is centred a little above the middle,
# where the eye puts the centre of a shape that is heavier on top.
"${IM[@]}" "$logo" -fill '#f1e9d8' -fuzz 12% -opaque '#0b0b0d' \
  -filter Lanczos -resize ${MARK_W}x "$work/mark.png"

"${IM[@]}" "$work/base.png" "$work/rim.png" -compose over -composite \
  "$work/mark.png" -gravity center -geometry +0-16 -compose over -composite \
  "$work/tile.png"

png() { # png SIZE OUT
  "${IM[@]}" "$work/tile.png" -filter Lanczos -resize "$1x$1" -depth 8 -define png:color-type=6 \
    -define png:exclude-chunks=date,time -strip "$2"
}

mkdir -p "$out"
png 32 "$out/32x32.png"
png 128 "$out/128x128.png"
png 256 "$out/128x128@2x.png"

for s in 16 32 48 128 256 512; do png "$s" "$work/$s.png"; done
"${IM[@]}" "$work/16.png" "$work/32.png" "$work/48.png" "$work/256.png" "$out/icon.ico"
rm -f "$out/icon.icns"
png2icns "$out/icon.icns" "$work/16.png" "$work/32.png" "$work/128.png" "$work/256.png" "$work/512.png" >/dev/null

echo "make-icons: wrote $(cd "$out" && echo 32x32.png 128x128.png 128x128@2x.png icon.ico icon.icns) in $out" >&2
