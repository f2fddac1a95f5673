#!/usr/bin/env bash
# Regenerates the launcher page's art and font into ui/assets/:
#   hero.png          still background (1280x720 RGB), the video's first frame rendered losslessly
#   hero.mp4          the looping background video (1280x720 H.264 at 15 fps, 10 s, periodic motion, no audio)
#   hero_poster.jpg   the video's first frame as decoded from hero.mp4, so poster and video swap seamlessly
#   logo.png          the mark shown beside the "TORVA" wordmark (489x194 RGBA)
#   fonts/Orbitron.ttf, fonts/OFL.txt   the Orbitron variable font (wght 400-900) and its licence
#
# Needs, all from Debian unless noted:
#   imagemagick (convert, or magick), ffmpeg (with libx264), woff2 (woff2_decompress), gawk or mawk,
#   npm (only to fetch @fontsource-variable/orbitron from the npm registry).
#   apt-get install -y imagemagick ffmpeg woff2 npm
#
# Usage: tools/assets/make-assets.sh [--art-only|--font-only|--still-only]
#   --still-only repaints just hero.png, the quick loop while tuning the picture.
#   KEEP_WORK=1 keeps the scratch folder with every intermediate layer, for tuning.
#
# Every random choice is seeded, so a rerun with the same tool versions paints the same picture.
# The art is the committed copy; nothing in the build or tests runs this script.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
out="$root/ui/assets"
what=${1:-all}

if command -v magick >/dev/null 2>&1; then IM=(magick); else IM=(convert); fi

work=$(mktemp -d "${TMPDIR:-/tmp}/torva-assets.XXXXXX")
cleanup() { if [[ -n ${KEEP_WORK:-} ]]; then echo "scratch kept in $work" >&2; else rm -rf "$work"; fi; }
trap cleanup EXIT

need() { command -v "$1" >/dev/null 2>&1 || { echo "make-assets: '$1' is missing (apt-get install -y $2)" >&2; exit 1; }; }

W=1280 H=720
# where the light sits: just behind the fortress' gatehouse
GX=944 GY=376
FPS=15 SECS=10

# ---------------------------------------------------------------------------------------------------------------
# Shapes. Written with awk so the outlines are plain numbers anyone can tweak, not hand-drawn paths.

