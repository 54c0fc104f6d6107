#!/bin/sh
# Layout of a plain-text document (256 KB to 2 MB) and of 1,250 to 10,000
# paragraphs, cold and relayout, each case in a process of its own so that
# its memory figures are its own: time per layout (wall clock, and the
# process's CPU time, which a busy machine inflates less), the resident memory the
# laid-out pages hold and the most the pass had resident at once. Linear
# growth shows as a steady time and memory per KB or per paragraph across
# the sizes. Usage: bench/layout_bench.sh [LAYOUT_BENCH]
set -eu
bench="${1:-build/release/bench/layout_bench}"
uptime
printf '%-26s %9s %9s %8s %8s %12s %13s\n' case real_ms cpu_ms held_MB peak_MB cpu_ms/unit peak_KB/unit
for kind in PlainTextCold PlainTextRelayout ParagraphsCold ParagraphsRelayout; do
  case $kind in
    PlainText*) sizes="256 512 1024 2048" ;;
    *) sizes="1250 2500 5000 10000" ;;
  esac
  for n in $sizes; do
    "$bench" --benchmark_filter="^BM_$kind/$n\$" --benchmark_format=csv 2>/dev/null |
      awk -F, -v name="$kind/$n" -v n="$n" '
        NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
        /^"BM_/ {
          t = $col["real_time"]; c = $col["cpu_time"]; held = $col["\"held_MB\""]; peak = $col["\"layout_peak_MB\""]
          if (held == "") { held = $col["held_MB"]; peak = $col["layout_peak_MB"] }
          printf "%-26s %9.2f %9.2f %8.2f %8.2f %12.5f %13.3f\n", name, t, c, held, peak, c / n, peak * 1024 / n
        }'
  done
done
