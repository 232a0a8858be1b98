#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
#   ZELT_SANITIZE=address|thread  run the suite under ASan+UBSan or TSan
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
bash scripts/build.sh
san="${ZELT_SANITIZE:-}"
dir="${BUILD_DIR:-build}"
[ "$san" = address ] && dir="${BUILD_DIR:-build-asan}"
[ "$san" = thread ] && dir="${BUILD_DIR:-build-tsan}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
cd "$dir"
ctest --output-on-failure -j "$(nproc)" "$@"
