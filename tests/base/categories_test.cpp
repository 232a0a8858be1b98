// The category table read both ways: the send topic of each category, and the
// category a received method stem stands for.
#include <gtest/gtest.h>

#include "imlib/base/categories.h"

namespace ZeltCloud {
namespace {

TEST(Categories, SendTopicOfEachCategory) {
    const struct {
        int32_t category;
        const char* topic;
    } cases[] = {
        {kCategoryPrivate, "ppMsg"},  {kCategoryDiscussion, "pdMsg"}, {kCategoryGroup, "pgMsg"},
        {kCategoryChatroom, "chatMsg"}, {kCategoryCustomerService, "pcMsg"}, {kCategoryAccountMc, "pmcMsg"},
        {kCategoryAccountMp, "pmpMsg"}, {kCategoryPr, "prMsg"},
        // No topic of their own.
        {kCategorySystem, "ppMsg"}, {9, "ppMsg"}, {0, "ppMsg"}, {-1, "ppMsg"},
    };
    for (const auto& c : cases) EXPECT_STREQ(category_send_topic(c.category), c.topic) << c.category;
}

TEST(Categories, CategoryOfReceivedStem) {
    const struct {
        const char* stem;
        int32_t category;
    } cases[] = {
        {"pp", kCategoryPrivate}, {"pd", kCategoryDiscussion}, {"pg", kCategoryGroup}, {"chat", kCategoryChatroom},
        {"pc", kCategoryCustomerService}, {"pcx", kCategoryCustomerService}, {"pmc", kCategoryAccountMc},
        {"pmp", kCategoryAccountMp},
        // "pr" is sent on but counts as private on receipt, as does anything unknown.
        {"pr", kCategoryPrivate}, {"p", kCategoryPrivate}, {"", kCategoryPrivate}, {"pgx", kCategoryPrivate},
        {"chatroom", kCategoryPrivate},
    };
    for (const auto& c : cases) EXPECT_EQ(category_of_stem(c.stem), c.category) << '"' << c.stem << '"';
}

TEST(Categories, OnlySevenAndEightAreAccounts) {
    for (int32_t category = -1; category <= 13; ++category)
        EXPECT_EQ(is_account_category(category), category == 7 || category == 8) << category;
}

}  // namespace
}  // namespace ZeltCloud