write_shape_scripts() {
  # A ridge line: a few octaves of sines, pulled down around dipx so the light shows over it.
  cat > "$work/ridge.awk" <<'EOF'
BEGIN {
  srand(seed); n = 6
  for (i = 1; i <= n; i++) { f[i] = (0.003 + rand() * 0.004) * (1.9 ^ (i - 1)); p[i] = rand() * 6.283; a[i] = amp / (1.8 ^ (i - 1)) }
  printf "polygon "
  for (x = -8; x <= 1288; x += step) {
    y = base
    for (i = 1; i <= n; i++) y += a[i] * sin(f[i] * x + p[i])
    d = (x - dipx) / dipw
    y += dip * exp(-d * d)
    y += (rand() - 0.5) * rough
    printf "%d,%.1f ", x, y
  }
  printf "1288,760 -8,760\n"
}
EOF

  # Rock outlines: "poly x y" then legs "x y steps jitter"; each leg wanders sideways so no edge is ruler-straight.
  cat > "$work/rocks.awk" <<'EOF'
function leg(x0, y0, x1, y1, n, amp,   i, f, x, y) {
  for (i = 1; i <= n; i++) {
    f = i / n; x = x0 + (x1 - x0) * f; y = y0 + (y1 - y0) * f
    if (i < n) { x += (rand() - 0.5) * amp; y += (rand() - 0.5) * amp * 0.5 }
    printf "%.1f,%.1f ", x, y
  }
}
BEGIN { srand(seed) }
$1 == "poly" {
  printf "polygon %s,%s ", $2, $3
  lx = $2; ly = $3
  for (k = 4; k + 3 <= NF; k += 4) { leg(lx, ly, $k, $(k + 1), $(k + 2), $(k + 3)); lx = $k; ly = $(k + 1) }
  printf "\n"
}
EOF

  # The fortress, placed at ox,base and scaled by s. Units are pixels at s=1, measured up from the base.
  # lights=1 prints only the lit windows and the gate, which get their own glowing layer.
  cat > "$work/fortress.awk" <<'EOF'
function X(v) { return ox + v * s }
function Y(v) { return base - v * s }
function merlons(x0, x1, y,   x) { for (x = x0; x + 4 <= x1; x += 9) printf "rectangle %.1f,%.1f %.1f,%.1f\n", X(x), Y(y + 5), X(x + 4), Y(y) }
function tower(x, w, top, roof) {
  printf "rectangle %.1f,%.1f %.1f,%.1f\n", X(x), Y(top), X(x + w), Y(0)
  if (roof > 0) {
    printf "polygon %.1f,%.1f %.1f,%.1f %.1f,%.1f\n", X(x - 3), Y(top), X(x + w / 2), Y(top + roof), X(x + w + 3), Y(top)
    printf "rectangle %.1f,%.1f %.1f,%.1f\n", X(x + w / 2 - 0.6), Y(top + roof + 12), X(x + w / 2 + 0.6), Y(top + roof)
  } else {
    printf "rectangle %.1f,%.1f %.1f,%.1f\n", X(x - 2), Y(top + 3), X(x + w + 2), Y(top)
    merlons(x - 2, x + w + 2, top + 3)
  }
}
lights && $1 == "window" { printf "rectangle %.1f,%.1f %.1f,%.1f\n", X($2), Y($3 + 5), X($2 + 2), Y($3) }
lights && $1 == "gate" {
  printf "rectangle %.1f,%.1f %.1f,%.1f\n", X($2), Y($4), X($3), Y(0)
  printf "ellipse %.1f,%.1f %.1f,%.1f 180,360\n", X(($2 + $3) / 2), Y($4), ($3 - $2) / 2 * s, ($3 - $2) / 2 * s
}
lights { next }
$1 == "wall" { printf "rectangle %.1f,%.1f %.1f,%.1f\n", X($2), Y($4), X($3), Y(0); merlons($2, $3, $4) }
$1 == "tower" { tower($2, $3, $4, $5) }
EOF

  # wall x0 x1 height | tower x width height roof (0 = battlements) | window x height | gate x0 x1 height
  cat > "$work/fortress.txt" <<'EOF'
wall 0 300 50
wall 120 220 78
tower 4 20 96 28
tower 40 26 130 0
tower 78 22 150 50
tower 118 50 118 0
tower 138 14 150 20
tower 184 32 190 110
tower 228 20 148 46
tower 262 26 112 0
tower 292 14 84 24
window 11 70
window 52 100
window 52 62
window 88 124
window 126 92
window 159 88
window 199 168
window 199 124
window 236 110
window 274 80
window 32 30
window 250 34
gate 136 150 16
EOF

  # the crag under the fortress, and the near rocks framing the bottom corners
  cat > "$work/crag.txt" <<'EOF'
poly 700 720 738 600 8 14 770 520 6 12 796 468 4 8 810 446 2 4 1096 446 1 0 1110 470 3 6 1126 520 4 10 1150 600 6 14 1196 720 8 16
EOF
  cat > "$work/near.txt" <<'EOF'
poly -10 560 120 590 6 18 260 640 7 20 420 700 7 18 470 730 2 6 -10 730 1 0
poly 1290 540 1180 566 5 14 1090 610 5 16 1010 660 5 14 930 730 5 12 1290 730 1 0
EOF
}

# ---------------------------------------------------------------------------------------------------------------
# Layers. Everything that does not move is flattened into base.png; what moves stays separate for ffmpeg.

