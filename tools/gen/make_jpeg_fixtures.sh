#!/usr/bin/env bash
# Makes the JPEG test files in testdata/image/jpeg/ from the PNG images in the tree with ffmpeg's own
# JPEG encoder (no other JPEG code is involved). Run from the repository root; the commands are the record.
set -euo pipefail
OUT=testdata/image/jpeg
mkdir -p "$OUT"
enc() { # SOURCE PIX_FMT QUALITY OUTPUT [EXTRA...]
  local src=$1 fmt=$2 q=$3 out=$4
  shift 4
  ffmpeg -hide_banner -loglevel error -y -i "$src" "$@" -c:v mjpeg -pix_fmt "$fmt" -q:v "$q" -frames:v 1 "$OUT/$out"
}
SHAPES=testdata/graphics/shapes.cairo.png
SHEET=testdata/graphics/demo-sheet.cairo.png
TEXT=testdata/fonts/text-hello.png
enc $SHAPES yuvj420p 2 shapes-420-q2.jpg
enc $SHEET yuvj420p 10 sheet-420-q10.jpg
enc $SHEET yuvj420p 31 sheet-420-q31.jpg
enc $TEXT yuvj422p 4 text-422-q4.jpg
enc $SHEET yuvj422p 15 sheet-422-q15.jpg
enc $TEXT yuvj444p 3 text-444-q3.jpg
enc $SHAPES yuvj444p 20 shapes-444-q20.jpg
# ffmpeg's JPEG encoder writes no one-component files: the tests' own writer makes greyscale streams,
# which ffmpeg then decodes as the reference.
# Odd sizes leave partial MCUs at the right and bottom.
enc $SHEET yuvj420p 4 sheet-420-odd.jpg -vf crop=203:117:31:45
# Slices make ffmpeg write a restart interval (DRI) and RST markers.
enc $SHEET yuvj420p 6 sheet-420-restart.jpg -threads 4 -slices 4
