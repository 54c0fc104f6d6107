#!/bin/sh
# The first slide of a 100-slide presentation on screen: `nimbo render`
# (load the presentation, convert its first slide, lay it out and draw the
# first 1024x768 screen), with slides converted during the load and with
# slides on demand (the setting "page.on.demand" of section "uMO", written in
# a settings store of its own), against catppt writing the text of every
# slide and LibreOffice converting the file to PDF and poppler drawing its
# page 1 (peers, only timed); medians of hyperfine runs. The presentation is
# testdata/office/ppt/hundred.ppt. Goal: under 100 ms for nimbo.
# Usage: bench/ppt_first_slide.sh [NIMBO]
set -eu
nimbo="${1:-build/release/tools/nimbo/nimbo}"
here="$(cd "$(dirname "$0")/.." && pwd)"
file="$here/testdata/office/ppt/hundred.ppt"
out="${TMPDIR:-/tmp}/nimbo-ppt-first-slide"
mkdir -p "$out/home-all" "$out/home-demand"
HOME="$out/home-demand" "$nimbo" settings set-int uMO page.on.demand 1
HOME="$out/home-all" "$nimbo" render "$file" -o "$out/nimbo.png"
hyperfine -N -w 1 -r 10 \
  -n "nimbo (all slides converted)" "env HOME=$out/home-all $nimbo render $file -o $out/nimbo.png" \
  -n "nimbo (slides on demand)" "env HOME=$out/home-demand $nimbo render $file -o $out/nimbo-demand.png"
if [ "${PPT_FIRST_SLIDE_PEERS:-1}" = 1 ]; then
  profile="$out/profile"
  hyperfine -w 1 -r 10 "catppt $file >/dev/null"
  hyperfine -w 1 -r 3 \
    "soffice -env:UserInstallation=file://$profile --headless --convert-to pdf --outdir $out $file >/dev/null 2>&1 && pdftoppm -f 1 -l 1 -r 96 -png $out/hundred.pdf $out/office"
fi
