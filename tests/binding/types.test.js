'use strict';
// The declarations (index.d.ts, promises.d.ts) type a script that uses them.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const tsc = process.env.ZELT_TSC;

test('a typed example compiles with tsc --noEmit', { skip: !tsc || !fs.existsSync(tsc) ? 'typescript is not installed' : false }, () => {
  const result = spawnSync(process.execPath, [tsc, '-p', path.join(__dirname, 'typed', 'tsconfig.json')],
    { encoding: 'utf8' });
  assert.equal(result.status, 0, result.stdout + result.stderr);
});
