#!/usr/bin/env bash
# Builds the fuzz preset and runs each libFuzzer target (or the ones named)
# for SECONDS (default 60), one after another with one worker each, over
# its seeds (fuzz/corpus/<target>/ and the real inputs fuzz/seeds.txt
# names) and its corpus kept in build/fuzz/corpus/<target>/, with
# fuzz/<target>.dict as its dictionary when there is one. A finding
# (crash, leak, timeout, broken check) is kept in build/fuzz/findings/ and
# fails the run. Usage: scripts/run-fuzz.sh [SECONDS [TARGET...]]
set -uo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true

scripts/install-deps.sh
cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz -j "$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))" --target fuzz_all || exit 1

out=build/fuzz
mkdir -p "$out/findings" "$out/logs"
failed=()
while read -r target maxlen seeds; do
  case "$target" in ''|'#'*) continue ;; esac
  if [ $# -gt 0 ] && [[ " $* " != *" $target "* ]]; then continue; fi
  corpus="$out/corpus/$target"
  seeddir="$out/seeds/$target"
  rm -rf "$seeddir"
  mkdir -p "$corpus" "$seeddir"
  # Seeds are linked, never copied.
  for pattern in $seeds; do
    for path in $pattern; do
      [ -e "$path" ] || { echo "run-fuzz: $target: missing seed $path" >&2; continue; }
      case "$path" in /*) ;; *) path="$PWD/$path" ;; esac
      ln -sf "$path" "$seeddir/$(echo "$path" | tr / _)"
    done
  done
  dirs=("$corpus" "$seeddir")
  [ -d "fuzz/corpus/$target" ] && dirs+=("fuzz/corpus/$target")
  # A target's dictionary of tokens, when it has one.
  dict=()
  [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
  log="$out/logs/$target.log"
  echo "run-fuzz: $target for ${seconds}s"
  "$out/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len="$maxlen" -timeout=20 -rss_limit_mb=2048 \
      -workers=1 -print_final_stats=1 -artifact_prefix="$out/findings/$target-" "${dict[@]}" "${dirs[@]}" >"$log" 2>&1
  status=$?
  grep -E '^#[0-9]+.*(DONE|pulse|NEW)' "$log" | tail -1
  if [ $status -ne 0 ]; then
    echo "run-fuzz: $target FAILED (exit $status); see $log" >&2
    grep -E 'ERROR|fuzz check failed|SUMMARY' "$log" | head -5 >&2
    failed+=("$target")
  fi
done < fuzz/seeds.txt

if [ ${#failed[@]} -gt 0 ]; then
  echo "run-fuzz: findings in: ${failed[*]}" >&2
  exit 1
fi
echo "run-fuzz: no findings"
