// Conversation and unread-counter operations of the storage module.
#include <algorithm>
#include <unordered_set>

#include "imlib/app/app_log.h"
#include "imlib/app/core_text.h"
#include "imlib/app/record_conversions.h"
#include "imlib/app/storage_module.h"
#include "imlib/core/client.h"
#include "imlib/core/entry_guard.h"
#include "imlib/storage/im_database.h"

namespace ZeltIM {

using ZeltCloud::EntryGuard;
using ZeltCloud::ImDatabase;
using ZeltCloud::ZCloudClient;

namespace {
constexpr const char* kTag = "Storage";

// Every database call below goes through this one shared instance.
ImDatabase& db() { return ImDatabase::instance(); }

// The categories in their first order, each once.
std::vector<int32_t> uniqueCategories(const std::vector<int32_t>& types) {
    // Example: {1, 3, 1, 2} gives {1, 3, 2}; an empty input gives an empty list.
    std::vector<int32_t> out;
    std::unordered_set<int32_t> seen;
    for (int32_t t : types) {
        if (seen.insert(t).second) out.push_back(t);
    }
    return out;
}

std::vector<Conversation> conversationsFrom(const std::vector<ZeltCloud::ConversationRecord>& records) {
    std::vector<Conversation> out;
    out.reserve(records.size());
    for (const auto& r : records) out.push_back(conversationFromRecord(r));
    return out;
}
}  // namespace

std::vector<Conversation> StorageModule::getConversationList(const std::vector<int32_t>& types) {
    const auto categories = uniqueCategories(types);
    // The guard is given the condition that at least one category remains, and the database lists
    // the conversations of those categories.
    return EntryGuard("conv_list").check(!categories.empty()).database().run(std::vector<Conversation>(), [&](ZCloudClient&) {
        return conversationsFrom(db().conversations().list_conversations(categories));
    });
}

std::vector<Conversation> StorageModule::getConversationListByPage(const std::vector<int32_t>& types, int64_t time,
                                                                   int32_t count, bool includePinned) {
    const auto categories = uniqueCategories(types);
    // Besides a category, the page needs a count that is not negative; time and includePinned go
    // to the database unchanged.
    return EntryGuard("conv_list")
        .check(!categories.empty() && count >= 0)
        .database()
        .run(std::vector<Conversation>(), [&](ZCloudClient&) {
            return conversationsFrom(db().conversations().list_conversations_page(categories, time, count, includePinned));
        });
}

std::vector<Conversation> StorageModule::searchConversationByContent(const std::vector<int32_t>& types,
                                                                     const std::vector<std::string>& objectNames,
                                                                     const std::string& keyword) {
    const auto categories = uniqueCategories(types);
    // A keyword, a category and an object name are all required.
    return EntryGuard("search_conv")
        .check(!keyword.empty() && !categories.empty() && !objectNames.empty())
        .database()
        .run(std::vector<Conversation>(), [&](ZCloudClient&) {
            std::vector<Conversation> out;
            for (const auto& match : db().messages().search_conversations(categories, objectNames, keyword)) {
                Conversation c = conversationFromRecord(match.conversation);
                // The record conversion does not carry the number of matches, so it is copied from
                // the match.
                c.matchCount = match.match_count;
                out.push_back(std::move(c));
            }
            return out;
        });
}

Conversation StorageModule::getConversation(int32_t type, const std::string& targetId) {
    Conversation c;
    // An empty target, or one the core does not find, gives a default Conversation.
    if (targetId.empty()) return c;
    ZeltCloud::ConversationRecord record;
    if (!ZCloudClient::conv(coreText(targetId), type, &record)) return c;
    c = conversationFromRecord(record);
    // The latest message takes its conversation type and target from the conversation itself.
    c.latestMessage.conversationType = c.conversationType;
    c.latestMessage.targetId = c.targetId;
    return c;
}

bool StorageModule::removeConversation(int32_t type, const std::string& targetId) {
    // An empty target is refused with an info line, and the core is not called.
    if (targetId.empty()) {
        log_info(kTag, "Unable remove empty conversation");
        return false;
    }
    return ZCloudClient::rm_conv(coreText(targetId), type);
}

bool StorageModule::setConversationToTop(int32_t type, const std::string& targetId, bool top) {
    if (targetId.empty()) {
        log_info(kTag, "Unable set empty conversation top");
        return false;
    }
    return ZCloudClient::set_totop(coreText(targetId), type, top);
}

bool StorageModule::setConversationHidden(int32_t type, const std::string& targetId, bool hidden) {
    if (targetId.empty()) {
        log_info(kTag, "Unable set empty conversation hidden");
        return false;
    }
    // The core takes the hidden flag as 1 or 0.
    return ZCloudClient::setishidden(coreText(targetId), type, hidden ? 1 : 0);
}

bool StorageModule::clearConversations(const std::vector<int32_t>& types) {
    // Empty types are refused here, before the guard, so no check() follows.
    if (types.empty()) return false;
    const auto categories = uniqueCategories(types);
    return EntryGuard("clear_conv").database().run(false, [&](ZCloudClient&) { return db().conversations().clear_categories(categories); });
}

int32_t StorageModule::getTotalUnreadCount(const std::vector<int32_t>& types, bool includeBlocked) {
    if (types.empty()) {
        log_info(kTag, "get unread count failed, the conversation list is empty");
        return 0;
    }
    const auto categories = uniqueCategories(types);
    return EntryGuard("cate_unread").database().run(int32_t{0}, [&](ZCloudClient&) {
        // A negative total from the database is reported as 0.
        return std::max(0, db().conversations().total_unread(categories, includeBlocked));
    });
}

int32_t StorageModule::getUnreadCount(int32_t type, const std::string& targetId) {
    if (targetId.empty()) {
        log_info(kTag, "Unable get empty conversation unread count");
        return 0;
    }
    // A negative count from the core is reported as 0.
    return std::max(0, ZCloudClient::unread(coreText(targetId), type));
}

int32_t StorageModule::getUnreadCountByConversation(const std::vector<ConversationKey>& conversations) {
    if (conversations.empty()) return 0;
    std::vector<std::pair<std::string, int32_t>> keys;
    keys.reserve(conversations.size());
    bool ok = true;
    for (const auto& c : conversations) {
        // Once a target fails target_ok, ok stays false and later targets are not checked. The
        // keys keep each raw targetId with its type.
        ok = ok && ZeltCloud::target_ok(coreText(c.targetId));
        keys.emplace_back(c.targetId, c.conversationType);
    }
    return EntryGuard("DND_unread").check(ok).database().run(int32_t{0}, [&](ZCloudClient&) {
        return std::max(0, db().conversations().unread_of(keys));
    });
}

bool StorageModule::clearUnreadCount(int32_t type, const std::string& targetId) {
    // An empty target gives false without calling the core.
    if (targetId.empty()) return false;
    return ZCloudClient::clear_unread(coreText(targetId), type);
}

bool StorageModule::clearUnreadCountByTimestamp(int32_t type, const std::string& targetId, int64_t time) {
    // Unread state is cleared up to the given time; an empty target gives false.
    if (targetId.empty()) return false;
    return ZCloudClient::clear_unread_receipt(coreText(targetId), type, time);
}

}  // namespace ZeltIM
