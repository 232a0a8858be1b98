'use strict';
// Send outcomes reach the functions of their own sendMessage call: argument 7
// on success (code 0 or 21502), argument 8 on failure, each once.
const test = require('node:test');
const assert = require('node:assert/strict');
const { DevServer, loadModule } = require('./support');

const lib = loadModule();
let server;

test.before(async () => {
  server = await new DevServer().start();
  await new Promise((resolve) => {
    lib.setConnectionStatusListener((status) => { if (status === 0) resolve(); });
    lib.initWithAppkey('send-app');
    lib.setDeviceId('send-device');
    lib.connectWithToken('alice', 'alice', server.address, 'node');
  });
});
test.after(async () => {
  lib.disconnect(false);
  await server.stop();
});

// Sends a text to `target`; resolves with the calls each function received
// once an outcome arrived (and a short while after, to see any further call).
function send(target, text) {
  const calls = { first: [], success: [], error: [] };
  let returned;
  const outcome = new Promise((resolve) => {
    const record = (name) => (json, code) => {
      calls[name].push({ message: JSON.parse(json), code });
      setTimeout(() => resolve(calls), 150);
    };
    returned = lib.sendMessage(1, target, 'ZC:TxtMsg', JSON.stringify({ content: text }), '', '',
      record('first'), record('success'), record('error'));
  });
  return { returned: JSON.parse(returned), outcome };
}

test('a sent message returns status 10, then its success function gets status 30 and the code', async (t) => {
  for (const code of [0, 21502]) {
    await t.test(`server answers ${code}`, async () => {
      if (code !== 0) await server.command(`next ${code}`);
      const { returned, outcome } = send('bob', `code ${code}`);
      assert.equal(returned.status, 10);
      assert.equal(returned.direction, 1);
      assert.equal(returned.senderUserId, 'alice');
      const calls = await outcome;
      assert.equal(calls.error.length, 0);
      assert.equal(calls.first.length, 0);
      assert.equal(calls.success.length, 1);
      assert.equal(calls.success[0].code, code);
      assert.equal(calls.success[0].message.status, 30);
      assert.match(calls.success[0].message.messageUid, /^MSG-/);
      assert.equal(calls.success[0].message.messageId, returned.messageId);
    });
  }
});

test('a refused message calls only its error function, once, with status 20 and the code', async () => {
  await server.command('next 7');
  const { outcome } = send('bob', 'refused');
  const calls = await outcome;
  assert.equal(calls.success.length, 0);
  assert.equal(calls.error.length, 1);
  assert.equal(calls.error[0].code, 7);
  assert.equal(calls.error[0].message.status, 20);
});

test('outcomes arriving out of order each reach their own functions', async () => {
  await server.command('withhold on');
  const held = send('bob', 'held back');
  // An empty target is refused by the client at once, before the first outcome.
  const refused = send('', 'no target');
  const refusedCalls = await refused.outcome;
  assert.equal(refusedCalls.error.length, 1);
  assert.equal(refusedCalls.success.length, 0);
  assert.equal(refused.returned.sentTime, undefined);
  await server.command('withhold off');
  await server.command('release');
  const heldCalls = await held.outcome;
  assert.equal(heldCalls.success.length, 1);
  assert.equal(heldCalls.error.length, 0);
  assert.equal(JSON.parse(heldCalls.success[0].message.content).content, 'held back');
});

// A burst of outcomes crosses to the script thread together: each still
// reaches its own function once, in the order the server answered (the order
// of sending), and a send made from inside a success function gets its own
// outcome afterwards.
test('a burst of outcomes: each function once, in sending order, sends from a callback answered too', async () => {
  const count = 200;
  const order = [];
  let nested;
  const all = new Promise((resolve, reject) => {
    for (let i = 0; i < count; i++) {
      lib.sendMessage(1, 'bob', 'ZC:TxtMsg', JSON.stringify({ content: `burst ${i}` }), '', '', () => {},
        (json) => {
          order.push(JSON.parse(JSON.parse(json).content).content);
          if (i === 0) {
            nested = new Promise((done) => {
              lib.sendMessage(1, 'bob', 'ZC:TxtMsg', JSON.stringify({ content: 'from a callback' }), '', '',
                () => {}, (j) => done(JSON.parse(JSON.parse(j).content).content), reject);
            });
          }
          if (order.length === count) setTimeout(resolve, 150);
        },
        reject);
    }
  });
  await all;
  assert.deepEqual(order, Array.from({ length: count }, (_, i) => `burst ${i}`));
  assert.equal(await nested, 'from a callback');
});
