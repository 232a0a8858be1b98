'use strict';
// The repository as an npm package: a Node.js project that installs it by path
// requires it by its name, with the promise layer beside it. The install runs
// offline and without the package's build script (the module under test is
// already built, and a build inside a test would race the one that made it).
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { loadModule } = require('./support');

const ROOT = path.resolve(__dirname, '..', '..');
const NAME = JSON.parse(fs.readFileSync(path.join(ROOT, 'package.json'), 'utf8')).name;

test('npm install <repository path> then require by name', (t) => {
  const npm = spawnSync('npm', ['--version'], { encoding: 'utf8' });
  if (npm.status !== 0) return t.skip('npm is not installed');
  const project = fs.mkdtempSync(path.join(os.tmpdir(), 'zeltim-npm-'));
  t.after(() => fs.rmSync(project, { recursive: true, force: true }));
  const manifest = { name: 'user-app', version: '1.0.0', private: true };
  fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify(manifest));

  const install = spawnSync('npm', ['install', ROOT, '--offline', '--ignore-scripts', '--no-audit', '--no-fund'],
                            { cwd: project, encoding: 'utf8' });
  assert.equal(install.status, 0, install.stderr);

  // A fresh process in the user's project, with a data folder of its own.
  const script = `
    const im = require(${JSON.stringify(NAME)});
    const { zeltim } = require(${JSON.stringify(NAME + '/promises')});
    console.log(JSON.stringify({ names: Object.keys(im), promises: typeof zeltim }));`;
  const run = spawnSync(process.execPath, ['-e', script], {
    cwd: project,
    encoding: 'utf8',
    env: { ...process.env, XDG_DATA_HOME: fs.mkdtempSync(path.join(project, 'data-')) },
  });
  assert.equal(run.status, 0, run.stderr);
  const seen = JSON.parse(run.stdout.trim().split('\n').pop());
  assert.equal(seen.names.length, 81);
  assert.deepEqual(seen.names, Object.keys(loadModule()));
  assert.equal(seen.promises, 'function');
});
