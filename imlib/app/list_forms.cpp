/*
 * Builds the list JSON that scripts receive for messages, conversations, chatroom users, accounts
 * and stored values. Every call goes through writeList, which wraps each element in its own object
 * under one member name and puts those objects in the "list" array. The element's text is written
 * as a JSON string, so its JSON arrives escaped rather than nested.
 */
#include "imlib/app/list_forms.h"

#include "imlib/app/app_log.h"
#include "imlib/app/json_text.h"

namespace ZeltIM {

namespace {
// One list; text(element) gives each element's text.
template <class T, class Text>
std::string writeList(const char* operation, const std::vector<T>& items, const char* member, Text&& text) {
    log_debug("serialize", "%s", operation);
    rapidjson::StringBuffer buffer;
    json::Writer w(buffer);
    w.StartObject();
    json::key(w, "list");
    w.StartArray();
    // An empty vector gives {"list":[]}, and elements keep their vector order.
    for (const T& item : items) {
        w.StartObject();
        json::member(w, member, text(item));
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return json::text(buffer);
}
// A generic lambda, so one object serves every element type that has serialize().
const auto kSerialize = [](const auto& item) { return item.serialize(); };
}  // namespace

std::string serializeMessageList(const std::vector<Message>& messages) {
    return writeList("serializeMessageList", messages, "obj", kSerialize);
}

std::string serializeConversationList(const std::vector<Conversation>& conversations) {
    return writeList("serializeConversationList", conversations, "obj", kSerialize);
}

std::string serializeChatroomUserList(const std::vector<UserInfo>& users) {
    return writeList("serializeChatroomUserList", users, "obj", kSerialize);
}

std::string serializeAccountList(const std::vector<AccountInfo>& accounts) {
    return writeList("serializeAccountList", accounts, "obj", kSerialize);
}

std::string serializeStoreValueList(const std::vector<std::string>& values) {
    return writeList("serializeStoreValueList", values, "value", [](const std::string& v) { return v; });
}

}  // namespace ZeltIM
