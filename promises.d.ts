// Types of the promise and event layer (promises.js).
import { EventEmitter } from 'events';
import type * as Native from './index';
import type { AccountJson, ConversationJson, MemberJson, MessageJson } from './index';

/** A message with its content parsed (an object when the content is JSON). */
export interface Message extends Omit<MessageJson, 'content'> {
  content?: Record<string, unknown> | string;
}

export interface Conversation extends Omit<ConversationJson, 'lastestMsg'> {
  lastestMsg: Message | null;
}

export class ZeltIMError extends Error {
  /** The numeric result code. */
  code: number;
  /** For a failed send: the message (status 20). */
  imMessage?: Message;
}

export interface History {
  messages: Message[];
  hasMore: boolean;
}

export interface SendPromise extends Promise<{ message: Message; code: number }> {
  /** The message as stored when sending started (status 10). */
  message: Message;
}

type Native = typeof Native;

export interface ZeltIM extends EventEmitter {
  native: Native;

  on(event: 'status', listener: (status: number, message: string) => void): this;
  on(event: 'message', listener: (message: Message, left: number, offline: boolean, batch: boolean) => void): this;
  on(event: 'userStatus', listener: (userId: string, status: string) => void): this;
  on(event: 'log', listener: (line: string, flag: number) => void): this;
  once(event: 'status', listener: (status: number, message: string) => void): this;
  once(event: 'message', listener: (message: Message, left: number, offline: boolean, batch: boolean) => void): this;

  initWithAppkey: Native['initWithAppkey'];
  connectWithToken: Native['connectWithToken'];
  disconnect: Native['disconnect'];
  getConnectionStatus: Native['getConnectionStatus'];
  getDeltaTime: Native['getDeltaTime'];
  setEnvironment: Native['setEnvironment'];
  setDebugLevel: Native['setDebugLevel'];
  setDeviceId: Native['setDeviceId'];
  clearData: Native['clearData'];
  setConnectionStatusListener: Native['setConnectionStatusListener'];
  setOnReceiveMessageListener: Native['setOnReceiveMessageListener'];
  setOnReceiveStatusListener: Native['setOnReceiveStatusListener'];
  setLogListener: Native['setLogListener'];

  sendMessage(type: number, targetId: string, objectName: string, content: string | object, pushText?: string,
              appData?: string, mentionedUserIds?: string[]): SendPromise;
  insertMessage(...args: Parameters<Native['insertMessage']>): Message;
  getHistoryMessages(...args: Parameters<Native['getHistoryMessages']>): Message[];
  getHistoryMessagesByObjectNames(...args: Parameters<Native['getHistoryMessagesByObjectNames']>): Message[];
  getUnreadMentionedMessages(...args: Parameters<Native['getUnreadMentionedMessages']>): Message[];
  getMessage(messageUidOrId: string | number): Message;
  getTheFirstUnreadMessage(type: number, targetId: string): Message;
  searchMessageByContent(type: number, targetId: string, keyword: string, time: number, count: number,
                         total?: number): { messages: Message[]; total: number };
  deleteMessages: Native['deleteMessages'];
  clearMessages: Native['clearMessages'];
  setMessageReceivedStatus: Native['setMessageReceivedStatus'];
  setMessageSentStatus: Native['setMessageSentStatus'];
  setMessageContent: Native['setMessageContent'];
  registerMessageType: Native['registerMessageType'];
  registerCmdMessage: Native['registerCmdMessage'];
  setReceiptStatus: Native['setReceiptStatus'];
  updateMessageReceiptStatus: Native['updateMessageReceiptStatus'];
  updateReadReceiptRequestInfo: Native['updateReadReceiptRequestInfo'];

  getConversationList(types: number[]): Conversation[];
  getConversationListByPage(types: number[], time: number, count: number): Conversation[];
  getConversation(type: number, targetId: string): Conversation | null;
  searchConversationByContent(types: number[], keyword: string, objectNames: string[]): Conversation[];
  removeConversation: Native['removeConversation'];
  clearConversations: Native['clearConversations'];
  setConversationToTop: Native['setConversationToTop'];
  setConversationHidden: Native['setConversationHidden'];
  getTotalUnreadCount: Native['getTotalUnreadCount'];
  getUnreadCount: Native['getUnreadCount'];
  getUnreadCountByConversation: Native['getUnreadCountByConversation'];
  clearUnreadCount: Native['clearUnreadCount'];
  clearUnreadCountByTimestamp: Native['clearUnreadCountByTimestamp'];
  clearUnreadByReceipt: Native['clearUnreadByReceipt'];
  getTextMessageDraft: Native['getTextMessageDraft'];
  saveTextMessageDraft: Native['saveTextMessageDraft'];
  clearTextMessageDraft: Native['clearTextMessageDraft'];

  getRemoteHistoryMessages(type: number, targetId: string, time: number, count: number, order?: number): Promise<History>;
  getChatroomHistoryMessage(chatroomId: string, time: number, count: number, order: number): Promise<History>;
  clearRemoteHistoryMessages(type: number, targetId: string, time: number): Promise<void>;
  recallMessage(objectName: string, content: string, pushText: string, messageId?: number, text?: string,
                value?: number): Promise<void>;
  joinChatRoom(chatroomId: string, count: number): Promise<void>;
  joinExistChatRoom(chatroomId: string, count: number): Promise<void>;
  quitChatRoom(chatroomId: string): Promise<void>;
  getChatroomInfo(chatroomId: string, count: number, order: number): Promise<{ members: MemberJson[]; total: number }>;
  addToBlacklist(userId: string): Promise<void>;
  removeFromBlacklist(userId: string): Promise<void>;
  getBlacklist(): Promise<string[]>;
  getBlacklistStatus(userId: string): Promise<number>;
  addMessageBlocker(id: string, period: number): Promise<void>;
  removeMessageBlocker(id: string): Promise<void>;
  getMessageBlockerStatus(id: string): Promise<number>;
  getMessageBlockers(): Promise<string[]>;
  setConversationNotificationStatus(type: number, targetId: string, blocked: boolean): Promise<void>;
  getConversationNotificationStatus(type: number, targetId: string): Promise<number>;
  getUserStatus(userId: string): Promise<{ status: string; value: number }>;
  setUserStatus(status: number): Promise<void>;
  subscribeUserStatus(userIds: string[]): Promise<void>;
  queryPushSetting(): Promise<{ text: string; value: number }>;
  setOfflineMessageDuration(duration: string): Promise<void>;
  getRemoteConversations(number: number, time: number, count: number): Promise<void>;
  getUploadToken(fileType: number): Promise<string>;
  getDownloadUrl(fileType: number, name: string, key: string): Promise<string>;
  getVoIPKey(type: number, channel: string, extra: string): Promise<string>;
  searchAccounts(keyword: string, page: number, size: number): Promise<AccountJson[]>;
  subscribeAccount(type: number, accountId: string, subscribe: boolean): Promise<void>;
  getAccounts(): AccountJson[];
  setStoreValue: Native['setStoreValue'];
  getStoreValue: Native['getStoreValue'];
  searchValues(text: string): string[];
}

/** The module wrapped once for the process. */
export function zeltim(): ZeltIM;
/** Wraps a loaded module. */
export function wrap(native: Native): ZeltIM;
export function parseMessage(text: string): Message | null;
export function parseConversation(text: string): Conversation | null;
export function parseList<T = unknown>(text: string, parseItem?: (text: string) => T, member?: string): T[];
