#!/usr/bin/env bash
# Installs what is missing, builds, and runs the product's main job.
# Until the two-user chat example exists, the main job shown is the launcher's
# pass against the development version service: start, forced update through
# `update`, start of the new version.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
bash scripts/build.sh
echo "run-demo: the two-user chat example is not there yet; running the launcher and updater demo"
exec bash launcher/demo/run-launcher-demo.sh
