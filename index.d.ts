// Types of the ZeltIMLib native module: 81 methods, their callbacks, and the
// JSON texts they return (parse them with JSON.parse into the shapes below).

/** Conversation types: 1 private, 2 discussion, 3 group, 4 chatroom, 5 customer service, 6 system,
 * 7 and 8 public accounts, 9 push. */
export type ConversationType = number;

/** A message, as the JSON text of a message parses. */
export interface MessageJson {
  conversationType: number;
  targetId: string;
  /** 1 sent by this user, 2 received. */
  direction: 1 | 2 | number;
  senderUserId: string;
  /** Read status of a received message; send status of a sent one (10 sending, 20 failed, 30 sent, 50 read). */
  status: number;
  /** Milliseconds since 1970 (server clock); absent when 0. */
  sentTime?: number;
  objectName?: string;
  /** The content's JSON text (for "ZC:TxtMsg": {"content": "..."}). */
  content?: string;
  /** Local message id; -1 in an empty message. */
  messageId: number;
  messageUid?: string;
  source?: string;
}

/** A conversation, as its JSON text parses. Flags are 0 or 1. */
export interface ConversationJson {
  targetId: string;
  conversationType: number;
  title: string;
  draft: string;
  unreadCount: number;
  m_hasUnreadMention: 0 | 1;
  isTop: 0 | 1;
  isHidden: 0 | 1;
  isBlocked: 0 | 1;
  /** The latest message's JSON text. */
  lastestMsg: string;
  matchCount: number;
}

/** A public account. */
export interface AccountJson {
  aType: number;
  aId: string;
  aName: string;
  aUri: string;
  aExtra: string;
}

/** A chatroom member. */
export interface MemberJson {
  id: string;
  name?: string;
  icon?: string;
}

/** The list form: each element holds the JSON text of one item under "obj". */
export interface ListJson {
  list: Array<{ obj: string }>;
}

/** The list form of stored values. */
export interface ValueListJson {
  list: Array<{ value: string }>;
}

/** A JSON text whose parsed form is T. */
export type JsonText<T> = string & { readonly __json?: T };

export type ErrorCallback = (code: number) => void;
export type ConnectionStatusListener = (status: number, message: string) => void;
/** (message JSON, messages still to come, offline flag, batch flag) */
export type ReceiveMessageListener = (message: JsonText<MessageJson>, left: number, offline: boolean,
                                      batch: boolean) => void;
export type UserStatusListener = (userId: string, status: string) => void;
/** (log line, 1 for the client core's level-1 lines) */
export type LogListener = (line: string, flag: number) => void;
/** (message JSON with status 30 or 20, code: 0 or 21502 on success, the error code on failure) */
export type SendOutcomeCallback = (message: JsonText<MessageJson>, code: number) => void;

export function initWithAppkey(appKey: string, extra?: string): void;
/** servers: "host:port" addresses joined by ",". Status arrives through the connection-status listener. */
export function connectWithToken(token: string, userId: string, servers: string, channel: string,
                                 pullAccounts?: boolean, pullSettings?: boolean, channelFlag?: boolean): void;
export function setConnectionStatusListener(listener?: ConnectionStatusListener): void;
export function setOnReceiveMessageListener(listener?: ReceiveMessageListener): void;
export function setOnReceiveStatusListener(listener?: UserStatusListener): void;
export function setLogListener(listener?: LogListener): void;

/** Returns the new message's JSON (status 10); the outcome calls onSuccess or onError later. */
export function sendMessage(conversationType: number, targetId: string, objectName: string, content: string,
                            pushText: string, appData: string, onReserved: SendOutcomeCallback | undefined,
                            onSuccess: SendOutcomeCallback | undefined, onError: SendOutcomeCallback | undefined,
                            mentionedUserIds?: string[]): JsonText<MessageJson>;