paint_layers() {
  local im=("${IM[@]}") d=$work
  # ffmpeg ignores a layer's alpha when it is not overlaid, so colour layers are flattened onto black
  local flat=(-background black -alpha remove -alpha off)
  cd "$d"

  # sky: near-black overhead, a dim ember-brown band at the horizon, broken up by cloud banks
  "${im[@]}" -size ${W}x${H} gradient:'#030304'-'#1b1309' -sigmoidal-contrast 5,72% sky0.png
  "${im[@]}" -seed 4 -size 160x360 plasma:fractal -colorspace gray -blur 0x1 -resize ${W}x${H}! -auto-level \
      -sigmoidal-contrast 6,55% clouds.png

  # the light: wide dim halo, golden body, hot core. Drawn small and scaled up where soft: big blurs are slow.
  "${im[@]}" -size 320x180 xc:black -fill white -draw "ellipse $((GX / 4)),$((GY / 4)) 170,50 0,360" -blur 0x28 \
      -resize ${W}x${H}! +level-colors black,'#7a4c00' "${flat[@]}" halo.png
  "${im[@]}" -size 320x180 xc:black -fill white -draw "ellipse $((GX / 4)),$((GY / 4)) 46,14 0,360" -blur 0x9 \
      -resize ${W}x${H}! +level-colors black,'#e8a800' "${flat[@]}" body.png
  "${im[@]}" -size ${W}x${H} xc:black -fill white -draw "ellipse $GX,$GY 70,22 0,360" -blur 0x16 \
      +level-colors black,'#fff4c0' "${flat[@]}" core.png
  "${im[@]}" halo.png body.png -compose screen -composite core.png -compose screen -composite glow.png
  "${im[@]}" glow.png \( clouds.png +level 30%,100% \) -compose multiply -composite glowc.png
  "${im[@]}" sky0.png \( clouds.png +level 50%,100% \) -compose multiply -composite glowc.png -compose screen -composite \
      \( core.png -level 0,60% \) -compose screen -composite sky.png

  # masks: far and middle ridges, the fortress on its crag, the near rocks
  awk -v seed=11 -v base=446 -v amp=26 -v step=5 -v rough=2 -v dip=24 -v dipx=930 -v dipw=240 -f ridge.awk > far.mvg
  awk -v seed=23 -v base=512 -v amp=36 -v step=4 -v rough=3 -v dip=30 -v dipx=930 -v dipw=260 -f ridge.awk > mid.mvg
  awk -v ox=796 -v base=452 -v s=1 -f fortress.awk fortress.txt > fort.mvg
  awk -v ox=796 -v base=452 -v s=1 -v lights=1 -f fortress.awk fortress.txt > lights.mvg
  awk -v seed=5 -f rocks.awk crag.txt > crag.mvg
  awk -v seed=9 -f rocks.awk near.txt > near.mvg
  # (the drawing is passed inline: ImageMagick's default policy refuses -draw @file)
  "${im[@]}" -size ${W}x${H} xc:black -fill white -draw "$(cat far.mvg)" m_far.png
  "${im[@]}" -size ${W}x${H} xc:black -fill white -draw "$(cat mid.mvg)" m_mid.png
  "${im[@]}" -size ${W}x${H} xc:black -fill white -stroke white -strokewidth 2 -draw "$(cat fort.mvg)" \
      -stroke none -draw "$(cat crag.mvg)" m_fort.png
  "${im[@]}" -size ${W}x${H} xc:black -fill white -draw "$(cat near.mvg)" -blur 0x0.6 m_near.png

  # ridges take the sky's own colour, darker the nearer they are, so the light bleeds into the haze
  "${im[@]}" sky.png -modulate 55,90 \( -size ${W}x${H} gradient:'#000000'-'#2a1a0c' \) -compose screen -composite c_far.png
  "${im[@]}" sky.png -modulate 26,80 c_mid.png
  "${im[@]}" sky.png c_far.png m_far.png -composite c_mid.png m_mid.png -composite \
      \( -size ${W}x${H} xc:'#0a0706' \) m_fort.png -composite back.png

  # lit windows and the open gate
  "${im[@]}" -size ${W}x${H} xc:black -fill '#d99a00' -draw "$(cat lights.mvg)" \( +clone -blur 0x3 \) -compose screen -composite \
      \( +clone -blur 0x10 \) -compose screen -composite "${flat[@]}" lights.png
  "${im[@]}" back.png lights.png -compose screen -composite \
      \( +clone -level 45%,100% -resize 25% -blur 0x4 -resize ${W}x${H}! -evaluate multiply 0.6 \) -compose screen -composite base.png

  # light shafts: whatever of the light the fortress and hills do not hide, smeared outward from the source in
  # polar space. Two variants with different streaks, so the video can cross-fade between them. Stored at
  # eight times their strength so 8-bit files keep the faint streaks; the video scales them back down.
  "${im[@]}" glow.png \( m_fort.png m_mid.png -compose lighten -composite -negate \) -compose multiply -composite \
      -level 20%,100% -resize 50% -colorspace gray shaft_src.png
  "${im[@]}" -size 640x360 xc:black -fill white -draw "ellipse $((GX / 2)),$((GY / 2)) 300,180 0,360" -resize 25% -blur 0x8 \
      -resize 640x360! \( -size 640x360 gradient:white-black -sigmoidal-contrast 10,30% \) -compose multiply -composite shaft_env.png
  local v
  for v in 1 2; do
    "${im[@]}" shaft_src.png -virtual-pixel black -distort DePolar "700,0 $((GX / 2)),$((GY / 2))" \
        \( -seed $((7 + v)) -size 640x1 xc: +noise Random -colorspace gray -blur 0x1 -scale 640x360! -level 10%,100% \) \
        -compose multiply -composite -motion-blur 0x70+270 \
        -distort Polar "700,0 $((GX / 2)),$((GY / 2))" -set option:distort:viewport 640x360+0+0 \
        shaft_env.png -compose multiply -composite -evaluate multiply 8 -depth 8 shafts$v.png
  done

  # fog: sideways-stretched noise that wraps at its ends so it can drift forever; stored twice side by side
  "${im[@]}" \( -seed 21 -size 128x40 xc: +noise Random -colorspace gray -virtual-pixel tile -blur 0x3 -auto-level \
        -resize ${W}x240! \) \
      \( -seed 22 -size 320x60 xc: +noise Random -colorspace gray -virtual-pixel tile -blur 0x2 -auto-level \
        -resize ${W}x240! \) -compose blend -define compose:args=70 -composite \
      -virtual-pixel tile -blur 0x10 -auto-level -sigmoidal-contrast 5,50% fog1.png
  "${im[@]}" fog1.png fog1.png +append -depth 8 fogtex.png
  # where fog may be: a band across the crag's foot, thinner toward the dark left; and its colour, warm by the light
  "${im[@]}" -size ${W}x240 gradient:white-black -function Polynomial -4,4,0 -evaluate pow 2 \
      \( -size 240x${W} gradient:'#ffffff'-'#505050' -rotate 90 \) -compose multiply -composite -evaluate multiply 0.85 \
      -depth 8 fogenv.png
  "${im[@]}" glow.png -crop ${W}x240+0+440 +repage -modulate 100,70 \( -size ${W}x240 xc:'#40342a' \) -compose screen -composite \
      "${flat[@]}" fogcol.png

  # near rocks, their top edge caught by the light
  "${im[@]}" m_near.png \( +clone -roll +0+3 -negate \) -compose multiply -composite -blur 0x1.2 \
      \( glow.png -colorspace gray -level 0,40% \) -compose multiply -composite +level-colors black,'#ffb000' "${flat[@]}" rim.png
  "${im[@]}" \( -size ${W}x${H} xc:'#050404' rim.png -compose screen -composite \) m_near.png -alpha off \
      -compose copy_opacity -composite near.png

  # embers: two sheets that wrap top to bottom, a near one of larger, softer sparks and a far one of pinpricks,
  # a little wider than the frame so they can sway. Denser toward the light and the right-hand side.
  embers spark 3 80 720 2.2 > embers_near.mvg
  embers bokeh 4 7 720 0 > embers_bokeh.mvg
  embers spark 5 110 360 0.9 > embers_far.mvg
  "${im[@]}" -size 1320x720 xc:black -draw "$(cat embers_near.mvg)" "${flat[@]}" \( +clone -blur 0x3 \) -compose screen -composite \
      \( +clone -blur 0x8 \) -compose screen -composite \
      \( -size 1320x720 xc:black -draw "$(cat embers_bokeh.mvg)" "${flat[@]}" -blur 0x3 \) -compose screen -composite \
      "${flat[@]}" near_sheet.png
  "${im[@]}" near_sheet.png near_sheet.png -append -depth 8 embers_near.png
  "${im[@]}" -size 1320x360 xc:black -draw "$(cat embers_far.mvg)" "${flat[@]}" \( +clone -blur 0x1.5 \) -compose screen -composite \
      "${flat[@]}" far_sheet.png
  "${im[@]}" far_sheet.png far_sheet.png far_sheet.png -append -depth 8 embers_far.png

  # the corners stay dark for the controls that sit there; the light stays open
  "${im[@]}" -size 320x180 xc:black -fill white -draw "ellipse 222,106 128,84 0,360" -blur 0x30 -resize ${W}x${H}! \
      +level 8%,100% -depth 8 vignette.png
  cd - >/dev/null
}

