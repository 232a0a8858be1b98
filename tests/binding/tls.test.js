'use strict';
// The link over TLS from a script: a "tls://" address signs in, sends and
// syncs through the development server's TLS listener when ZELT_CA_FILE names
// the CA that signed its certificate, and is refused (status 30020, a
// tls_verify log line, never signed in) when the certificate is not trusted.
const test = require('node:test');
const assert = require('node:assert/strict');
const { DevServer, loadModule } = require('./support');

const PRIVATE = 1;
const lib = loadModule();
let server;
const log = [];

test.before(async () => {
  server = await new DevServer().start({ tls: true });
  lib.setLogListener((line) => log.push(line));
  lib.initWithAppkey('tls-app');
  lib.setDeviceId('tls-device');
});
test.after(async () => {
  lib.disconnect(false);
  await server.stop();
});

function trust(caFile) {
  if (caFile) process.env.ZELT_CA_FILE = caFile;
  else delete process.env.ZELT_CA_FILE;
}

// Connects and resolves with the first status after "connecting" (10), and
// the log lines written meanwhile.
function connect(user, address) {
  const from = log.length;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no connect outcome for ${user} at ${address}`)), 15000);
    lib.setConnectionStatusListener((status) => {
      if (status === 10) return;
      clearTimeout(timer);
      lib.setConnectionStatusListener();
      resolve({ status, lines: log.slice(from) });
    });
    lib.connectWithToken(user, user, address, 'node');
  });
}

// Disconnects and lets the ended link's last events run before the next
// connect (a connect made at once may first see status 11 from them).
async function disconnect() {
  lib.disconnect(false);
  for (let i = 0; i < 200 && lib.getConnectionStatus() !== 12; i++) {
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  assert.equal(lib.getConnectionStatus(), 12);
  await new Promise((resolve) => setTimeout(resolve, 500));
}

test('a certificate the client does not trust is refused with 30020 and no sign-in', async (t) => {
  const cases = [
    ['no CA file: the system store does not know the test CA', () => undefined, () => server.tlsAddress],
    ['a CA file of another CA', () => server.otherCaFile, () => server.tlsAddress],
    ['the right CA, but the certificate names another host', () => server.caFile,
      () => `tls://127.0.0.1:${server.tlsPort}`],
  ];
  for (const [name, caFile, address] of cases) {
    await t.test(name, async () => {
      trust(caFile());
      const statuses = [];
      const { status, lines } = await connect('mallory', address());
      assert.equal(status, 30020, lines.join('\n'));
      assert.ok(lines.some((l) => l.includes('P-code-C;;;tls_verify;;;')), lines.join('\n'));
      assert.ok(!lines.some((l) => l.includes(';;;tls_connect;;;')), lines.join('\n'));
      // No fallback to plain TCP: the client does not sign in afterwards either.
      lib.setConnectionStatusListener((s) => statuses.push(s));
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.ok(!statuses.includes(0), `statuses after the refusal: ${statuses}`);
      await disconnect();
    });
  }
});

test('over tls:// a user signs in and sends, and the receiver syncs the messages', async () => {
  trust(server.caFile);
  const texts = ['first over TLS', 'second over TLS', 'third over TLS'];

  const bob = await connect('bob', server.tlsAddress);
  assert.equal(bob.status, 0, bob.lines.join('\n'));
  assert.ok(bob.lines.some((l) => l.includes(`P-reason-C;;;tls_connect;;;localhost:${server.tlsPort}`)),
    bob.lines.join('\n'));
  for (const text of texts) {
    const code = await new Promise((resolve, reject) => {
      lib.sendMessage(PRIVATE, 'alice', 'ZC:TxtMsg', JSON.stringify({ content: text }), '', '', () => {},
        (json, c) => resolve(c), (json, c) => reject(new Error(`send failed with ${c}`)));
    });
    assert.equal(code, 0);
  }
  await disconnect();

  const received = [];
  const allSynced = new Promise((resolve) => {
    lib.setOnReceiveMessageListener((json, left, offline) => {
      const message = JSON.parse(json);
      received.push({ from: message.senderUserId, text: JSON.parse(message.content).content, offline });
      if (received.length === texts.length) resolve();
    });
  });
  const alice = await connect('alice', server.tlsAddress);
  assert.equal(alice.status, 0, alice.lines.join('\n'));
  await Promise.race([allSynced, new Promise((resolve, reject) => setTimeout(
    () => reject(new Error(`synced only ${JSON.stringify(received)}`)), 10000))]);
  lib.setOnReceiveMessageListener();
  assert.deepEqual(received, texts.map((text) => ({ from: 'bob', text, offline: true })));
});
