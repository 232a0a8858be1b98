#!/usr/bin/env bash
# Configures and builds the project with Ninja.
#   ZELT_SANITIZE=address|thread  sanitizer build (own build folder)
#   BUILD_DIR=...                 build folder (default build, build-asan, build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
san="${ZELT_SANITIZE:-}"
default_dir=build
[ "$san" = address ] && default_dir=build-asan
[ "$san" = thread ] && default_dir=build-tsan
dir="${BUILD_DIR:-$default_dir}"
cmake -S . -B "$dir" -G Ninja -DZELT_SANITIZE="$san" ${ZELT_CMAKE_ARGS:-} >/dev/null
cmake --build "$dir" -j "$(nproc)" "$@"