# embers spark|bokeh SEED COUNT SHEET_HEIGHT MAX_RADIUS: ImageMagick draw commands; each spark is drawn again one sheet
# up and down so it wraps across the seam.
embers() {
  awk -v kind="$1" -v seed="$2" -v n="$3" -v h="$4" -v rmax="$5" 'BEGIN {
    srand(seed)
    for (i = 0; i < n; i++) {
      side = rand() < 0.82 ? 1 : -0.9
      x = 640 + (rand() ^ 0.7) * 680 * side
      y = rand() * h
      r = 0.6 + (rand() ^ 3) * rmax
      c = rand() < 0.6 ? "#ffda04" : "#ffc400"; if (rand() < 0.3) c = "#ff9a20"
      a = 0.3 + rand() * 0.7
      if (kind == "bokeh") { r = 6 + rand() * 8; a = 0.10 + rand() * 0.10 }
      for (k = -1; k <= 1; k++) printf "fill %s fill-opacity %.2f circle %.1f,%.1f %.1f,%.1f\n", c, a, x, y + k * h, x + r, y + k * h
    }
  }'
}

# ---------------------------------------------------------------------------------------------------------------
# Motion. Every movement has a period that divides the loop, so frame 300 would be frame 0 again:
#   embers rise one sheet height per loop and sway on a sine; the shafts cross-fade between two streak patterns
#   and breathe; the fog drifts, two copies cross-fading so that the drift can be slow yet still come back round.

