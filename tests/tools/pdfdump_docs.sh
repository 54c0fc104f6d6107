#!/bin/sh
# nimbo pdfdump over the PDF files of /usr/share/doc (gzipped ones unpacked
# into a temporary folder): a file whose startxref points at the keyword
# xref opens and every object reads ("0 failed"); any other must be refused
# with the words of a cross-reference stream, unless it is read whole all the
# same (a startxref that is off while the table is where the reader looks
# for it). Exit 77 when there is none.
# Usage: pdfdump_docs.sh NIMBO
set -u
nimbo="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
found=0
failed=0
for f in $(find /usr/share/doc -name '*.pdf' -o -name '*.pdf.gz' 2>/dev/null | sort); do
  case "$f" in
    *.gz) pdf="$tmp/$(basename "$f" .gz)"; gzip -dc "$f" > "$pdf" 2>/dev/null || continue ;;
    *) pdf="$f" ;;
  esac
  head -c 5 "$pdf" | grep -q '%PDF-' || continue
  found=$((found + 1))
  offset=$(tail -c 1032 "$pdf" | tr '\r' '\n' | grep -a -A1 '^startxref' | tail -n 1 | tr -dc '0-9')
  at=$(dd if="$pdf" bs=1 skip="${offset:-0}" count=4 2>/dev/null)
  out=$("$nimbo" pdfdump --all "$pdf" 2>&1)
  status=$?
  if [ "$at" = xref ]; then
    if [ $status -ne 0 ] || ! printf '%s\n' "$out" | tail -n 1 | grep -q ' 0 failed$'; then
      echo "FAIL (classic table): $f"; printf '%s\n' "$out" | tail -n 3; failed=$((failed + 1))
    else
      echo "read: $f: $(printf '%s\n' "$out" | tail -n 1)"
    fi
  elif [ $status -eq 0 ] && printf '%s\n' "$out" | tail -n 1 | grep -q ' 0 failed$'; then
    echo "read (startxref off): $f: $(printf '%s\n' "$out" | tail -n 1)"
  else
    if [ $status -ne 1 ] || ! printf '%s\n' "$out" | grep -q 'PDF 1.5 cross-reference streams are not read'; then
      echo "FAIL (cross-reference stream): $f"; printf '%s\n' "$out" | tail -n 3; failed=$((failed + 1))
    else
      echo "refused: $f"
    fi
  fi
done
[ $found -eq 0 ] && { echo "no PDF file in /usr/share/doc"; exit 77; }
echo "$found files, $failed failed"
[ $failed -eq 0 ]
