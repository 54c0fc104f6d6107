#!/usr/bin/env bash
# Makes the sample inputs of the stream, filter and inflate tests in OUTDIR:
# real files encoded by ghostscript's encode filters, gzip and python's zlib.
# Usage: make_samples.sh OUTDIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$1"
rm -rf "$out"
mkdir -p "$out"
cd "$out"

# Sources: a text, a program and a page image rendered by ghostscript
# (long runs of one byte).
cp /usr/share/common-licenses/GPL-3 text.bin
cp /usr/bin/gzip binary.bin
printf '%s\n' '/Helvetica findfont 40 scalefont setfont' \
  '72 600 moveto (Streams and filters) show 72 500 moveto (0123456789) show showpage' > page.ps
gs -q -dNOSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r36 -sOutputFile=image.bin page.ps

gs -q -dNOSAFER -dBATCH -dNODISPLAY "$here/make_samples.ps"

gzip -N -c text.bin > text.gz
/usr/bin/python3 "$here/make_inflate_samples.py" text.bin .
touch stamp