export function insertMessage(conversationType: number, targetId: string, senderId: string, objectName: string,
                              content: string, onInserted?: (text: 'insert success') => void,
                              onFailed?: (text: 'insert error') => void, direction?: number,
                              receivedStatus?: number, sentStatus?: number, sentTime?: number, messageUid?: string,
                              value?: number, text?: string): JsonText<MessageJson>;
export function getHistoryMessages(conversationType: number, targetId: string, sentTime: number, count: number,
                                   objectName: string, older: boolean): JsonText<ListJson>;
export function getHistoryMessagesByObjectNames(conversationType: number, targetId: string, sentTime: number,
                                                count: number, objectNames: string[],
                                                older: boolean): JsonText<ListJson>;
export function getUnreadMentionedMessages(conversationType: number, targetId: string): JsonText<ListJson>;
export function getConversationList(conversationTypes: number[]): JsonText<ListJson>;
export function getConversationListByPage(conversationTypes: number[], time: number,
                                          count: number): JsonText<ListJson>;
export function removeConversation(conversationType: number, targetId: string): boolean;
export function clearConversations(conversationTypes?: number[]): boolean;
export function getTotalUnreadCount(conversationTypes?: number[], includeBlocked?: boolean): number;
export function getUnreadCount(conversationType: number, targetId: string): number;
export function getUnreadCountByConversation(conversationTypes: number[], targetIds: string[]): number;
export function clearUnreadCount(conversationType: number, targetId: string): boolean;
export function clearUnreadCountByTimestamp(conversationType: number, targetId: string, time: number): boolean;
export function joinChatRoom(chatroomId: string, count: number, onSuccess?: () => void,
                             onError?: ErrorCallback): void;
export function quitChatRoom(chatroomId: string, onSuccess?: () => void, onError?: ErrorCallback): void;
export function joinExistChatRoom(chatroomId: string, count: number, onSuccess?: () => void,
                                  onError?: ErrorCallback): void;
export function addToBlacklist(userId: string, onSuccess?: () => void, onError?: ErrorCallback): void;
export function removeFromBlacklist(userId: string, onSuccess?: () => void, onError?: ErrorCallback): void;
export function getBlacklist(onSuccess?: (userIds: string[]) => void, onError?: ErrorCallback): void;
export function getBlacklistStatus(userId: string, onSuccess?: (status: number) => void,
                                   onError?: ErrorCallback): void;
export function registerMessageType(objectName: string, flags: number, searchableFields?: string[]): void;
export function registerCmdMessage(objectNames: string[]): void;
export function getMessage(messageUidOrId: string | number): JsonText<MessageJson>;
export function getTheFirstUnreadMessage(conversationType: number, targetId: string): JsonText<MessageJson>;
export function disconnect(keepPush: boolean): void;
export function getConnectionStatus(): number;
export function setConversationNotificationStatus(conversationType: number, targetId: string, blocked: boolean,
                                                  onSuccess: () => void, onError: ErrorCallback): void;
export function getConversationNotificationStatus(conversationType: number, targetId: string,
                                                  onSuccess: (status: number) => void,
                                                  onError: ErrorCallback): void;
export function setConversationToTop(conversationType: number, targetId: string, top: boolean): boolean;
export function setConversationHidden(conversationType: number, targetId: string, hidden: boolean): boolean;
export function getRemoteHistoryMessages(conversationType: number, targetId: string, sentTime: number,
                                         count: number,
                                         done: (messages: JsonText<ListJson>, hasMore: 0 | 1) => void,
                                         order?: number): void;
export function clearRemoteHistoryMessages(conversationType: number, targetId: string, sentTime: number,
                                           onSuccess: () => void, onError: ErrorCallback): void;
export function getChatroomHistoryMessage(chatroomId: string, sentTime: number, count: number, order: number,
                                          done: (messages: JsonText<ListJson>, hasMore: 0 | 1) => void): void;
