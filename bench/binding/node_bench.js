#!/usr/bin/env node
'use strict';
// Throughput of the Node.js module against the development server (loopback):
//   send:  sendMessage to its success function with --window messages in flight
//   sync:  an offline sync of --messages messages delivered to a JavaScript
//          onMessageReceived listener, with peak RSS at 1/10 and at the end
//   leak:  --messages sends and results, RSS after the first tenth and at the end
//
//   node bench/binding/node_bench.js --server <zelt_devserver path> [--messages N] [--window W]
// ZELTIMLIB_NODE names the module to measure (default: build/).
const { spawn, fork } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const messages = Number(option('--messages', 20000));
const windowSize = Number(option('--window', 64));
const role = option('--as', null);
const port = Number(option('--port', 0));

function signIn(user) {
  process.env.XDG_DATA_HOME = fs.mkdtempSync(path.join(os.tmpdir(), `zelt-bench-${user}-`));
  const lib = require('../..');
  return new Promise((resolve, reject) => {
    lib.setConnectionStatusListener((status) => {
      if (status === 0) resolve(lib);
      else if (status !== 10 && status !== 12) reject(new Error(`status ${status}`));
    });
    lib.initWithAppkey('zelt-bench');
    lib.setDeviceId(`${user}-bench`);
    lib.connectWithToken(user, user, `127.0.0.1:${port}`, 'bench');
  });
}

const rssMb = () => process.memoryUsage().rss / (1 << 20);

// Sends `count` texts to `to`, `windowSize` in flight; resolves with the rate
// and the RSS after the first tenth and at the end.
function sendAll(lib, to, count) {
  return new Promise((resolve, reject) => {
    let sent = 0;
    let done = 0;
    let rssTenth = 0;
    const start = process.hrtime.bigint();
    const next = () => {
      if (sent >= count) return;
      const n = sent++;
      lib.sendMessage(1, to, 'ZC:TxtMsg', `{"content":"message ${n}"}`, '', '', undefined, () => {
        done++;
        if (done === Math.ceil(count / 10)) rssTenth = rssMb();
        if (done === count) {
          const seconds = Number(process.hrtime.bigint() - start) / 1e9;
          resolve({ rate: count / seconds, rssTenth, rssEnd: rssMb() });
        } else {
          next();
        }
      }, (json, code) => reject(new Error(`send failed: ${code}`)));
    };
    for (let i = 0; i < windowSize; i++) next();
  });
}

async function sender() {
  const lib = await signIn('bob');
  const result = await sendAll(lib, 'alice', messages);
  lib.disconnect(false);
  process.send(result);
  process.disconnect();
}

async function receiver() {
  let received = 0;
  let peakTenth = 0;
  let peak = 0;
  let start;
  const lib = await new Promise((resolve) => {
    process.env.XDG_DATA_HOME = fs.mkdtempSync(path.join(os.tmpdir(), 'zelt-bench-alice-'));
    const m = require('../..');
    m.setOnReceiveMessageListener((json) => {
      if (received === 0) start = process.hrtime.bigint();
      JSON.parse(json);
      received++;
      peak = Math.max(peak, rssMb());
      if (received === Math.ceil(messages / 10)) peakTenth = peak;
      if (received === messages) {
        const seconds = Number(process.hrtime.bigint() - start) / 1e9;
        process.send({ rate: messages / seconds, peakTenth, peak });
        m.disconnect(false);
        process.disconnect();
      }
    });
    resolve(m);
  });
  lib.initWithAppkey('zelt-bench');
  lib.setDeviceId('alice-bench');
  lib.connectWithToken('alice', 'alice', `127.0.0.1:${port}`, 'bench');
}

function child(as, serverPort) {
  return new Promise((resolve, reject) => {
    const c = fork(__filename, ['--as', as, '--port', String(serverPort), '--messages', String(messages),
      '--window', String(windowSize)], { stdio: ['inherit', 'ignore', 'inherit', 'ipc'] });
    c.on('message', resolve);
    c.on('exit', (code) => { if (code) reject(new Error(`${as} ended with ${code}`)); });
  });
}

async function main() {
  const server = option('--server', path.join(__dirname, '..', '..', 'build', 'devserver', 'link', 'zelt_devserver'));
  // zelt_devserver prints "listening on 127.0.0.1:<port>", zelt_devserver_ctl "port <port>".
  const proc = spawn(server, server.endsWith('_ctl') ? [] : ['--port', '0'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const found = await new Promise((resolve) => {
    proc.stdout.on('data', (d) => {
      const m = /(?:listening on 127\.0\.0\.1:|^port )(\d+)/m.exec(String(d));
      if (m) resolve(Number(m[1]));
    });
  });
  try {
    const send = await child('sender', found);
    console.log(`send, ${windowSize} in flight: ${send.rate.toFixed(0)} messages/s ` +
      `(RSS ${send.rssTenth.toFixed(1)} MB after ${Math.ceil(messages / 10)}, ${send.rssEnd.toFixed(1)} MB after ${messages})`);
    const sync = await child('receiver', found);
    console.log(`offline sync of ${messages} to onMessageReceived: ${sync.rate.toFixed(0)} messages/s ` +
      `(peak RSS ${sync.peakTenth.toFixed(1)} MB at ${Math.ceil(messages / 10)}, ${sync.peak.toFixed(1)} MB at ${messages})`);
  } finally {
    proc.kill();
  }
}

if (role === 'sender') sender().catch((e) => { console.error(e); process.exit(1); });
else if (role === 'receiver') receiver().catch((e) => { console.error(e); process.exit(1); });
else main().catch((e) => { console.error(e); process.exit(1); });
