#!/bin/sh
# The text of a 500-page Word document: `nimbo doctext` (and `--props`, which
# also reads every paragraph's and run's properties) beside antiword and
# catdoc (peers, only timed; scripts/install-deps.sh --tests installs them),
# all writing into a pipe (hyperfine's --output=pipe), medians of 20 runs.
# The file is made once by LibreOffice from
# generated HTML: 500 pages (a heading and ten paragraphs each, then a page
# break) of paragraphs with bold, italic and larger runs
# and a small table every ten pages, saved as Word 97.
# Usage: bench/doc_text.sh [NIMBO]
set -eu
nimbo="${1:-build/release/tools/nimbo/nimbo}"
dir="${TMPDIR:-/tmp}/nimbo-doc-text-500"
file="$dir/500-pages.doc"
mkdir -p "$dir"
if [ ! -f "$file" ]; then
  awk 'BEGIN {
    print "<html><head><meta charset=\"utf-8\"></head><body>"
    for (p = 1; p <= 500; p++) {
      printf "<h2>Page %d</h2>\n", p
      for (l = 0; l < 10; l++)
        printf "<p>Paragraph %d of page %d: the quick brown fox <b>jumps</b> over the <i>lazy dog</i>, and <span style=\"font-size: 14pt\">keeps running</span> through the fields until the evening comes and the light fades over the hills.</p>\n", l, p
      if (p % 10 == 0)
        printf "<table border=\"1\"><tr><td>Cell %d a</td><td>Cell %d b</td></tr></table>\n", p, p
      print "<p style=\"page-break-after: always\"></p>"
    }
    print "</body></html>"
  }' > "$dir/500-pages.html"
  (cd "$dir" && soffice --headless --convert-to 'doc:MS Word 97' 500-pages.html >/dev/null 2>&1)
fi
ls -l "$file"
"$nimbo" doctext "$file" | wc -lc
hyperfine -N -w 2 -r 20 --output=pipe "$nimbo doctext $file" "$nimbo doctext --props $file" \
  "antiword -m UTF-8.txt $file" "catdoc -d utf-8 $file"
