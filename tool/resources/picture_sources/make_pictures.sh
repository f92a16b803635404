#!/bin/sh
# Draws the tool's pictures with ImageMagick into ../Image. Run by hand when a
# picture changes; the results are kept in the repository.
set -eu
cd "$(dirname "$0")/../Image"

convert -size 750x80 gradient:'#22303D-#293440' \
  -fill none -stroke '#3295FB33' -strokewidth 1 \
  -draw 'line 0,79 750,79' -draw 'line 560,0 640,80' -draw 'line 600,0 680,80' -draw 'line 640,0 720,80' \
  StatusBackground.png

convert -size 16x16 xc:none -fill none -stroke '#3295FB' -strokewidth 2 \
  -draw 'line 4,12 12,4' -draw 'line 6,4 12,4' -draw 'line 12,4 12,10' LinkIcon.png

convert -size 300x16 xc:none -fill '#192028' -draw 'roundrectangle 0,0 299,15 8,8' ProgressBar.png

loop() { # colour, output
  frames=""
  i=0
  while [ $i -lt 16 ]; do
    x=$(( i * 24 - 60 ))
    convert -size 300x12 xc:none -fill '#192028' -draw 'roundrectangle 0,0 299,11 6,6' \
      -fill "$1" -draw "roundrectangle $x,2 $((x + 80)),9 4,4" "frame_$i.png"
    frames="$frames frame_$i.png"
    i=$((i + 1))
  done
  convert -delay 6 -loop 0 -dispose previous $frames "$2"
  rm -f $frames
}
loop '#3295FB' LoopProgressBar_Normal.gif
loop '#FC725A' LoopProgressBar_Warning.gif
