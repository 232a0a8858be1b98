'use strict';
// Shared set-up of the Node.js tests: the module loaded with a data folder of
// its own, the scriptable development server, child processes.
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const ROOT = path.resolve(__dirname, '..', '..');

// A fresh data folder for this process, set before the module initialises.
function useFreshDataFolder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zeltim-node-'));
  process.env.XDG_DATA_HOME = dir;
  return dir;
}

function loadModule() {
  if (!process.env.XDG_DATA_HOME || !process.env.XDG_DATA_HOME.includes('zeltim-node-')) useFreshDataFolder();
  return require(ROOT);
}

// The development server behind devserver_ctl: start(), command(text), stop().
// start({ tls: true }) also serves the link over TLS with a throwaway CA:
// tlsAddress ("tls://localhost:<port>"), tlsPort, caFile, and otherCaFile (a
// CA that did not sign the server's certificate).
class DevServer {
  async start({ tls = false } = {}) {
    const program = process.env.ZELT_DEVSERVER_CTL;
    assert.ok(program, 'ZELT_DEVSERVER_CTL names the server program');
    if (tls) this.certFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'zelt-node-ca-'));
    const args = tls ? ['--tls', this.certFolder] : [];
    this.child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'] });
    this.lines = readline.createInterface({ input: this.child.stdout });
    // Lines that came before anyone asked for them wait in `early` (the
    // server may print two lines in one write).
    this.waiting = [];
    this.early = [];
    this.lines.on('line', (line) => {
      const next = this.waiting.shift();
      if (next) next(line);
      else this.early.push(line);
    });
    const first = await this.nextLine();
    const match = /^port (\d+)$/.exec(first);
    assert.ok(match, `server said: ${first}`);
    this.port = Number(match[1]);
    this.address = `127.0.0.1:${this.port}`;
    if (tls) {
      const line = await this.nextLine();
      const parts = /^tls (\d+) (\S+) (\S+)$/.exec(line);
      assert.ok(parts, `server said: ${line}`);
      this.tlsPort = Number(parts[1]);
      this.tlsAddress = `tls://localhost:${this.tlsPort}`;
      [this.caFile, this.otherCaFile] = [parts[2], parts[3]];
    }
    return this;
  }

  nextLine() {
    if (this.early.length > 0) return Promise.resolve(this.early.shift());
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  async command(text) {
    const reply = this.nextLine();
    this.child.stdin.write(`${text}\n`);
    assert.equal(await reply, 'ok');
  }

  async stop() {
    if (!this.child) return;
    const ended = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.stdin.end('quit\n');
    await ended;
    this.lines.close();
    this.child = null;
    if (this.certFolder) fs.rmSync(this.certFolder, { recursive: true, force: true });
  }
}

// Resolves with the first value for which `pick` returns something other than undefined.
function waitFor(register, pick, what, ms = 10000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
    register((...args) => {
      const value = pick(...args);
      if (value !== undefined) {
        clearTimeout(timer);
        resolve(value);
      }
    });
  });
}

// Runs a Node script as a separate process; resolves with { code, signal, stdout, stderr }.
function runScript(file, args = [], env = {}) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [file, ...args], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('exit', (code, signal) => resolve({ code, signal, stdout, stderr }));
  });
}

module.exports = { ROOT, DevServer, loadModule, useFreshDataFolder, waitFor, runScript };
