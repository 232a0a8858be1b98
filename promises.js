'use strict';
// Promise and event layer over the ZeltIMLib native module: asynchronous
// methods return promises (rejected with a ZeltIMError carrying the numeric
// code), the four listeners become events of an EventEmitter ("status",
// "message", "userStatus", "log"), and JSON texts come back parsed. It only
// calls the module's methods; the module itself is unchanged.
const { EventEmitter } = require('node:events');

class ZeltIMError extends Error {
  constructor(method, code, message) {
    super(`${method} failed with code ${code}`);
    this.name = 'ZeltIMError';
    this.code = code;
    if (message !== undefined) this.imMessage = message;
  }
}

function parseJson(text) {
  if (typeof text !== 'string' || text === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

// A message object: the JSON text parsed, its content parsed too when it is JSON.
function parseMessage(text) {
  const message = parseJson(text);
  if (message && typeof message === 'object' && typeof message.content === 'string') {
    const content = parseJson(message.content);
    if (content && typeof content === 'object') message.content = content;
  }
  return message;
}

function parseConversation(text) {
  const conversation = parseJson(text);
  if (conversation && typeof conversation === 'object' && typeof conversation.lastestMsg === 'string') {
    conversation.lastestMsg = parseMessage(conversation.lastestMsg);
  }
  return conversation;
}

// {"list":[{"obj": text}]} → [parse(text)]
function parseList(text, parseItem = parseJson, member = 'obj') {
  const list = parseJson(text);
  if (!list || !Array.isArray(list.list)) return [];
  return list.list.map((item) => parseItem(item[member]));
}

const messages = (text) => parseList(text, parseMessage);
const conversations = (text) => parseList(text, parseConversation);
const plain = (text) => parseList(text);

// Asynchronous methods with a success and an error function after their own
// arguments: [name, number of own arguments, shape of the success values].
const TWO_FUNCTION_METHODS = [
  ['joinChatRoom', 2], ['quitChatRoom', 1], ['joinExistChatRoom', 2],
  ['addToBlacklist', 1], ['removeFromBlacklist', 1],
  ['getBlacklist', 0, (ids) => ids],
  ['getBlacklistStatus', 1, (status) => status],
  ['setConversationNotificationStatus', 3],
  ['getConversationNotificationStatus', 2, (status) => status],
  ['clearRemoteHistoryMessages', 3],
  ['getUploadToken', 1, (token) => token],
  ['getDownloadUrl', 3, (url) => url],
  ['getChatroomInfo', 3, (members, total) => ({ members: plain(members), total })],
  ['queryPushSetting', 0, (text, value) => ({ text, value })],
  ['getUserStatus', 1, (status, value) => ({ status, value })],
  ['setUserStatus', 1, () => undefined],
  ['subscribeUserStatus', 1],
  ['setOfflineMessageDuration', 1],
  ['getVoIPKey', 3, (key) => key],
  ['searchAccounts', 3, (accounts) => plain(accounts)],
  ['subscribeAccount', 3],
  ['addMessageBlocker', 2], ['removeMessageBlocker', 1],
  ['getMessageBlockerStatus', 1, (status) => status],
  ['getMessageBlockers', 0, (ids) => ids],
  ['getRemoteConversations', 3],
];

// Synchronous methods whose JSON result is parsed.
const PARSED_METHODS = {
  insertMessage: parseMessage,
  getHistoryMessages: messages,
  getHistoryMessagesByObjectNames: messages,
  getUnreadMentionedMessages: messages,
  getConversationList: conversations,
  getConversationListByPage: conversations,
  searchConversationByContent: conversations,
  getMessage: parseMessage,
  getTheFirstUnreadMessage: parseMessage,
  getConversation: parseConversation,
  getAccounts: plain,
};

const EVENTS = {
  status: ['setConnectionStatusListener', (status, message) => [status, message]],
  message: ['setOnReceiveMessageListener', (text, left, offline, batch) => [parseMessage(text), left, offline, batch]],
  userStatus: ['setOnReceiveStatusListener', (userId, status) => [userId, status]],
  log: ['setLogListener', (line, flag) => [line, flag]],
};

// Wraps a loaded module. The module's four listener slots are used by the
// events: an event's slot is installed when its first listener is added.
function wrap(native) {
  const im = new EventEmitter();
  im.native = native;
  const installed = new Set();
  im.on('newListener', (event) => {
    const entry = EVENTS[event];
    if (!entry || installed.has(event)) return;
    installed.add(event);
    const [setter, convert] = entry;
    native[setter]((...args) => im.emit(event, ...convert(...args)));
  });

  // Every method is there; the ones below replace the plain call.
  for (const name of Object.keys(native)) im[name] = (...args) => native[name](...args);
  for (const [name, parse] of Object.entries(PARSED_METHODS)) {
    im[name] = (...args) => parse(native[name](...args));
  }
  for (const [name, count, shape = () => undefined] of TWO_FUNCTION_METHODS) {
    im[name] = (...args) => new Promise((resolve, reject) => {
      native[name](...args.slice(0, count), (...values) => resolve(shape(...values)),
        (code) => reject(new ZeltIMError(name, code)));
    });
  }
  const history = (name, count) => (...args) => new Promise((resolve) => {
    const own = args.slice(0, count);
    const done = (list, hasMore) => resolve({ messages: messages(list), hasMore: hasMore === 1 });
    if (name === 'getRemoteHistoryMessages') native[name](...own, done, ...(args.length > count ? [args[count]] : []));
    else native[name](...own, done);
  });
  im.getRemoteHistoryMessages = history('getRemoteHistoryMessages', 4);
  im.getChatroomHistoryMessage = history('getChatroomHistoryMessage', 4);

  // recallMessage(objectName, content, pushText[, messageId, text, value])
  im.recallMessage = (objectName, content, pushText, ...extra) => new Promise((resolve, reject) => {
    const ok = () => resolve();
    const fail = (code) => reject(new ZeltIMError('recallMessage', code));
    if (extra.length > 0) {
      const [messageId = 0, text = '', value = 0] = extra;
      native.recallMessage(objectName, content, pushText, ok, fail, messageId, text, value);
    } else {
      native.recallMessage(objectName, content, pushText, ok, fail);
    }
  });

  // sendMessage(type, targetId, objectName, content[, pushText, appData, mentionedUserIds]):
  // a promise of { message, code } once the server accepted it; its
  // `message` property is the message as stored at once (status 10).
  im.sendMessage = (type, targetId, objectName, content, pushText = '', appData = '', mentioned) => {
    let stored;
    const promise = new Promise((resolve, reject) => {
      const args = [type, targetId, objectName, typeof content === 'string' ? content : JSON.stringify(content),
        pushText, appData, undefined,
        (text, code) => resolve({ message: parseMessage(text), code }),
        (text, code) => reject(new ZeltIMError('sendMessage', code, parseMessage(text)))];
      if (Array.isArray(mentioned)) args.push(mentioned);
      stored = parseMessage(native.sendMessage(...args));
    });
    promise.message = stored;
    return promise;
  };

  // Synchronous callbacks become return values.
  im.searchMessageByContent = (type, targetId, keyword, time, count, total = 0) => {
    let result = { messages: [], total };
    native.searchMessageByContent(type, targetId, keyword, time, count, total, (list, after) => {
      result = { messages: messages(list), total: after };
    });
    return result;
  };
  im.searchValues = (text) => {
    let values = [];
    native.searchValues(text, (list) => { values = parseList(list, (v) => v, 'value'); });
    return values;
  };
  return im;
}

// The wrapped module (loaded once).
let shared;
function zeltim() {
  if (!shared) shared = wrap(require('./index.js'));
  return shared;
}

module.exports = { zeltim, wrap, ZeltIMError, parseMessage, parseConversation, parseList };
