'use strict';
// The npm "install" script: installs the Debian packages the build needs when
// running as root, then builds the native module with CMake into build/.
const { spawnSync } = require('child_process');
const path = require('path');

const root = path.resolve(__dirname, '..');
function run(command, args) {
  const result = spawnSync(command, args, { cwd: root, stdio: 'inherit' });
  if (result.status !== 0) process.exit(result.status === null ? 1 : result.status);
}

if (process.getuid && process.getuid() === 0) run('bash', ['scripts/setup-deps.sh']);
run('bash', ['scripts/build.sh', '--target', 'zelt_binding']);
