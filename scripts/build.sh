#!/usr/bin/env bash
# Installs what the build needs and builds everything into build/ (or $BUILD_DIR); arguments go
# to CMake. BUILD_TARGETS builds only those targets. Compiles through the compiler cache and
# with precompiled headers; DIELO_CCACHE=OFF or DIELO_PCH=OFF builds without them.
# Ends with one line: the build's time and the compiler cache's hits during it (also written to
# BUILD_DIR/build-summary.txt for scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir=${BUILD_DIR:-build}
pch_off=OFF
[ "${DIELO_PCH:-ON}" != OFF ] || pch_off=ON
start=$SECONDS
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDIELO_WERROR=ON \
  -DDIELO_CCACHE="${DIELO_CCACHE:-ON}" -DCMAKE_DISABLE_PRECOMPILE_HEADERS=$pch_off "$@" >/dev/null

# ccache_counts: "hits misses" so far in the cache this build folder compiles through.
ccache_counts() {
  CCACHE_CONFIGPATH=$build_dir/ccache.conf ccache --print-stats | awk '
    $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits += $2 }
    $1 == "cache_miss" { misses += $2 }
    END { print hits + 0, misses + 0 }'
}
cached=$([ -f "$build_dir/ccache.conf" ] && echo 1 || echo 0)
[ "$cached" = 0 ] || read -r hits0 misses0 < <(ccache_counts)

# shellcheck disable=SC2086
cmake --build "$build_dir" -j"$(nproc)" ${BUILD_TARGETS:+--target $BUILD_TARGETS}

summary="build $((SECONDS - start)) s"
if [ "$cached" = 1 ]; then
  read -r hits1 misses1 < <(ccache_counts)
  hits=$((hits1 - hits0)) misses=$((misses1 - misses0))
  if [ $((hits + misses)) -gt 0 ]; then
    summary+=", ccache $hits of $((hits + misses)) hits ($((100 * hits / (hits + misses))) %)"
  else
    summary+=", nothing compiled"
  fi
else
  summary+=", no compiler cache"
fi
echo "$summary" >"$build_dir/build-summary.txt"
echo "=== $build_dir: $summary"
