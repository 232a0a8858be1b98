'use strict';
// The end of a script: exiting while connected, a script ending on its own
// after disconnect, and a terminated worker thread, all without a crash.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { DevServer, runScript } = require('./support');

let server;
test.before(async () => { server = await new DevServer().start(); });
test.after(async () => { await server.stop(); });

const fixture = (name) => path.join(__dirname, 'fixtures', name);

test('process.exit() while connected ends cleanly', async () => {
  const r = await runScript(fixture('exit_connected.js'), [], { ZELT_SERVER: server.address });
  assert.equal(r.signal, null, r.stderr);
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stdout, /connected/);
});

test('after disconnect a script ends by itself', async () => {
  const r = await runScript(fixture('end_after_disconnect.js'), [], { ZELT_SERVER: server.address });
  assert.equal(r.signal, null, r.stderr);
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stdout, /connected/);
});

test('a second environment is refused; a terminated worker frees the module', async () => {
  const r = await runScript(fixture('workers.js'), [], { ZELT_SERVER: server.address });
  assert.equal(r.signal, null, r.stderr);
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stdout, /refused: Error: ZeltIMLib is already in use by another Node\.js environment/);
  assert.match(r.stdout, /terminated\nmain loaded 81/);
});
