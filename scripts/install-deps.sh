#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Only missing packages are installed, so a second run costs nothing.
set -euo pipefail

PACKAGES=(
  build-essential
  cmake
  ninja-build
  ccache
  pkg-config
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  zlib1g-dev
  libpng-dev
  libssl-dev
  python3
  libpython3.11-testsuite
  coreutils
  openssl
  imagemagick
  python3-cairo
  libcairo2-dev
  libfreetype-dev
  ghostscript
  python3-fonttools
  fonts-dejavu-core
  fonts-liberation2
  fonts-droid-fallback
  fonts-tlwg-garuda-ttf
  fonts-wqy-microhei
  fonts-urw-base35
  apache2-doc
  python3.11-doc
  ffmpeg
  mate-backgrounds
  libstb-dev
  python3-html5lib
  nginx-light
  python3-httpbin
  tinyproxy
  curl
  netpbm
  unicode-data
  libjs-prototype
  libjs-scriptaculous
  libjs-mootools
  libjs-openlayers
  libjs-dojo-core
  nodejs
  clang
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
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
