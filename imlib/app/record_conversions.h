// Conversions of the client core's and storage's records into the objects
// scripts see: messages (content read through the type registry),
// conversations, accounts and chatroom members.
#pragma once

#include "imlib/app/account_info.h"
#include "imlib/app/conversation.h"
#include "imlib/app/message.h"
#include "imlib/app/user_info.h"
#include "imlib/base/listeners.h"
#include "imlib/base/types.h"
#include "imlib/storage/storage_records.h"

namespace ZeltIM {

// Content from the wire form of the record's object name; direction 2 for a
// received record, 1 for a sent one; status is the read status of a received
// record and the send status of a sent one.
Message messageFromRecord(const ZeltCloud::MessageRecord& record);
// Flags are true when the record's value is not 0; the latest message, when
// the conversation has one, is converted like any message record.
Conversation conversationFromRecord(const ZeltCloud::ConversationRecord& record);
AccountInfo accountFromRecord(const ZeltCloud::AccountRecord& record);
UserInfo userFromMember(const ZeltCloud::ChatroomMember& member);

}  // namespace ZeltIM
