#!/usr/bin/env bash
# Installs what is missing, builds, and runs the product's main job.
# For now the messaging example is not there yet: this builds everything and
# runs the core self-check test program as a short demonstration.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
bash scripts/build.sh
echo "run-demo: the two-user chat example arrives with the sync pipeline; running the core checks instead"
./build/tests/core/core_base_test --gtest_brief=1
