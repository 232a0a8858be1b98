#!/usr/bin/env bash
# Installs what is missing, builds, and runs the product's main job: two users
# chat through the development messaging server on loopback (offline sync,
# then online pushes), each in a process of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
bash scripts/build.sh
exec bash examples/run-chat-demo.sh
