'use strict';
// End to end through the development server: the main job (examples/chat.js,
// two Node.js processes), then one signed-in user calling each family of
// methods, every callback checked to be called exactly once.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { DevServer, ROOT, loadModule, runScript } = require('./support');

let server;
test.before(async () => { server = await new DevServer().start(); });
test.after(async () => { await server.stop(); });

test('the chat example: offline sync, pushes, unread counts, sign-out', async () => {
  const r = await runScript(path.join(ROOT, 'examples', 'chat.js'), ['--port', String(server.port)]);
  assert.equal(r.code, 0, r.stdout + r.stderr);
  assert.match(r.stdout, /\[alice\] synced .* bob: lunch at noon\?/);
  assert.match(r.stdout, /\[alice\] pushed .* bob: see you/);
  assert.match(r.stdout, /\[alice\] +bob +3 unread/);
  assert.match(r.stdout, /\[alice\] +bob +5 unread/);
  assert.match(r.stdout, /alice had 3 unread from bob after the sync and 5 after the pushes/);
});

// Calls an asynchronous method with counting functions in place of its
// function arguments; resolves with { name, args } of the first call, after
// a pause that would reveal a second one.
function callOnce(lib, method, args, functionPositions) {
  return new Promise((resolve, reject) => {
    const calls = [];
    const all = [...args];
    for (const [position, name] of functionPositions) {
      all[position] = (...values) => {
        calls.push({ name, args: values });
        setTimeout(() => (calls.length === 1 ? resolve(calls[0]) : reject(new Error(`${method}: ${calls.length} calls`))), 300);
      };
    }
    lib[method](...all);
  });
}

