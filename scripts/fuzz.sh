#!/usr/bin/env bash
# Runs the libFuzzer targets built in build-fuzz (see fuzz/CMakeLists.txt).
#
#   scripts/fuzz.sh smoke [SECONDS] [TARGET...]     each target SECONDS (30) on its
#                                                   corpus, FUZZ_JOBS (2) at a time;
#                                                   no write-back
#   scripts/fuzz.sh campaign [SECONDS] [TARGET...]  each target SECONDS (600) in turn on a
#                                                   scratch copy of its corpus, then merges
#                                                   the new interesting inputs back into
#                                                   fuzz/corpus/<target>
#
# Logs and a summary line per target go to build-fuzz/runs/. A crash leaves its
# input there as <target>-crash-* and makes the script exit non-zero.
set -u
cd "$(dirname "$0")/.."
mode=${1:-smoke}
shift || true
seconds=${1:-}
[ $# -gt 0 ] && shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi
runs=build-fuzz/runs
mkdir -p "$runs"
summary=$runs/summary-$mode.txt

run_one() {  # target seconds corpus-dirs...
  local t=$1 secs=$2
  shift 2
  local bin=build-fuzz/fuzz/${t}_fuzz log=$runs/$t-$mode.log
  if [ ! -x "$bin" ]; then
    echo "$t: missing $bin" | tee -a "$summary"
    return 1
  fi
  local start=$(date +%s)
  "$bin" -max_total_time="$secs" -print_final_stats=1 -rss_limit_mb=2048 \
    -artifact_prefix="$runs/$t-" "$@" >"$log" 2>&1
  local rc=$?
  local execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  local mins=$(( ($(date +%s) - start) / 60 ))
  local verdict=ok
  [ $rc -ne 0 ] && verdict="FINDING (exit $rc, see $log)"
  echo "$t: ${mins} min, ${execs:-?} execs, $verdict" | tee -a "$summary"
  return $rc
}

status=0
case $mode in
  smoke)
    : "${seconds:=30}"
    : >"$summary"
    parallel=${FUZZ_JOBS:-2}
    pids=()
    for t in "${targets[@]}"; do
      # New inputs land in the (first) scratch directory, not in the stored corpus.
      rm -rf "$runs/$t.smoke" && mkdir -p "$runs/$t.smoke"
      run_one "$t" "$seconds" "$runs/$t.smoke" "fuzz/corpus/$t" &
      pids+=($!)
      if [ ${#pids[@]} -ge "$parallel" ]; then
        wait "${pids[0]}" || status=1
        pids=("${pids[@]:1}")
      fi
    done
    for p in "${pids[@]}"; do wait "$p" || status=1; done
    ;;
  campaign)
    : "${seconds:=600}"
    for t in "${targets[@]}"; do
      scratch=$runs/$t.scratch
      rm -rf "$scratch"
      mkdir -p "$scratch" "fuzz/corpus/$t"
      cp -r "fuzz/corpus/$t/." "$scratch/"
      run_one "$t" "$seconds" "$scratch" || status=1
      # Keep the stored corpus small: the files already there stay, and a
      # smallest set of the new inputs that adds their coverage joins them.
      "build-fuzz/fuzz/${t}_fuzz" -merge=1 -set_cover_merge=1 "fuzz/corpus/$t" "$scratch" \
        >"$runs/$t-merge.log" 2>&1 || status=1
      echo "$t: corpus $(ls "fuzz/corpus/$t" | wc -l) files after merge" | tee -a "$summary"
      rm -rf "$scratch"
    done
    ;;
  *)
    echo "usage: $0 smoke|campaign [SECONDS] [TARGET...]" >&2
    exit 2
    ;;
esac
exit $status