export function deleteMessages(messageIds: number[]): 0 | 1;
export function clearMessages(conversationType: number, targetId: string): 0 | 1;
export function setMessageReceivedStatus(messageId: number, status: number): 0 | 1;
export function setMessageSentStatus(messageId: number, status: number): 0 | 1;
export function getTextMessageDraft(conversationType: number, targetId: string): string;
export function saveTextMessageDraft(conversationType: number, targetId: string, draft: string): boolean;
export function clearTextMessageDraft(conversationType: number, targetId: string): boolean;
export function getUploadToken(fileType: number, onSuccess?: (token: string) => void,
                               onError?: ErrorCallback): void;
export function getDownloadUrl(fileType: number, name: string, key: string, onSuccess?: (url: string) => void,
                               onError?: ErrorCallback): void;
export function getChatroomInfo(chatroomId: string, count: number, order: number,
                                onSuccess?: (members: JsonText<ListJson>, total: number) => void,
                                onError?: ErrorCallback): void;
export function getConversation(conversationType: number, targetId: string): JsonText<ConversationJson>;
export function searchMessageByContent(conversationType: number, targetId: string, keyword: string,
                                       sentTime: number, count: number, total: number,
                                       done?: (messages: JsonText<ListJson>, total: number) => void): void;
export function searchConversationByContent(conversationTypes: number[], keyword: string,
                                            objectNames: string[]): JsonText<ListJson>;
export function queryPushSetting(onSuccess?: (text: string, value: number) => void, onError?: ErrorCallback): void;
/** Local minus server clock in milliseconds. */
export function getDeltaTime(): number;
export function getUserStatus(userId: string, onSuccess: (status: string, value: number) => void,
                              onError: ErrorCallback): void;
export function setUserStatus(status: number, onSuccess: (empty: string) => void, onError: ErrorCallback): void;
export function subscribeUserStatus(userIds: string[], onSuccess: () => void, onError: ErrorCallback): void;
export function setEnvironment(second: boolean): void;
export function setDebugLevel(): void;
export function setDeviceId(deviceId: string): void;
export function recallMessage(objectName: string, content: string, pushText: string, onSuccess?: () => void,
                              onError?: ErrorCallback, messageId?: number, text?: string, value?: number): void;
export function setReceiptStatus(conversationType: number, targetId: string, time: number, data: string): boolean;
export function updateMessageReceiptStatus(conversationType: number, targetId: string, time: number): boolean;
export function clearUnreadByReceipt(conversationType: number, targetId: string, time: number): boolean;
export function updateReadReceiptRequestInfo(messageUid: string, info: string): boolean;
export function setMessageContent(messageId: number, content: string, objectName: string): boolean;
export function setStoreValue(key: string, value: string): boolean;
export function getStoreValue(key: string): string;
export function searchValues(text: string, done?: (values: JsonText<ValueListJson>) => void): void;
export function getAccounts(): JsonText<ListJson>;
export function subscribeAccount(conversationType: number, accountId: string, subscribe: boolean,
                                 onSuccess: () => void, onError: ErrorCallback): void;
export function searchAccounts(keyword: string, page: number, size: number,
                               onSuccess: (accounts: JsonText<ListJson>) => void, onError: ErrorCallback): void;
export function getVoIPKey(type: number, channel: string, extra: string, onSuccess: (key: string) => void,
                           onError: ErrorCallback): void;
export function addMessageBlocker(id: string, period: number, onSuccess: () => void, onError: ErrorCallback): void;
export function removeMessageBlocker(id: string, onSuccess: () => void, onError: ErrorCallback): void;
export function getMessageBlockerStatus(id: string, onSuccess: (status: number) => void,
                                        onError: ErrorCallback): void;
export function getMessageBlockers(onSuccess: (ids: string[]) => void, onError: ErrorCallback): void;
export function clearData(): boolean;
export function setOfflineMessageDuration(duration: string, onSuccess: () => void, onError: ErrorCallback): void;
export function getRemoteConversations(number: number, time: number, count: number, onSuccess: () => void,
                                       onError: ErrorCallback): void;