graph() {
  local ph="2*PI*t/$SECS"
  cat <<EOF
[1][2]blend=all_expr='(A*(0.5+0.5*cos(2*PI*T/$SECS))+B*(0.5-0.5*cos(2*PI*T/$SECS)))*(1+0.18*sin(2*PI*T/$SECS)+0.06*sin(6*PI*T/$SECS))',
  scale=${W}:${H},format=gbrp,colorchannelmixer=rr=0.12:gg=0.088:bb=0.017[shafts];
[0]format=gbrp[base];
[base][shafts]blend=all_mode=screen[lit];
[3]split[fa][fb];
[fa]crop=${W}:240:x='mod(18*t,${W})':y=0[fa1];
[fb]crop=${W}:240:x='mod(18*t-18*$SECS+${W},${W})':y=0[fb1];
[fa1][fb1]blend=all_expr='A*(1-T/$SECS)+B*T/$SECS'[fmix];
[fmix][4]blend=all_mode=multiply[falpha];
[5]format=gbrp[fcol];
[fcol][falpha]alphamerge[fog];
[lit][fog]overlay=x=0:y=440:format=gbrp[fogged];
[fogged][6]overlay=x=0:y=0:format=gbrp[framed];
[7]crop=${W}:${H}:x='20+20*sin($ph)':y='mod(72*t,720)',format=gbrp[en];
[8]crop=${W}:${H}:x='20+14*sin($ph+1.3)':y='mod(36*t,360)',format=gbrp[ef];
[framed][ef]blend=all_mode=screen[e1];
[e1][en]blend=all_mode=screen[e2];
[9]format=gbrp[vig];
[e2][vig]blend=all_mode=multiply
EOF
}

