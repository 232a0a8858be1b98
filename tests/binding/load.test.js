'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule } = require('./support');

const NAMES = [
  'initWithAppkey', 'connectWithToken', 'setConnectionStatusListener', 'setOnReceiveMessageListener',
  'setOnReceiveStatusListener', 'setLogListener', 'sendMessage', 'insertMessage', 'getHistoryMessages',
  'getHistoryMessagesByObjectNames', 'getUnreadMentionedMessages', 'getConversationList',
  'getConversationListByPage', 'removeConversation', 'clearConversations', 'getTotalUnreadCount',
  'getUnreadCount', 'getUnreadCountByConversation', 'clearUnreadCount', 'clearUnreadCountByTimestamp',
  'joinChatRoom', 'quitChatRoom', 'joinExistChatRoom', 'addToBlacklist', 'removeFromBlacklist', 'getBlacklist',
  'getBlacklistStatus', 'registerMessageType', 'registerCmdMessage', 'getMessage', 'getTheFirstUnreadMessage',
  'disconnect', 'getConnectionStatus', 'setConversationNotificationStatus', 'getConversationNotificationStatus',
  'setConversationToTop', 'setConversationHidden', 'getRemoteHistoryMessages', 'clearRemoteHistoryMessages',
  'getChatroomHistoryMessage', 'deleteMessages', 'clearMessages', 'setMessageReceivedStatus',
  'setMessageSentStatus', 'getTextMessageDraft', 'saveTextMessageDraft', 'clearTextMessageDraft',
  'getUploadToken', 'getDownloadUrl', 'getChatroomInfo', 'getConversation', 'searchMessageByContent',
  'searchConversationByContent', 'queryPushSetting', 'getDeltaTime', 'getUserStatus', 'setUserStatus',
  'subscribeUserStatus', 'setEnvironment', 'setDebugLevel', 'setDeviceId', 'recallMessage', 'setReceiptStatus',
  'updateMessageReceiptStatus', 'clearUnreadByReceipt', 'updateReadReceiptRequestInfo', 'setMessageContent',
  'setStoreValue', 'getStoreValue', 'searchValues', 'getAccounts', 'subscribeAccount', 'searchAccounts',
  'getVoIPKey', 'addMessageBlocker', 'removeMessageBlocker', 'getMessageBlockerStatus', 'getMessageBlockers',
  'clearData', 'setOfflineMessageDuration', 'getRemoteConversations',
];

test('loading installs exactly the 81 methods, in order, each a function named after it', () => {
  const lib = loadModule();
  assert.equal(NAMES.length, 81);
  assert.deepEqual(Object.keys(lib), NAMES);
  for (const name of NAMES) {
    assert.equal(typeof lib[name], 'function', name);
    assert.equal(lib[name].name, name);
  }
});

test('a second require of the same environment gives the same module', () => {
  assert.equal(loadModule(), loadModule());
});

module.exports = { NAMES };
