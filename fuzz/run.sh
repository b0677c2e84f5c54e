#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang++, libFuzzer, ASan, UBSan) and
# runs every one for a bounded time from its seeds in fuzz/corpus/<reader>/.
# Prints the executions each target reached; fails on any finding, leaving the
# input that caused it and the log under build/fuzz/runs/<reader>/.
#
#   FUZZ_SECONDS   run time per target (default 60)
#   FUZZ_PARALLEL  targets run at the same time (default 4)
#
# Memory is bounded so that an allocation out of proportion to the input fails
# the run: inputs of at most 64 KiB, no single allocation above 64 MiB, at most
# 512 MiB resident (of which ASan's quarantine of freed memory holds up to 256).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
parallel=${FUZZ_PARALLEL:-4}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --parallel

bin=build/fuzz/fuzz
runs=build/fuzz/runs
rm -rf "$runs"

readers=()
for target in "$bin"/*_fuzzer; do
  readers+=("$(basename "$target" _fuzzer)")
done
if [ ${#readers[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets were built" >&2
  exit 1
fi
for reader in "${readers[@]}"; do
  if [ ! -d "fuzz/corpus/$reader" ]; then
    echo "fuzz: no seeds for $reader: run $bin/make_seeds fuzz/corpus (for midi: tests/peers/midi_peer.py fuzz/corpus/midi --seeds)" >&2
    exit 1
  fi
done

# One target: new inputs go to a scratch corpus, never into the committed seeds.
fuzz_one() {
  local reader=$1 dir=$runs/$1
  mkdir -p "$dir/corpus"
  local rc=0
  "$bin/${reader}_fuzzer" "$dir/corpus" "fuzz/corpus/$reader" \
    -max_len=65536 -malloc_limit_mb=64 -rss_limit_mb=512 -timeout=10 \
    -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$dir/" \
    >"$dir/log" 2>&1 || rc=$?
  echo "$rc" >"$dir/rc"
}

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
running=0
for reader in "${readers[@]}"; do
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
  fuzz_one "$reader" &
  running=$((running + 1))
done
wait

failed=0
printf '%-28s %12s  %s\n' "reader" "executions" "result"
for reader in "${readers[@]}"; do
  dir=$runs/$reader
  rc=$(cat "$dir/rc")
  runs_done=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
  findings=$(find "$dir" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' -o -name 'slow-unit-*' \) | wc -l)
  if [ "$rc" -eq 0 ] && [ "$findings" -eq 0 ]; then
    result="no finding"
  else
    result="FAILED (exit $rc, $findings finding(s) in $dir)"
    failed=1
  fi
  printf '%-28s %12s  %s\n' "$reader" "${runs_done:-?}" "$result"
done

if [ "$failed" -ne 0 ]; then
  for reader in "${readers[@]}"; do
    if [ "$(cat "$runs/$reader/rc")" -ne 0 ]; then
      echo "---- $reader: end of $runs/$reader/log" >&2
      tail -n 60 "$runs/$reader/log" >&2
    fi
  done
  exit 1
fi
