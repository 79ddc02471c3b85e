#!/usr/bin/env bash
# Regenerates the images of the resource collection: the header banner of
# the main window, the product logo and the window icon made from it; and
# the desktop icons in hicolor/ that the package installs.
# Needs ImageMagick 6 (convert). The build uses the committed files only.
set -euo pipefail
cd "$(dirname "$0")"
fonts=../fonts
bold=$fonts/Ubuntu-B.ttf
regular=$fonts/Ubuntu-R.ttf
narrow=$fonts/ARIALN.TTF

navy='#0b2f6b'
blue='#1565c0'
light='#e8f0fa'
accent='rgb(255,100,10)'

# Product logo, 256 x 256: a blue tile with the product mark.
convert -size 256x256 xc:none \
    \( -size 240x240 gradient:'#2f7fdc'-'#0b3f91' \
       \( -size 240x240 xc:black -fill white -draw 'roundrectangle 0,0 239,239 40,40' \) \
       -alpha off -compose CopyOpacity -composite \) \
    -geometry +8+8 -compose Over -composite \
    -fill none -stroke 'rgba(255,255,255,0.35)' -strokewidth 3 \
    -draw 'roundrectangle 18,18 237,237 32,32' \
    -stroke none -fill white -font "$bold" -pointsize 92 \
    -gravity center -annotate +0-14 'NX4' \
    -fill "$accent" -pointsize 64 -annotate +92-50 '+' \
    -fill 'rgba(255,255,255,0.85)' -font "$regular" -pointsize 22 \
    -annotate +0+62 'REMOTE I/O' \
    -strip PNG32:'NX4_blau 256.png'

# Window icon: the logo at the usual icon sizes.
convert 'NX4_blau 256.png' -define icon:auto-resize=64,48,32,24,16 nx4.ico

# Header banner, 1400 x 113: maker on a navy field, product on a light one
# with a fine grid, an accent rule along the bottom.
convert -size 1400x113 gradient:white-"$light" \
    -fill none -stroke 'rgba(21,101,192,0.10)' -strokewidth 1 \
    -draw "$(for x in $(seq 460 24 1400); do printf 'line %d,0 %d,113 ' "$x" "$x"; done)" \
    -draw "$(for y in $(seq 5 24 113); do printf 'line 440,%d 1400,%d ' "$y" "$y"; done)" \
    -stroke none -fill "$navy" -draw 'polygon 0,0 420,0 380,113 0,113' \
    -fill "$blue" -draw 'polygon 420,0 436,0 396,113 380,113' \
    -fill white -font "$bold" -pointsize 44 -annotate +36+62 'KORVA' \
    -fill 'rgba(255,255,255,0.8)' -font "$regular" -pointsize 17 -annotate +38+88 'Automation GmbH' \
    -fill "$navy" -font "$bold" -pointsize 40 -annotate +480+60 'NX4+ Voriza' \
    -fill '#3d5a80' -font "$narrow" -pointsize 19 \
    -annotate +482+88 'Ethernet search and IP configuration for NX4+ Remote I/O Systems' \
    -fill "$accent" -draw 'rectangle 0,109 1400,113' \
    -strip PNG24:'Header Korva Webpage.png'

# Desktop icons (hicolor theme): the logo at the usual sizes, for the menu
# entry and the installed package.
mkdir -p hicolor
for size in 16 22 24 32 48 64 128 256; do
    convert 'NX4_blau 256.png' -filter Lanczos -resize "${size}x${size}" -strip \
        PNG32:"hicolor/$size.png"
done
