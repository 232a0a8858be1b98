#!/usr/bin/env bash
# The standing guard: the whole suite under ASan+UBSan (gcc) and under TSan
# (clang, so its lock analysis checks every target and fails the build on a
# finding), then a libFuzzer regression pass that runs every input of each fuzz target's
# committed corpus (fuzz/<folder>/corpus/<target>/). Fails on the first
# sanitizer report, failed test or fuzz crash. Builds go to build-asan/,
# build-tsan/ and build-fuzz/; ccache is used when installed.
#   ZELT_GUARD_STEPS="asan tsan fuzz"  steps to run (default all three)
#   ZELT_GUARD_FUZZ_SECONDS=N          also fuzz each target N seconds from its
#                                      corpus (new inputs go to a scratch folder)
#   ZELT_CMAKE_ARGS=...                 extra CMake arguments of the sanitizer
#                                      builds (default: no benchmarks, which no
#                                      test runs)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
steps="${ZELT_GUARD_STEPS:-asan tsan fuzz}"
fuzz_seconds="${ZELT_GUARD_FUZZ_SECONDS:-0}"
sanitizer_cmake_args="${ZELT_CMAKE_ARGS:--DZELT_BUILD_BENCH=OFF}"

bash scripts/setup-deps.sh
stamp() { echo "ci-guard: $* ($(date -u +%H:%M:%S))"; }

for step in $steps; do
  case "$step" in
    asan)
      stamp "suite under ASan+UBSan"
      ZELT_SANITIZE=address ZELT_CMAKE_ARGS="$sanitizer_cmake_args" bash scripts/test.sh
      ;;
    tsan)
      # Built with clang: the lock annotations of every library, the module
      # and the tests are checked on the way (-Werror=thread-safety). The
      # compilers are named on the command line so that a build folder first
      # configured with gcc is switched over too. The ASan suite stays on gcc:
      # the Node tests preload that compiler's libasan.so into node.
      stamp "suite under TSan (clang)"
      ZELT_SANITIZE=thread \
        ZELT_CMAKE_ARGS="$sanitizer_cmake_args -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++" \
        bash scripts/test.sh
      ;;
    fuzz)
      stamp "fuzz regression pass"
      targets=()
      corpora=()
      for dir in fuzz/*/corpus/*/; do
        [ -d "$dir" ] || continue
        name=$(basename "$dir")
        targets+=("$name")
        corpora+=("${dir%/}")
      done
      if [ ${#targets[@]} -eq 0 ]; then
        echo "ci-guard: no fuzz corpus found" >&2
        exit 1
      fi
      CC=clang CXX=clang++ ZELT_SANITIZE=address BUILD_DIR=build-fuzz \
        ZELT_CMAKE_ARGS="-DZELT_BUILD_FUZZ=ON -DZELT_BUILD_TESTS=OFF -DZELT_BUILD_BENCH=OFF" \
        bash scripts/build.sh --target "${targets[@]}"
      export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
      export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
      scratch=$(mktemp -d "${TMPDIR:-/tmp}/ci-guard-fuzz-XXXXXX")
      trap 'rm -rf "$scratch"' EXIT
      for i in "${!targets[@]}"; do
        name=${targets[$i]}
        corpus=${corpora[$i]}
        bin=$(find build-fuzz/fuzz -type f -name "$name" -perm -u+x | head -n1)
        if [ -z "$bin" ]; then
          echo "ci-guard: fuzz target $name was not built" >&2
          exit 1
        fi
        count=$(find "$corpus" -type f | wc -l)
        echo "ci-guard: $name over $count inputs of $corpus"
        # Every committed input once (a crash or sanitizer report fails).
        (cd "$scratch" && "$root/$bin" -runs=0 "$root/$corpus" > "$scratch/$name.log" 2>&1) || {
          tail -n 60 "$scratch/$name.log" >&2
          exit 1
        }
        if [ "$fuzz_seconds" -gt 0 ]; then
          mkdir -p "$scratch/$name.new"
          (cd "$scratch" && "$root/$bin" -max_total_time="$fuzz_seconds" \
             "$scratch/$name.new" "$root/$corpus" > "$scratch/$name.fuzz.log" 2>&1) || {
            tail -n 60 "$scratch/$name.fuzz.log" >&2
            exit 1
          }
        fi
      done
      ;;
    *)
      echo "ci-guard: unknown step $step" >&2
      exit 2
      ;;
  esac
done
stamp "clean"