render() {
  local d=$work
  local inputs=()
  local f
  for f in base shafts1 shafts2 fogtex fogenv fogcol near embers_near embers_far vignette; do
    inputs+=(-loop 1 -framerate $FPS -i "$d/$f.png")
  done
  local fg
  fg=$(graph | tr -d '\n')

  # the still: the loop's first frame, lossless
  ffmpeg -hide_banner -loglevel error -y "${inputs[@]}" -filter_complex "$fg,format=rgb24" -frames:v 1 \
      -fflags +bitexact -flags +bitexact "$d/hero.png"
  if [[ ${1:-} == still ]]; then cp "$d/hero.png" "$out/"; return; fi

  # The loop: video only (it plays muted, so an audio track would only cost a decoder). 15 frames a
  # second: the light, fog and embers drift slowly enough that the frames between add nothing a
  # player sees, and a machine without a GPU paints every frame on the CPU.
  ffmpeg -hide_banner -loglevel error -y "${inputs[@]}" \
      -filter_complex "$fg,format=yuv420p" -frames:v $((FPS * SECS)) -r $FPS \
      -c:v libx264 -preset slow -crf 22 -profile:v high -pix_fmt yuv420p -g $((FPS * 2)) -threads 2 \
      -an -movflags +faststart -map_metadata -1 -fflags +bitexact -flags:v +bitexact "$d/hero.mp4"

  # the poster is decoded from the video itself, so swapping poster for video changes nothing on screen
  ffmpeg -hide_banner -loglevel error -y -i "$d/hero.mp4" -frames:v 1 -q:v 2 -fflags +bitexact -flags +bitexact \
      "$d/hero_poster.jpg"

  cp "$d/hero.png" "$d/hero.mp4" "$d/hero_poster.jpg" "$out/"
}

# ---------------------------------------------------------------------------------------------------------------
# The mark: a winged gate. The crossbar and the stem make the T of the name, the doorway in the stem is lit like
# the fortress gate, and a yellow keystone sits on top. The page draws it 30 px high with a white rim, so every
# part and every gap is kept at least ~16 px here, about one screen pixel there.

make_logo() {
  local d=$work
  cat > "$d/logo.mvg" <<'EOF'
fill #0b0b0d
polygon 24,28 465,28 424,70 66,70
polygon 200,86 289,86 289,144 244.5,188 200,144
polygon 84,86 184,86 184,112 110,112
polygon 405,86 305,86 305,112 379,112
polygon 134,128 184,128 184,152 158,152
polygon 355,128 305,128 305,152 331,152
fill #ffda04
polygon 206,6 283,6 271,20 218,20
path 'M 227,152 L 227,119 A 17.5,17.5 0 0 1 262,119 L 262,152 L 244.5,169 Z'
EOF
  "${IM[@]}" -size 489x194 xc:none -draw "$(cat "$d/logo.mvg")" \
      -depth 8 -define png:color-type=6 -define png:exclude-chunks=date,time -strip "$out/logo.png"
}

# ---------------------------------------------------------------------------------------------------------------
# The font. Orbitron comes from the npm registry as a variable woff2; the page wants a plain TrueType file.

make_font() {
  need npm npm
  need woff2_decompress woff2
  local d=$work/font
  mkdir -p "$d" "$out/fonts"
  (cd "$d" && npm pack --silent @fontsource-variable/orbitron >/dev/null && tar xzf ./*.tgz)
  local woff="$d/package/files/orbitron-latin-wght-normal.woff2"
  [[ -f $woff ]] || { echo "make-assets: the package no longer has $(basename "$woff")" >&2; exit 1; }
  cp "$woff" "$d/Orbitron.woff2"
  woff2_decompress "$d/Orbitron.woff2"
  cp "$d/Orbitron.ttf" "$out/fonts/Orbitron.ttf"
  # the package's LICENSE carries the full OFL 1.1 text under the Orbitron copyright line
  grep -q "SIL OPEN FONT LICENSE Version 1.1" "$d/package/LICENSE" || {
    echo "make-assets: the package's LICENSE is not the OFL text; check it by hand" >&2; exit 1; }
  cp "$d/package/LICENSE" "$out/fonts/OFL.txt"
}

# ---------------------------------------------------------------------------------------------------------------

case $what in
  all | --art-only | --font-only | --still-only) ;;
  *) echo "usage: $0 [--art-only|--font-only|--still-only]" >&2; exit 2 ;;
esac
mkdir -p "$out"
if [[ $what != --font-only ]]; then
  need "${IM[0]}" imagemagick
  need ffmpeg ffmpeg
  need awk mawk
  write_shape_scripts
  paint_layers
  if [[ $what == --still-only ]]; then render still; else render; make_logo; fi
fi
if [[ $what == all || $what == --font-only ]]; then
  make_font
fi
echo "make-assets: wrote $(cd "$out" && ls -1 | tr '\n' ' ')" >&2
