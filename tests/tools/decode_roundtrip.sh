#!/usr/bin/env bash
# nimbo decode turns every sample encoded by ghostscript, gzip and python back
# into its source file (read through a stream over its file URL), and fails
# with an error on damaged data.
# Usage: decode_roundtrip.sh NIMBO SAMPLES_DIR
set -uo pipefail
nimbo="$1"
dir="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
passed=0
failed=0

check() {  # filter encoded-file source-file
  if "$nimbo" decode "$1" "$dir/$2" > "$tmp/out" && cmp -s "$tmp/out" "$dir/$3"; then
    passed=$((passed + 1))
  else
    echo "FAILED: nimbo decode $1 $2 does not give $3"
    failed=$((failed + 1))
  fi
}

for source in text binary image; do
  check LZWDecode "$source.lzw" "$source.bin"
  check LZWDecode:0 "$source.lzw0" "$source.bin"
  check RunLengthDecode "$source.rl" "$source.bin"
  check ASCII85Decode "$source.a85" "$source.bin"
  check ASCIIHexDecode "$source.ahx" "$source.bin"
  check FlateDecode "$source.fl" "$source.bin"
done
check A85,Fl text.a85fl text.bin
check gzip text.gz text.bin
check gzip text.py.gz text.bin
check gzip text.fields.gz text.bin
check deflate text.deflate text.bin
check zlib text.zlib text.bin
check zlib text.sync.zlib text.bin

# A file URL reads as its path does.
if "$nimbo" decode A85,Fl "file://root$dir/text.a85fl" > "$tmp/out" && cmp -s "$tmp/out" "$dir/text.bin"; then
  passed=$((passed + 1))
else
  echo "FAILED: nimbo decode A85,Fl over a file URL"
  failed=$((failed + 1))
fi

# Truncated data: the bytes before the cut, then a failure.
for bad in "Fl text.truncated.zlib" "zlib text.syncpart.zlib"; do
  set -- $bad
  if "$nimbo" decode "$1" "$dir/$2" > "$tmp/out" 2> "$tmp/err"; then
    echo "FAILED: nimbo decode $1 $2 succeeded on truncated data"
    failed=$((failed + 1))
  elif ! grep -q "error 6913" "$tmp/err"; then
    echo "FAILED: nimbo decode $1 $2 gave no data error"
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