test('a signed-in user: storage methods, refusals that change nothing, server operations', async (t) => {
  const lib = loadModule();
  await new Promise((resolve) => {
    lib.setConnectionStatusListener((status) => { if (status === 0) resolve(); });
    lib.initWithAppkey('session-app');
    lib.setDeviceId('session-device');
    lib.connectWithToken('dora', 'dora', server.address, 'node');
  });

  await t.test('insertMessage stores messages, normalising their statuses', () => {
    const calls = [];
    const insert = (received, sent) => JSON.parse(lib.insertMessage(1, 'erin', 'erin', 'ZC:TxtMsg',
      '{"content":"stored"}', (text) => calls.push(text), (text) => calls.push(text), 2, received, sent,
      1700000000000));
    const unread = insert(0, 30);
    const read = insert(3, 40);
    assert.deepEqual(calls, ['insert success', 'insert success']);
    assert.ok(unread.messageId > 0 && read.messageId > unread.messageId);
    const stored = JSON.parse(lib.getMessage(read.messageId));
    assert.equal(stored.direction, 2);
    assert.equal(stored.status, 2, 'received status 3 is stored as 2');
    assert.equal(JSON.parse(stored.content).content, 'stored');
    assert.equal(JSON.parse(lib.getMessage(unread.messageId)).status, 0);
    assert.equal(lib.getUnreadCount(1, 'erin'), 1);
    const command = JSON.parse(lib.insertMessage(1, 'erin', 'erin', 'ZC:CmdMsg', '{"name":"n"}',
      (text) => calls.push(text), (text) => calls.push(text)));
    assert.equal(command.messageId, 0, 'a type that is not stored is not inserted');
    assert.equal(calls.at(-1), 'insert error');
  });

  await t.test('refused calls change nothing in the database', () => {
    const history = () => JSON.parse(lib.getHistoryMessages(1, 'erin', 0, 50, '', true)).list.length;
    const before = history();
    assert.throws(() => lib.insertMessage(1, 'erin', 7, 'ZC:TxtMsg', '{"content":"x"}'), TypeError);
    assert.throws(() => lib.saveTextMessageDraft(1, 'erin'), TypeError);
    assert.throws(() => lib.setConversationToTop(1, 'erin', 'yes'), TypeError);
    assert.equal(history(), before);
    assert.equal(lib.getTextMessageDraft(1, 'erin'), '');
    assert.equal(JSON.parse(lib.getConversation(1, 'erin')).isTop, 0);
  });

  await t.test('conversations, unread counts, drafts and values', () => {
    assert.equal(lib.saveTextMessageDraft(1, 'erin', 'half a thought'), true);
    assert.equal(lib.getTextMessageDraft(1, 'erin'), 'half a thought');
    assert.equal(lib.setConversationToTop(1, 'erin', true), true);
    const list = JSON.parse(lib.getConversationList([1])).list.map((e) => JSON.parse(e.obj));
    const erin = list.find((c) => c.targetId === 'erin');
    assert.equal(erin.isTop, 1);
    assert.equal(erin.unreadCount, 1);
    assert.equal(lib.getTotalUnreadCount(), lib.getUnreadCountByConversation([1], ['erin']));
    assert.equal(lib.clearUnreadCount(1, 'erin'), true);
    assert.equal(lib.getUnreadCount(1, 'erin'), 0);
    assert.equal(lib.setStoreValue('theme', 'dark'), true);
    assert.equal(lib.getStoreValue('theme'), 'dark');
    let values;
    lib.searchValues('dar', (text) => { values = JSON.parse(text).list.map((e) => e.value); });
    assert.deepEqual(values, ['dark']);
    assert.equal(lib.deleteMessages([]), 0);
    assert.equal(typeof lib.getAccounts(), 'string');
  });

  await t.test('remote history: one call of its function', async () => {
    const sent = await new Promise((resolve, reject) => {
      lib.sendMessage(1, 'erin', 'ZC:TxtMsg', '{"content":"to the server"}', '', '', undefined, resolve,
        (json, code) => reject(new Error(`send failed ${code}`)));
    });
    assert.ok(sent);
    const call = await callOnce(lib, 'getRemoteHistoryMessages', [1, 'erin', 0, 20], [[4, 'done']]);
    const [list, hasMore] = call.args;
    const texts = JSON.parse(list).list.map((e) => JSON.parse(JSON.parse(e.obj).content).content);
    assert.ok(texts.includes('to the server'), texts.join());
    assert.ok(hasMore === 0 || hasMore === 1);
    const cleared = await callOnce(lib, 'clearRemoteHistoryMessages', [1, 'erin', 0], [[3, 'success'], [4, 'error']]);
    assert.equal(cleared.name, 'success');
  });

  // [method, arguments, function positions, expected outcome]
  const FAMILIES = [
    ['joinChatRoom', ['room-1', 5], [[2, 'success'], [3, 'error']], 'success'],
    ['getChatroomInfo', ['room-1', 10, 1], [[3, 'success'], [4, 'error']], 'success'],
    ['getChatroomHistoryMessage', ['room-1', 0, 10, 0], [[4, 'done']], 'done'],
    ['quitChatRoom', ['room-1'], [[1, 'success'], [2, 'error']], 'success'],
    ['addToBlacklist', ['mallory'], [[1, 'success'], [2, 'error']], 'success'],
    ['getBlacklist', [], [[0, 'success'], [1, 'error']], 'success'],
    ['getBlacklistStatus', ['mallory'], [[1, 'success'], [2, 'error']], 'success'],
    ['removeFromBlacklist', ['mallory'], [[1, 'success'], [2, 'error']], 'success'],
    ['addMessageBlocker', ['spam', 60], [[2, 'success'], [3, 'error']], 'success'],
    ['getMessageBlockers', [], [[0, 'success'], [1, 'error']], 'success'],
    ['getMessageBlockerStatus', ['spam'], [[1, 'success'], [2, 'error']], 'success'],
    ['removeMessageBlocker', ['spam'], [[1, 'success'], [2, 'error']], 'success'],
    ['setConversationNotificationStatus', [1, 'erin', true], [[3, 'success'], [4, 'error']], 'success'],
    ['getConversationNotificationStatus', [1, 'erin'], [[2, 'success'], [3, 'error']], 'success'],
    ['queryPushSetting', [], [[0, 'success'], [1, 'error']], 'success'],
    ['setUserStatus', [1], [[1, 'success'], [2, 'error']], 'success'],
    ['getUserStatus', ['erin'], [[1, 'success'], [2, 'error']], 'success'],
    ['subscribeUserStatus', [['erin']], [[1, 'success'], [2, 'error']], 'success'],
    ['setOfflineMessageDuration', ['7'], [[1, 'success'], [2, 'error']], 'success'],
    ['getUploadToken', [1], [[1, 'success'], [2, 'error']], 'success'],
    ['getDownloadUrl', [1, 'a.png', 'key'], [[3, 'success'], [4, 'error']], 'success'],
    ['getVoIPKey', [1, 'channel', ''], [[3, 'success'], [4, 'error']], 'success'],
    ['searchAccounts', ['news', 7, 0], [[3, 'success'], [4, 'error']], 'success'],
    ['subscribeAccount', [7, 'news', true], [[3, 'success'], [4, 'error']], 'success'],
    ['getRemoteConversations', [10, 0, 20], [[3, 'success'], [4, 'error']], 'success'],
  ];
  for (const [method, args, functions, expected] of FAMILIES) {
    await t.test(`${method}: exactly one outcome`, async () => {
      const call = await callOnce(lib, method, args, functions);
      assert.equal(call.name, expected, `${method} answered ${call.name}(${call.args.join(', ')})`);
    });
  }

  lib.disconnect(false);
});
