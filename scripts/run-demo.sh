#!/usr/bin/env bash
# Installs what is missing, builds, and runs the product's main job: two users
# chat through the development messaging server with the Node.js module
# ZeltIMLib.node (offline sync, online pushes, the conversation list with
# unread counts, a chatroom, a recall), each in a Node.js process of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
bash scripts/build.sh
if [ -f "${BUILD_DIR:-build}/imlib/binding/ZeltIMLib.node" ]; then
  exec bash examples/run-chat.sh
fi
# A tree whose application layer does not build the module yet.
echo "ZeltIMLib.node is not built in this tree; running the C++ chat example instead"
exec bash examples/run-chat-demo.sh
