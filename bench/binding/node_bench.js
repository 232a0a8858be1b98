#!/usr/bin/env node
'use strict';
// Throughput of the Node.js module against the development server (loopback):
//   send:  sendMessage to its success function with --window messages in flight
//   sync:  an offline sync of --messages messages delivered to a JavaScript
//          onMessageReceived listener, by wall time and by the process's CPU
//          time, with peak RSS at 1/10 and at the end
//   leak:  --messages sends and results, RSS after the first tenth and at the end,
//          split into the script heap in use after a full collection, its
//          reserve, the pages of the mapped database file and the rest
//   core:  the client core's own sync rates in the same run, beside the sync's
//          (core_sync_intake_bench, --core names it)
//
//   node bench/binding/node_bench.js --server <zelt_devserver path> [--messages N] [--window W] [--core <path>]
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

// Peak RSS of this process so far, in MB: the kernel's high-water mark, so
// no peak between two readings is missed and nothing is read per message.
function peakRssMb() {
  try {
    const m = /^VmHWM:\s+(\d+) kB/m.exec(fs.readFileSync('/proc/self/status', 'utf8'));
    if (m) return Number(m[1]) / 1024;
  } catch (e) { /* no /proc: fall back to the current RSS */ }
  return process.memoryUsage().rss / (1 << 20);
}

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
  let start;
  let startCpu;
  const lib = await new Promise((resolve) => {
    process.env.XDG_DATA_HOME = fs.mkdtempSync(path.join(os.tmpdir(), 'zelt-bench-alice-'));
    const m = require('../..');
    m.setOnReceiveMessageListener((json) => {
      if (received === 0) {
        start = process.hrtime.bigint();
        startCpu = process.cpuUsage();
      }
      JSON.parse(json);
      received++;
      if (received === Math.ceil(messages / 10)) peakTenth = peakRssMb();
      if (received === messages) {
        const seconds = Number(process.hrtime.bigint() - start) / 1e9;
        // CPU time of the whole process (script thread and the client's threads).
        const cpu = process.cpuUsage(startCpu);
        const cpuSeconds = (cpu.user + cpu.system) / 1e6;
        process.send({ rate: messages / seconds, cpuRate: messages / cpuSeconds, peakTenth, peak: peakRssMb() });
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

// The client core's own rates on this machine in this run: its intake of
// 200-message answers (wall and CPU time) and a whole offline sync of the
// same number of messages, from the C++ benchmark (--core names it); null
// when it is not built.
function coreRates() {
  const bench = option('--core', path.join(__dirname, '..', '..', 'build', 'bench', 'core', 'core_sync_intake_bench'));
  if (!fs.existsSync(bench)) return null;
  const out = require('node:child_process').execFileSync(bench, ['--messages', String(messages),
    '--benchmark_filter=BM_SyncIntake|BM_OfflineSyncEndToEnd', '--benchmark_format=json'], { encoding: 'utf8' });
  const rates = {};
  for (const b of JSON.parse(out).benchmarks) {
    if (b.name.startsWith('BM_SyncIntake')) {
      // items_per_second counts CPU time; the same items over the wall time:
      rates.intakeWall = b.items_per_second * (b.cpu_time / b.real_time);
      rates.intakeCpu = b.items_per_second;
    } else if (b.name.startsWith('BM_OfflineSyncEndToEnd')) {
      rates.endToEnd = b.items_per_second;
    }
  }
  return rates;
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
      `(${sync.cpuRate.toFixed(0)} per second of the process's CPU time) ` +
      `(peak RSS ${sync.peakTenth.toFixed(1)} MB at ${Math.ceil(messages / 10)}, ${sync.peak.toFixed(1)} MB at ${messages}, ` +
      `${(sync.peak / sync.peakTenth).toFixed(2)}x)`);
    const core = coreRates();
    if (core) {
      const r = (a, b) => (a / b).toFixed(2);
      console.log(`core in the same run: intake ${core.intakeWall.toFixed(0)} messages/s by wall time ` +
        `(${core.intakeCpu.toFixed(0)} by CPU time), whole offline sync of ${messages} ${core.endToEnd.toFixed(0)} messages/s`);
      console.log(`  script listener vs core intake: ${r(sync.cpuRate, core.intakeCpu)} by CPU time, ` +
        `${r(sync.rate, core.intakeWall)} by wall time; vs the core's whole offline sync (wall): ${r(sync.rate, core.endToEnd)}`);
    }
  } finally {
    proc.kill();
  }
}

if (role === 'sender') sender().catch((e) => { console.error(e); process.exit(1); });
else if (role === 'receiver') receiver().catch((e) => { console.error(e); process.exit(1); });
else main().catch((e) => { console.error(e); process.exit(1); });
