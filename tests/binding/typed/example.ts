// A typed script against the module's declarations; only compiled (tsc --noEmit).
import * as im from '../../../index';
import { zeltim, ZeltIMError, type Message } from '../../../promises';

im.setConnectionStatusListener((status: number, message: string) => console.log(status, message));
im.setOnReceiveMessageListener((json, left, offline, batch) => {
  const message: im.MessageJson = JSON.parse(json);
  console.log(message.targetId, left, offline, batch);
});
im.initWithAppkey('key');
im.connectWithToken('token', 'alice', '127.0.0.1:9000,127.0.0.1:9001', 'desktop', true);
const sent: string = im.sendMessage(1, 'bob', 'ZC:TxtMsg', '{"content":"hi"}', '', '', undefined,
  (json, code) => console.log(json, code), (_json, code) => console.log(code));
const count: number = im.getTotalUnreadCount([1, 3]);
const list: im.ListJson = JSON.parse(im.getConversationList([1]));
const removed: 0 | 1 = im.deleteMessages([1, 2]);
im.getChatroomInfo('room', 10, 1, (members, total) => console.log(JSON.parse(members), total), (code) => code);
im.getRemoteHistoryMessages(1, 'bob', 0, 20, (messages, hasMore) => console.log(messages, hasMore === 1));
// @ts-expect-error a conversation type is a number
im.getUnreadCount('1', 'bob');

async function main(): Promise<void> {
  const client = zeltim();
  client.on('message', (message: Message, left: number) => console.log(message.content, left));
  const { message, code } = await client.sendMessage(1, 'bob', 'ZC:TxtMsg', { content: 'hi' });
  const status: number = message.status + code;
  const history = await client.getRemoteHistoryMessages(1, 'bob', 0, 20);
  const first: Message | undefined = history.messages[0];
  try {
    await client.joinChatRoom('room', 10);
  } catch (e) {
    if (e instanceof ZeltIMError) console.log(e.code);
  }
  const conversations = client.getConversationList([1]);
  console.log(sent, count, list.list.length, removed, status, first, conversations[0]?.unreadCount);
}
void main();
