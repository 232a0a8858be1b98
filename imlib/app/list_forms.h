// The list forms handed to scripts: {"list":[{"obj":"<element JSON>"},...]}
// (stored values use "value" and the value text itself).
#pragma once

#include <string>
#include <vector>

#include "imlib/app/account_info.h"
#include "imlib/app/conversation.h"
#include "imlib/app/message.h"
#include "imlib/app/user_info.h"

namespace ZeltIM {

std::string serializeMessageList(const std::vector<Message>& messages);
std::string serializeConversationList(const std::vector<Conversation>& conversations);
std::string serializeChatroomUserList(const std::vector<UserInfo>& users);
std::string serializeAccountList(const std::vector<AccountInfo>& accounts);
std::string serializeStoreValueList(const std::vector<std::string>& values);

}  // namespace ZeltIM
