#!/usr/bin/env node
'use strict';
// Two users chat through the development messaging server, each in a Node.js
// process of its own, using only the ZeltIMLib module (through its promise
// layer): offline messages arrive by sync, online ones are pushed, the
// conversation list shows unread counts, both meet in a chatroom, and a
// message is recalled.
//
//   node examples/chat.js --port <development server port>
//
// The first process directs the scene; it starts "alice" and "bob" as child
// processes (node examples/chat.js --as <user> ...) and tells them what to do.
const { fork } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const port = Number(option('--port', process.env.ZELT_SERVER_PORT || 0));
const role = option('--as', null);
const PRIVATE = 1;
const CHATROOM = 4;
const ROOM = 'lobby';

if (!port) {
  console.error('usage: node examples/chat.js --port <development server port>');
  process.exit(2);
}

const time = (ms) => new Date(ms || Date.now()).toISOString().slice(11, 19);
const textOf = (message) => (message && message.content && message.content.content) || '';

// ---------------------------------------------------------------- a user ---
async function user(name) {
  // Each user has a data folder of its own.
  process.env.XDG_DATA_HOME = option('--data', fs.mkdtempSync(path.join(os.tmpdir(), `zelt-${name}-`)));
  const { zeltim } = require('../promises');
  const im = zeltim();
  const say = (line) => console.log(`  [${name}] ${line}`);
  const reply = (data) => process.send(data);

  im.on('message', (message, left, offline) => {
    const from = message.conversationType === CHATROOM ? `${message.senderUserId} in #${message.targetId}` : message.senderUserId;
    if (message.objectName === 'ZC:RcNtf') {
      say(`${from} recalled a message`);
      return;
    }
    say(`${offline ? 'synced ' : 'pushed '} ${time(message.sentTime)} ${from}: ${textOf(message) || message.objectName}`);
  });

  const connected = new Promise((resolve, reject) => {
    im.on('status', (status) => {
      if (status === 0) resolve();
      else if (status !== 10) reject(new Error(`connection status ${status}`));
    });
  });
  im.initWithAppkey('zelt-chat-example');
  im.setDeviceId(`${name}-desktop`);
  im.connectWithToken(name, name, `127.0.0.1:${port}`, 'node');
  await connected;
  say('signed in');

  const actions = {
    async send({ to, texts }) {
      for (const text of texts) {
        const { message } = await im.sendMessage(PRIVATE, to, 'ZC:TxtMsg', { content: text });
        say(`-> ${to}: ${text}  (delivered ${time(message.sentTime)}, ${message.messageUid})`);
      }
      return {};
    },
    async conversations() {
      const list = im.getConversationList([PRIVATE]);
      say(`conversations (${im.getTotalUnreadCount()} unread in all):`);
      for (const c of list) {
        say(`   ${c.targetId.padEnd(8)} ${String(c.unreadCount).padStart(2)} unread   last: "${textOf(c.lastestMsg)}"`);
      }
      return { unread: list.map((c) => [c.targetId, c.unreadCount]) };
    },
    async read({ from }) {
      im.clearUnreadCount(PRIVATE, from);
      say(`read the conversation with ${from}: ${im.getUnreadCount(PRIVATE, from)} unread`);
      return {};
    },
    async history({ with: peer }) {
      const local = im.getHistoryMessages(PRIVATE, peer, 0, 3, '', true);
      say(`last ${local.length} stored messages with ${peer}: ${local.map(textOf).join(' | ')}`);
      const remote = await im.getRemoteHistoryMessages(PRIVATE, peer, 0, 20);
      say(`server history with ${peer}: ${remote.messages.length} messages`);
      return {};
    },
    async join() {
      await im.joinChatRoom(ROOM, 10);
      say(`joined #${ROOM}`);
      return {};
    },
    async roomSay({ text }) {
      const { message } = await im.sendMessage(CHATROOM, ROOM, 'ZC:TxtMsg', { content: text });
      say(`-> #${ROOM}: ${text}  (delivered ${time(message.sentTime)})`);
      return {};
    },
    async roomHistory() {
      const { messages } = await im.getChatroomHistoryMessage(ROOM, 0, 10, 0);
      say(`#${ROOM} history: ${messages.map((m) => `${m.senderUserId}: ${textOf(m)}`).join(' | ')}`);
      const info = await im.getChatroomInfo(ROOM, 10, 1);
      say(`#${ROOM} has ${info.total} members: ${info.members.map((m) => m.id).join(', ')}`);
      return {};
    },
    async recall({ to, text }) {
      const { message } = await im.sendMessage(PRIVATE, to, 'ZC:TxtMsg', { content: text });
      say(`-> ${to}: ${text}`);
      await im.recallMessage('ZC:RcCmd', JSON.stringify({ messageUid: message.messageUid, conversationType: PRIVATE,
        targetId: to, sentTime: message.sentTime }), '', message.messageId, to, 0);
      say(`recalled "${text}"`);
      return {};
    },
    async quit() {
      im.disconnect(false);
      say('signed out');
      return {};
    },
  };

  process.on('message', async ({ id, action, data }) => {
    try {
      reply({ id, ok: true, result: await actions[action](data || {}) });
    } catch (e) {
      reply({ id, ok: false, error: `${e.message}${e.code !== undefined ? ` (code ${e.code})` : ''}` });
    }
    // Signed out: nothing keeps the process any more, it ends by itself.
    if (action === 'quit') process.disconnect();
  });
  reply({ ready: true });
}

