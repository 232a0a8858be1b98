'use strict';
// Loads the native module ZeltIMLib.node built by CMake into the build folder.
// ZELTIMLIB_NODE names the file explicitly (tests use it to pick a build).
const fs = require('fs');
const path = require('path');

function candidates() {
  const root = __dirname;
  const list = [];
  if (process.env.ZELTIMLIB_NODE) list.push(path.resolve(process.env.ZELTIMLIB_NODE));
  for (const dir of [process.env.BUILD_DIR, 'build', 'build-asan'].filter(Boolean)) {
    list.push(path.resolve(root, dir, 'imlib', 'binding', 'ZeltIMLib.node'));
  }
  return list;
}

function locate() {
  const list = candidates();
  const found = list.find((file) => fs.existsSync(file));
  if (!found) {
    throw new Error('ZeltIMLib.node is not built; run `bash scripts/build.sh --target zelt_binding` ' +
                    `(looked in: ${list.join(', ')})`);
  }
  return found;
}

module.exports = require(locate());
