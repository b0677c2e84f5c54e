#!/usr/bin/env bash
# Runs the tests that start services, the JACK tests (CTest label `jack`, in
# parallel) and the page's browser test (label `browser`), RUNS times each
# (20 by default) while every core is kept busy by stress-ng beside them,
# and tells how many runs of each passed. A developer's tool; CI does not
# run it. Needs stress-ng (Debian package `stress-ng`), the test preset built
# (build/test) for the JACK tests and the web preset built (build/web) for
# the browser test; a suite that is not built is left out, and named.
#
#   tools/stress_tests.sh [RUNS]
#   taskset -c 0,1 tools/stress_tests.sh     # as on a two-core machine
#
# Environment: JOBS, CTest's parallel jobs for the JACK tests (default 8, as
# the test preset); ONLY=jack or ONLY=browser runs one of the two. The log of
# every failed run is kept, and named at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-20}
jobs=${JOBS:-8}
only=${ONLY:-}
if ! command -v stress-ng >/dev/null; then
  echo "stress_tests.sh: stress-ng is not installed (Debian package stress-ng)" >&2
  exit 2
fi
logs=$(mktemp -d "${TMPDIR:-/tmp}/subsynth-stress-XXXXXX")

# A worker spinning at full speed for every processor of the machine (under
# taskset, all of them on the processors it allows); the time limit ends them
# even if this script is killed outright.
stress-ng --cpu 0 --timeout 4h --quiet &
load=$!
trap 'kill "$load" 2>/dev/null || true; wait "$load" 2>/dev/null || true' EXIT

failed=0
# suite NAME DIR LABEL [CTEST ARGS...]: RUNS runs of the label's tests in DIR.
suite() {
  local name=$1 dir=$2 label=$3
  shift 3
  if [[ -n "$only" && "$only" != "$name" ]]; then return; fi
  if [[ ! -f "$dir/CTestTestfile.cmake" ]]; then
    echo "$name: left out, $dir is not built"
    return
  fi
  local passed=0 started=$SECONDS
  for ((run = 1; run <= runs; run += 1)); do
    local log="$logs/$name-$run.log"
    if ctest --test-dir "$dir" -L "$label" --output-on-failure "$@" >"$log" 2>&1; then
      passed=$((passed + 1))
      rm -f "$log"
    else
      echo "$name: run $run failed, its log in $log"
    fi
  done
  echo "$name: $passed of $runs runs passed beside a full load ($((SECONDS - started)) s)"
  if ((passed < runs)); then failed=1; fi
}

echo "stress_tests.sh: $runs runs each on $(nproc) processors, stress-ng beside them"
suite jack build/test jack -j "$jobs"
suite browser build/web browser
if ((failed == 0)); then rmdir "$logs" 2>/dev/null || true; fi
exit "$failed"
