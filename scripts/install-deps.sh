#!/usr/bin/env bash
# Installs the Debian packages that are missing: by default what building
# and running the program need (./run.sh); with --tests also what the tests
# and the benchmarks need (./test.sh). One dpkg-query call finds what is
# installed, so a second run costs next to nothing.
# Usage: scripts/install-deps.sh [--tests]
set -euo pipefail

# Building and running: compilers and build tools, the libraries the engine
# links, python3 with fontTools for the generated tables and the standard-font
# metrics (from fonts-urw-base35's AFM files), poppler-data for the PDF
# CMaps (tools/gen/gen_pdf_cmaps.py), and the fonts the font map
# names and falls back to (Latin, Thai, CJK), the icon theme the
# interface skin is made from (tools/gen/make_skin.py), GTK 3 for the
# browser's window, and the virtual display with its screenshot tools that
# ./run.sh uses on a machine without a display.
PACKAGES=(
  build-essential
  cmake
  ninja-build
  ccache
  zlib1g-dev
  libpng-dev
  libssl-dev
  python3
  python3-fonttools
  fonts-urw-base35
  poppler-data
  fonts-dejavu-core
  fonts-dejavu-extra
  fonts-liberation2
  fonts-droid-fallback
  fonts-tlwg-garuda-ttf
  fonts-wqy-microhei
  tango-icon-theme
  libgtk-3-dev
  xvfb
  xauth
  x11-utils
  imagemagick
)

# Tests and benchmarks only: the test frameworks, the tools that make and
# check fixtures (openssl certificates, ImageMagick comparisons, ghostscript
# and python samples, ffmpeg pictures, olefile's reading of compound files)
# and the shared sample files (python's
# codec test files and documentation, the Apache manual, wallpapers), and the
# peer libraries and tools the benchmarks compare with (qpdf and mupdf-tools
# only time the PDF open benchmark, bench/pdf_open.sh; fig2dev ships the
# dvips manual whose pages bench/pdf_text_pages.py times).
TEST_PACKAGES=(
  xdotool
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  pkg-config
  coreutils
  time
  libpython3.11-testsuite
  openssl
  imagemagick
  python3-cairo
  libcairo2-dev
  libfreetype-dev
  ghostscript
  t1utils
  apache2-doc
  python3.11-doc
  ffmpeg
  mate-backgrounds
  libstb-dev
  python3-html5lib
  python3-olefile
  antiword
  catdoc
  nginx-light
  python3-httpbin
  apache2-bin
  tinyproxy
  curl
  netpbm
  libsixel-examples
  python3-pil
  unicode-data
  libjs-prototype
  libjs-scriptaculous
  libjs-mootools
  libjs-openlayers
  libjs-dojo-core
  nodejs
  tzdata
  clang
  mujs
  hyperfine
  chromium-headless-shell
  qpdf
  mupdf-tools
  fig2dev
  gnumeric
  catdoc
  libspreadsheet-writeexcel-perl
  libole-storage-lite-perl
)

case "${1:-}" in
  --tests) PACKAGES+=("${TEST_PACKAGES[@]}") ;;
  "") ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

# One query for every package: the installed ones print "NAME install ok installed".
declare -A installed=()
while read -r name want ok state; do
  if [ "$state" = installed ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for pkg in "${PACKAGES[@]}"; do
  if [ -z "${installed[$pkg]:-}" ]; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
