#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs every test under CTest: first the plain
# build (build/, or $BUILD_DIR), then, once that passes, the whole suite again under
# ThreadSanitizer (build-tsan/) and under AddressSanitizer with UndefinedBehaviorSanitizer
# (build-asan/). SANITIZERS chooses those passes: "thread address" by default, "" for none.
# Last, the fuzzing harnesses (clang's libFuzzer, build-fuzz/) each run FUZZ_SECONDS (20 by
# default; 0 skips them) from the seed corpus in tests/fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitizers=${SANITIZERS-thread address}
for s in $sanitizers; do
  case $s in
    thread | address) ;;
    *) echo "test.sh: unknown sanitizer '$s' in SANITIZERS (thread, address)" >&2; exit 2 ;;
  esac
done

summaries=()
slowest=()
failed=0

# run_pass NAME BUILD_DIR [CMAKE_ARGS...]: builds into BUILD_DIR and runs every test there
# (CTEST_ARGS: further ctest arguments for this pass). Its summary line gives the build's time
# and compiler cache hits, the tests' time, and the slowest tests follow at the end.
run_pass() {
  local name=$1 dir=$2
  shift 2
  echo "=== $name: build in $dir"
  BUILD_DIR=$dir bash scripts/build.sh "$@"
  echo "=== $name: tests"
  local log start=$SECONDS status=0
  log=$(mktemp)
  # shellcheck disable=SC2086
  ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" ${CTEST_ARGS:-} 2>&1 | tee "$log" \
    || status=$?
  local summary
  summary=$(grep -E 'tests passed|No tests were found' "$log" | tail -n 1 || true)
  summaries+=("$name: ${summary:-no summary from ctest}; $(cat "$dir/build-summary.txt"), tests $((SECONDS - start)) s")
  # ctest's lines "  12/360 Test  #47: Suite.Name ......   Passed    3.21 sec"
  # (awk, not head: head would leave sort writing to a closed pipe, which pipefail makes fatal).
  slowest+=("--- $name" "$(sed -En 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 s  \1/p' \
    "$log" | sort -rn | awk 'NR <= 10')")
  rm -f "$log"
  if [ "$status" -ne 0 ]; then
    failed=1
  fi
}

report() {
  echo "=== slowest tests"
  printf '%s\n' "${slowest[@]}"
  echo "=== summary"
  printf '%s\n' "${summaries[@]}"
}

run_pass plain "${BUILD_DIR:-build}"
# Sanitizer reports on top of failing tests would only add noise and time.
if [ "$failed" -ne 0 ]; then
  [ -z "$sanitizers" ] || echo "=== sanitizer passes skipped: the plain pass failed"
  report
  exit 1
fi

for s in $sanitizers; do
  case $s in
    # Programs with windows are left out: Qt's raster engine paints on its own thread pool,
    # which the sanitizer cannot see into (see tests/CMakeLists.txt).
    thread) CTEST_ARGS="-LE gui" run_pass ThreadSanitizer build-tsan -DDIELO_SANITIZER=thread \
                      -DDIELO_BUILD_BENCH=OFF ;;
    address) run_pass AddressSanitizer+UBSan build-asan -DDIELO_SANITIZER=address \
                      -DDIELO_BUILD_BENCH=OFF ;;
  esac
done
# run_fuzz: builds the harnesses with clang and runs each from a copy of its seed corpus; a
# crash, a hang (10 s per input) or memory beyond 2 GiB fails the pass.
run_fuzz() {
  local status=0 dir=build-fuzz targets=()
  local pairs=(inifile:ini samplerecord:sample telnetline:telnet logreader:log scpiline:scpi)
  for pair in "${pairs[@]}"; do
    targets+=("fuzz_${pair%%:*}")
  done
  echo "=== fuzzing: build in $dir"
  # Only the harnesses and the libraries they link: the rest of the tree is not fuzzed.
  CC=clang CXX=clang++ BUILD_DIR=$dir BUILD_TARGETS="${targets[*]}" \
    bash scripts/build.sh -DDIELO_FUZZ=ON -DDIELO_SANITIZER=address -DDIELO_BUILD_TESTS=OFF \
    -DDIELO_BUILD_BENCH=OFF
  # As many harnesses at once as the machine has cores, each with a core of its own for its time.
  local start=$SECONDS summary=() works=() logs=() cores i
  cores=$(nproc)
  for i in "${!pairs[@]}"; do
    local name=${pairs[$i]%%:*} corpus=${pairs[$i]##*:}
    works[i]=$(mktemp -d)
    logs[i]=$(mktemp)
    cp tests/fuzz/corpus/"$corpus"/* "${works[i]}"/
    while [ "$(jobs -rp | wc -l)" -ge "$cores" ]; do
      wait -n || true
    done
    ( status=0
      "$dir/tests/fuzz/fuzz_$name" -max_total_time="$FUZZ_SECONDS" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 "${works[i]}" >"${logs[i]}" 2>&1 || status=$?
      echo "$status" >"${logs[i]}.status" ) &
  done
  wait
  for i in "${!pairs[@]}"; do
    local name=${pairs[$i]%%:*}
    if [ "$(cat "${logs[i]}.status")" = 0 ]; then
      summary+=("$name $(grep -o 'number_of_executed_units: *[0-9]*' "${logs[i]}" | grep -o '[0-9]*$') inputs")
    else
      tail -n 40 "${logs[i]}"
      summary+=("$name FAILED")
      status=1
    fi
    rm -rf "${works[i]}" "${logs[i]}" "${logs[i]}.status"
  done
  summaries+=("fuzzing: ${summary[*]}; $(cat "$dir/build-summary.txt"), fuzzing $((SECONDS - start)) s")
  [ "$status" -eq 0 ] || failed=1
}

FUZZ_SECONDS=${FUZZ_SECONDS-20}
if [ "$FUZZ_SECONDS" != 0 ]; then
  run_fuzz
fi
report
exit "$failed"
