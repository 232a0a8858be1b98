'use strict';
// Refused calls: the TypeError of each refusal style, with its exact message.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule } = require('./support');

const lib = loadModule();
const fn = () => {};
const COUNT = 'Wrong string of arguments';
const TYPE = 'Wrong arguments';

// [method, arguments, message]
const REFUSALS = [
  // count-and-type style
  ['initWithAppkey', [], COUNT],
  ['initWithAppkey', [7], TYPE],
  ['connectWithToken', ['token', 'alice', '127.0.0.1:1'], COUNT],
  ['connectWithToken', ['token', 'alice', 1, 'channel'], TYPE],
  ['connectWithToken', ['token', 'alice', '127.0.0.1:1', null], TYPE],
  // plain style
  ['getUnreadCount', [], COUNT],
  ['getUnreadCount', ['1', 'bob'], COUNT],
  ['sendMessage', [1, 'bob', 5, '{}'], COUNT],
  ['insertMessage', [1, 2, 'bob'], COUNT],
  ['getMessage', [true], COUNT],
  ['getMessage', [], COUNT],
  ['setMessageSentStatus', [1.5, 30], COUNT],          // tested as int32
  ['setMessageSentStatus', [1, 2 ** 31], COUNT],
  ['disconnect', [1], COUNT],
  ['setEnvironment', ['yes'], COUNT],
  ['setDeviceId', [42], COUNT],
  ['clearUnreadCountByTimestamp', [1, 'bob', '10'], COUNT],
  ['clearUnreadByReceipt', [1, 'bob'], COUNT],
  ['getHistoryMessages', [1, 'bob', 0, 20, '', 'true'], COUNT],
  ['getHistoryMessagesByObjectNames', [1, 'bob', 0, 20, 'ZC:TxtMsg', true], COUNT],
  ['deleteMessages', [1], COUNT],
  ['setConversationToTop', [1, 'bob', 1], COUNT],
  ['clearRemoteHistoryMessages', [1, 'bob', 0, fn, 'not a function'], COUNT],  // fn! arguments are tested
  ['getRemoteHistoryMessages', [1, 'bob', 0, 20], COUNT],
  ['getRemoteConversations', [0, 0, 1.5, fn, fn], COUNT],
  ['getMessageBlockers', [fn], COUNT],
  ['joinChatRoom', ['room', '10', fn, fn], COUNT],
  ['subscribeUserStatus', ['alice', fn, fn], COUNT],
  ['subscribeAccount', [7, 'acc', 1, fn, fn], COUNT],
  ['recallMessage', ['ZC:TxtMsg', '{}'], COUNT],
  ['setStoreValue', ['key'], COUNT],
  ['getUnreadCountByConversation', [[1], 'bob'], COUNT],
  ['getUnreadCountByConversation', [[1, 1], ['a', 'b', 'c']], 'conversation info invalid'],
  // short style
  ['getConversationList', ['1,3'], TYPE],
  ['getConversationListByPage', [[1], 0, 2.5], TYPE],
  ['getTheFirstUnreadMessage', [1.5, 'bob'], TYPE],
  ['searchMessageByContent', [1, 'bob', 'hi', 0, 20], TYPE],
  ['searchConversationByContent', [[1]], TYPE],
  ['getUploadToken', ['1', fn, fn], TYPE],
  ['getDownloadUrl', [], TYPE],
  ['registerMessageType', ['App:Msg', '3'], TYPE],
  ['registerCmdMessage', ['App:Cmd'], TYPE],
  ['searchValues', [1, fn], TYPE],
  ['getVoIPKey', [1, 'a', 'b', fn, 1], TYPE],
];

test('refused calls throw the TypeError of their style', async (t) => {
  for (const [method, args, message] of REFUSALS) {
    await t.test(`${method}(${args.map((a) => typeof a).join(', ')})`, () => {
      assert.throws(() => lib[method](...args), (e) => e instanceof TypeError && e.message === message);
    });
  }
});

test('methods that never refuse accept any arguments', () => {
  for (const method of ['setConnectionStatusListener', 'setOnReceiveMessageListener', 'setOnReceiveStatusListener',
    'setLogListener']) {
    assert.equal(lib[method](42), undefined, method);
    assert.equal(lib[method](), undefined, method);
  }
  assert.equal(typeof lib.getDeltaTime('ignored'), 'number');
});
