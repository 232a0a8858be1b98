'use strict';
// Listener slots: set, replace, clear; registration happens once however
// often the module is initialised.
const test = require('node:test');
const assert = require('node:assert/strict');
const { DevServer, loadModule } = require('./support');

const lib = loadModule();
let server;
test.before(async () => { server = await new DevServer().start(); });
test.after(async () => { await server.stop(); });

// Resolves once getConnectionStatus() reaches `status` (events are delivered
// on this thread, so the wait lets them run).
async function statusReaches(status) {
  for (let i = 0; i < 200; i++) {
    if (lib.getConnectionStatus() === status) return;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error(`status ${lib.getConnectionStatus()} never became ${status}`);
}
// Lets every event already posted run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 200));

test('each status reaches the function in the slot once; replaced and cleared slots are not called', async () => {
  const first = [];
  const second = [];
  lib.setConnectionStatusListener((status, message) => first.push([status, typeof message]));
  lib.initWithAppkey('listener-app');
  lib.initWithAppkey('listener-app');
  lib.initWithAppkey('listener-app-2');  // another key initialises again, still one registration
  lib.setDeviceId('listener-device');
  lib.connectWithToken('alice', 'alice', server.address, 'node');
  await statusReaches(0);
  await settle();
  assert.deepEqual(first, [[10, 'string'], [0, 'string']]);

  lib.setConnectionStatusListener((status) => second.push(status));
  lib.disconnect(false);
  await settle();
  assert.deepEqual(first.length, 2, 'the replaced function is not called');
  assert.ok(second.length >= 1 && second.every((s) => s === 12), `after disconnect: ${second}`);

  const seen = second.length;
  lib.setConnectionStatusListener();
  lib.connectWithToken('alice', 'alice', server.address, 'node');
  await statusReaches(0);
  await settle();
  assert.equal(second.length, seen, 'a cleared slot calls nothing');
});

test('a log function gets log lines until setLogListener is given a non-function', async () => {
  const lines = [];
  lib.setConnectionStatusListener();
  lib.setLogListener((line, flag) => lines.push([line, flag]));
  lib.disconnect(false);
  await settle();
  lib.connectWithToken('alice', 'alice', server.address, 'node');
  await statusReaches(0);
  await settle();
  assert.ok(lines.length > 0, 'log lines arrive');
  assert.ok(lines.every(([line, flag]) => typeof line === 'string' && (flag === 0 || flag === 1)));

  lib.setLogListener(5);
  const count = lines.length;
  lib.disconnect(false);
  await settle();
  lib.connectWithToken('alice', 'alice', server.address, 'node');
  await statusReaches(0);
  await settle();
  assert.equal(lines.length, count, 'no line after the slot was cleared');
  lib.disconnect(false);
});

test('a function may clear or replace its own slot from inside its call', async (t) => {
  const cases = [
    ['status, cleared', (fn) => lib.setConnectionStatusListener(fn), () => lib.setConnectionStatusListener()],
    ['status, replaced', (fn) => lib.setConnectionStatusListener(fn), () => lib.setConnectionStatusListener(() => {})],
    ['log, cleared', (fn) => lib.setLogListener(fn), () => lib.setLogListener()],
    ['log, replaced', (fn) => lib.setLogListener(fn), () => lib.setLogListener(() => {})],
  ];
  for (const [name, set, change] of cases) {
    await t.test(name, async () => {
      let calls = 0;
      set(() => {
        calls += 1;
        change();
        // Garbage made inside the call so that a freed slot is reused at once.
        for (let i = 0; i < 1000; i++) set(() => i);
        change();
      });
      lib.connectWithToken('alice', 'alice', server.address, 'node');
      await statusReaches(0);
      await settle();
      lib.disconnect(false);
      await settle();
      assert.equal(calls, 1);
      lib.setConnectionStatusListener();
      lib.setLogListener();
    });
  }
});
