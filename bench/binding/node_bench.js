#!/usr/bin/env node
'use strict';
// Throughput of the Node.js module against the development server (loopback):
//   send:  sendMessage to its success function with --window messages in flight
//   sync:  an offline sync of --messages messages delivered to a JavaScript
//          onMessageReceived listener, with peak RSS at 1/10 and at the end
//   leak:  --messages sends and results, RSS after the first tenth and at the end,
//          split into the script heap in use after a full collection, its
//          reserve, the pages of the mapped database file and the rest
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

// RSS and its parts, in MB. The database is mapped into memory (up to its
// mmap_size), so its pages that were read or written count in RSS as the file
// grows; they are clean file pages the kernel can take back, not heap.
function memoryParts() {
  if (global.gc) global.gc();
  const m = process.memoryUsage();
  let mappedKb = 0;
  let mappedFile = false;
  try {
    for (const line of fs.readFileSync('/proc/self/smaps', 'utf8').split('\n')) {
      const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
      if (head) mappedFile = head[1].endsWith('/storage');
      else if (mappedFile && line.startsWith('Rss:')) mappedKb += Number(line.split(/\s+/)[1]);
    }
  } catch (e) { /* no smaps: the database part reads 0 */ }
  const mb = (bytes) => bytes / (1 << 20);
  const database = mappedKb / 1024;
  return {
    rss: mb(m.rss), heapUsed: mb(m.heapUsed), heapReserve: mb(m.heapTotal - m.heapUsed), database,
    rest: mb(m.rss - m.heapTotal) - database,
  };
}
const partsText = (p) => `RSS ${p.rss.toFixed(1)}: script heap ${p.heapUsed.toFixed(1)} in use + ` +
  `${p.heapReserve.toFixed(1)} reserve, mapped database ${p.database.toFixed(1)}, rest ${p.rest.toFixed(1)}`;

// Sends `count` texts to `to`, `windowSize` in flight; resolves with the rate
// and the RSS after the first tenth and at the end.
function sendAll(lib, to, count) {
  return new Promise((resolve, reject) => {
    let sent = 0;
    let done = 0;
    let tenth = null;
    const start = process.hrtime.bigint();
    const next = () => {
      if (sent >= count) return;
      const n = sent++;
      lib.sendMessage(1, to, 'ZC:TxtMsg', `{"content":"message ${n}"}`, '', '', undefined, () => {
        done++;
        if (done === Math.ceil(count / 10)) tenth = memoryParts();
        if (done === count) {
          const seconds = Number(process.hrtime.bigint() - start) / 1e9;
          resolve({ rate: count / seconds, tenth, end: memoryParts() });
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
      '--window', String(windowSize)], { stdio: ['inherit', 'ignore', 'inherit', 'ipc'], execArgv: ['--expose-gc'] });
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
    console.log(`send, ${windowSize} in flight: ${send.rate.toFixed(0)} messages/s`);
    console.log(`  after ${Math.ceil(messages / 10)}: ${partsText(send.tenth)} MB`);
    console.log(`  after ${messages}: ${partsText(send.end)} MB`);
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