// -------------------------------------------------------------- the scene ---
function start(name) {
  const child = fork(__filename, ['--as', name, '--port', String(port)], { stdio: ['inherit', 'pipe', 'inherit', 'ipc'] });
  // The library's own log lines ("tag:...") are shown only with ZELT_CHAT_LOG=1.
  require('node:readline').createInterface({ input: child.stdout }).on('line', (line) => {
    if (process.env.ZELT_CHAT_LOG === '1' || !line.startsWith('tag:')) console.log(line);
  });
  let next = 0;
  const waiting = new Map();
  let resolveReady;
  const ready = new Promise((resolve) => { resolveReady = resolve; });
  child.on('message', (m) => {
    if (m.ready) return resolveReady();
    const w = waiting.get(m.id);
    waiting.delete(m.id);
    if (m.ok) w.resolve(m.result);
    else w.reject(new Error(`${name}: ${m.error}`));
  });
  const ended = new Promise((resolve) => child.on('exit', resolve));
  const ask = (action, data) => new Promise((resolve, reject) => {
    const id = next++;
    waiting.set(id, { resolve, reject });
    child.send({ id, action, data });
  });
  return { ready, ask, ended, child };
}

async function scene() {
  const step = (title) => console.log(`\n== ${title}`);
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  step('bob signs in and writes to alice, who is offline');
  const bob = start('bob');
  await bob.ready;
  await bob.ask('send', { to: 'alice', texts: ['hi alice', 'are you around?', 'lunch at noon?'] });

  step('alice signs in: the messages reach her by sync');
  const alice = start('alice');
  await alice.ready;
  await pause(500);
  const before = await alice.ask('conversations');

  step('alice stays online; bob writes again: the messages are pushed');
  await bob.ask('send', { to: 'alice', texts: ['the usual place', 'see you'] });
  await pause(500);
  const after = await alice.ask('conversations');
  await alice.ask('history', { with: 'bob' });
  await alice.ask('read', { from: 'bob' });

  step('a chatroom');
  await alice.ask('join');
  await bob.ask('join');
  await bob.ask('roomSay', { text: 'hello room' });
  await pause(500);
  await alice.ask('roomHistory');

  step('bob sends a message and recalls it');
  await bob.ask('recall', { to: 'alice', text: 'oops, wrong chat' });
  await pause(500);
  await alice.ask('conversations');

  step('both sign out');
  await bob.ask('quit');
  await alice.ask('quit');
  await Promise.all([bob.ended, alice.ended]);

  const unread = (list) => Object.fromEntries(list.unread)['bob'];
  console.log(`\nalice had ${unread(before)} unread from bob after the sync and ${unread(after)} after the pushes.`);
  if (unread(before) !== 3 || unread(after) !== 5) {
    console.error('unexpected unread counts');
    process.exitCode = 1;
  }
}

if (role) {
  user(role).catch((e) => {
    console.error(`[${role}] ${e.stack || e}`);
    process.exit(1);
  });
} else {
  scene().catch((e) => {
    console.error(e.message);
    process.exit(1);
  });
}
