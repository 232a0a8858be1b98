/*
 * Maps conversation categories to link topics, and received stems to categories, through one
 * table. Both lookups scan the table in order, take the first matching entry and fall back to the
 * private category's values.
 */
#include "imlib/base/categories.h"

namespace ZeltCloud {

namespace {

enum class StemMatch { kExact, kPrefix, kSendOnly };

struct CategoryTopic {
    int32_t category;
    const char* stem;     // the send topic is the stem followed by "Msg"
    const char* topic;
    StemMatch received;   // how a received stem selects the category
};

constexpr CategoryTopic kTopics[] = {
    {kCategoryPrivate, "pp", "ppMsg", StemMatch::kExact},
    {kCategoryDiscussion, "pd", "pdMsg", StemMatch::kExact},
    {kCategoryGroup, "pg", "pgMsg", StemMatch::kExact},
    {kCategoryChatroom, "chat", "chatMsg", StemMatch::kExact},
    {kCategoryCustomerService, "pc", "pcMsg", StemMatch::kPrefix},
    {kCategoryAccountMc, "pmc", "pmcMsg", StemMatch::kExact},
    {kCategoryAccountMp, "pmp", "pmpMsg", StemMatch::kExact},
    {kCategoryPr, "pr", "prMsg", StemMatch::kSendOnly},
};

}  // namespace

const char* category_send_topic(int32_t category) {
    for (const CategoryTopic& t : kTopics)
        if (t.category == category) return t.topic;
    // For example, the system category (6) has no entry and gets "ppMsg".
    return "ppMsg";
}

int32_t category_of_stem(const std::string& stem) {
    for (const CategoryTopic& t : kTopics) {
        // kSendOnly entries never match here, so "pr" falls through to the private category.
        if (t.received == StemMatch::kExact && stem == t.stem) return t.category;
        // Compares the first strlen(stem) characters, so "pcAbc" selects customer service. A
        // shorter stem such as "p" compares unequal.
        if (t.received == StemMatch::kPrefix && stem.compare(0, std::char_traits<char>::length(t.stem), t.stem) == 0)
            return t.category;
    }
    return kCategoryPrivate;
}

}  // namespace ZeltCloud
