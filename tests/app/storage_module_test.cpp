// Storage operations of the façade: their own guards and neutral answers,
// the lines of the layers below when those refuse, and each operation's main
// path against a real per-user database.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "imlib/app/builtin_factories.h"
#include "imlib/app/command_message_content.h"
#include "imlib/app/file_message_content.h"
#include "imlib/app/message_type_registry.h"
#include "imlib/app/storage_module.h"
#include "imlib/app/text_message_content.h"
#include "imlib/app/unknown_message_content.h"
#include "imlib/app/user_define_message_content.h"
#include "imlib/core/client.h"
#include "imlib/storage/im_database.h"
#include "tests/app/recording_platform.h"
#include "tests/core/client_test_support.h"

namespace ZeltIM {
namespace {

using ZeltCloud::ImDatabase;
using ZeltCloud::ZCloudClient;
using ZeltCloud::testing_support::LogCapture;
using ZeltCloud::testing_support::TempDir;

// The façade is a single instance for the whole process, so any state it or the database keeps
// carries over between tests unless a test resets it.
StorageModule& storage() { return StorageModule::instance(); }

// Builds a plain text content; the storage calls take ownership of it.
std::unique_ptr<MessageContent> text(const std::string& s) {
    auto c = std::make_unique<TextMessageContent>();
    c->content = s;
    return c;
}

class StorageModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registers the built-in content types before each test, because storing needs a
        // registered type, as the unregistered-type case below shows.
        for (const MessageContentFactory* f : builtinContentFactories()) MessageTypeRegistry::instance().put(*f);
    }
    // Clears the process-wide registry, so types one test adds, such as the long user-defined
    // name, are gone for the next.
    void TearDown() override { MessageTypeRegistry::instance().clearForTest(); }

    void openDatabase() {
        // Initialises the client core over this test's own temporary directory, so each test
        // starts from an empty store.
        ASSERT_NE(ZCloudClient::init("key", "app", "dev", dir_.path().c_str()), nullptr);
        ASSERT_TRUE(ZCloudClient::instance().check_user("me"));
    }
    // A received text message from `peer`, stored; answers its id.
    int32_t receive(const std::string& peer, const std::string& body, int32_t type = 1, int64_t time = 0) {
        InsertedMessage values;
        values.conversationType = type;
        values.targetId = peer;
        values.senderUserId = peer;
        values.direction = kMessageReceived;
        values.sentTime = time;
        // A messageId of 0 means nothing was stored; the callers assert the id is above 0.
        return storage().insertMessage(values, text(body)).messageId;
    }
    // Counts rows straight from the table, bypassing the façade, so a guard that claims to do
    // nothing can be checked against the data itself.
    int32_t storedRows() { return ImDatabase::instance().read_integer("SELECT COUNT(*) FROM ZCT_MESSAGE"); }

    // platform_ receives the façade's own lines, which carry the "Storage:" prefix. core_log_
    // receives the client core's lines, which the checks pick out by prefix.
    test::RecordingPlatform platform_;
    LogCapture core_log_;
    TempDir dir_;
};

// Each row is refused by the façade itself: neutral answer, its own info
// line (if any), and nothing from the layers below, even with the database
// open and a conversation "t" present.
TEST_F(StorageModuleTest, FacadeGuardsAnswerNeutralValuesWithoutTouchingStorage) {
    // The conversation with "t" exists, so rows that name "t" are refused by their other argument
    // and not by a missing target.
    openDatabase();
    ASSERT_GT(receive("t", "x"), 0);
    const struct {
        const char* what;
        // Runs the row's call and answers whether its result was the neutral one: false, 0, an
        // empty list or string, or an empty serialisation.
        std::function<bool()> neutral;
        const char* line;  // "" when the guard writes none
    } rows[] = {
        {"removeConversation", [] { return !storage().removeConversation(1, ""); }, "Unable remove empty conversation"},
        {"setConversationToTop", [] { return !storage().setConversationToTop(1, "", true); },
         "Unable set empty conversation top"},
        {"setConversationHidden", [] { return !storage().setConversationHidden(1, "", true); },
         "Unable set empty conversation hidden"},
        {"clearConversations", [] { return !storage().clearConversations({}); }, ""},
        {"getTotalUnreadCount", [] { return storage().getTotalUnreadCount({}, true) == 0; },
         "get unread count failed, the conversation list is empty"},
        {"getUnreadCount", [] { return storage().getUnreadCount(1, "") == 0; },
         "Unable get empty conversation unread count"},
        {"getUnreadCountByConversation", [] { return storage().getUnreadCountByConversation({}) == 0; }, ""},
        {"clearUnreadCount", [] { return !storage().clearUnreadCount(1, ""); }, ""},
        {"clearUnreadCountByTimestamp", [] { return !storage().clearUnreadCountByTimestamp(1, "", 5); }, ""},
        {"getHistoryMessages no target", [] { return storage().getHistoryMessages(1, "", "", 0, 10, true).empty(); },
         "get history messag failed. target is null or count == 0"},
        {"getHistoryMessages count 0", [] { return storage().getHistoryMessages(1, "t", "", 0, 0, true).empty(); },
         "get history messag failed. target is null or count == 0"},
        {"getHistoryMessagesByObjectNames",
         [] { return storage().getHistoryMessagesByObjectNames(1, "t", {}, 0, 10, true).empty(); },
         "get history messag by objectNames failed. target is null or count == 0 or objectNames size == 0"},
        {"getHistoryMessagesByObjectNames long name",
         [] { return storage().getHistoryMessagesByObjectNames(1, "t", {std::string(322, 'n')}, 0, 10, true).empty(); },
         "failed to get object names"},
        {"getUnreadMentionedMessages", [] { return storage().getUnreadMentionedMessages(1, "").empty(); },
         "get history messag failed. target is null"},
        {"getConversation", [] { return storage().getConversation(1, "").serialize().empty(); }, ""},
        {"deleteMessages", [] { return !storage().deleteMessages({}); }, "delete message faild, msg id is null"},
        {"clearMessages", [] { return !storage().clearMessages(1, ""); }, ""},
        {"setMessageReceivedStatus id 0", [] { return !storage().setMessageReceivedStatus(0, 1); }, ""},
        {"setMessageSentStatus id -1", [] { return !storage().setMessageSentStatus(-1, 30); }, ""},
        {"setMessageContent", [] { return !storage().setMessageContent(1, "", "ZC:TxtMsg"); }, ""},
        {"getTextMessageDraft", [] { return storage().getTextMessageDraft(1, "").empty(); }, ""},
        {"saveTextMessageDraft", [] { return !storage().saveTextMessageDraft(1, "", "d"); }, ""},
        {"clearTextMessageDraft", [] { return !storage().clearTextMessageDraft(1, ""); }, ""},
        {"setReceiptStatus no target", [] { return !storage().setReceiptStatus(1, "", 1, "x"); }, ""},
        {"setReceiptStatus no text", [] { return !storage().setReceiptStatus(1, "t", 1, ""); }, ""},
        {"updateMessageReceiptStatus", [] { return !storage().updateMessageReceiptStatus(1, "", 5); }, ""},
        {"updateReadReceiptRequestInfo first", [] { return !storage().updateReadReceiptRequestInfo("", "x"); }, ""},
        {"updateReadReceiptRequestInfo second", [] { return !storage().updateReadReceiptRequestInfo("x", ""); }, ""},
        {"setStoreValue", [] { return !storage().setStoreValue("", "v"); }, ""},
        {"getStoreValue", [] { return storage().getStoreValue("").empty(); }, ""},
        {"searchValues", [] { return storage().searchValues("").empty(); }, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Both logs are cleared before each row, so a line written by an earlier row cannot
        // satisfy this one.
        platform_.clear();
        core_log_.lines.clear();
        EXPECT_TRUE(row.neutral());
        // Rows with an empty line are checked only for the neutral answer and for silence from the
        // layers below.
        if (*row.line) {
            EXPECT_TRUE(platform_.logged(std::string("Storage:") + row.line));
        }
        // Lines prefixed "P-" come from the layers below. None may appear, which shows the guard
        // returned before calling them.
        EXPECT_EQ(core_log_.count_prefix("P-"), 0u);
    }
    // One message and one conversation survive every row, so no guard removed or cleared anything.
    EXPECT_EQ(storedRows(), 1);
    EXPECT_EQ(storage().getConversationList({1}).size(), 1u);
}

// Refusals of the layers below reach the log in their own words.
TEST_F(StorageModuleTest, RefusalsBelowTheFacade) {
    // The database is a single process-wide instance. Closing it first makes "db not open" hold,
    // whatever an earlier test left open.
    ImDatabase::instance().close();
    // A "parameter invalid" line is expected at level 1 and a "db not open" line at level 2. A bad
    // argument is reported as such even with the database closed. A list holding id 0 gets past
    // the façade's empty-list guard and is refused below, with cnt giving the list's length of 2.
    const struct {
        const char* line;
        int level;
        std::function<bool()> neutral;
    } before_open[] = {
        {"P-reason-C;;;conv_list;;;db not open", 2, [] { return storage().getConversationList({1}).empty(); }},
        {"P-reason-C;;;conv_list;;;parameter invalid", 1, [] { return storage().getConversationList({}).empty(); }},
        {"P-reason-C;;;conv_list;;;parameter invalid", 1,
         [] { return storage().getConversationListByPage({1}, 0, -1, false).empty(); }},
        {"P-reason-C;;;search_conv;;;parameter invalid", 1,
         [] { return storage().searchConversationByContent({1}, {"ZC:TxtMsg"}, "").empty(); }},
        {"P-reason-C;;;search_conv;;;parameter invalid", 1,
         [] { return storage().searchConversationByContent({1}, {}, "k").empty(); }},
        {"P-reason-C;;;clear_conv;;;db not open", 2, [] { return !storage().clearConversations({1}); }},
        {"P-reason-C;;;cate_unread;;;db not open", 2, [] { return storage().getTotalUnreadCount({1}, true) == 0; }},
        {"P-reason-C;;;DND_unread;;;db not open", 2,
         [] { return storage().getUnreadCountByConversation({{1, "a"}}) == 0; }},
        {"P-reason-C;;;DND_unread;;;parameter invalid", 1,
         [] { return storage().getUnreadCountByConversation({{1, "a"}, {1, ""}}) == 0; }},
        {"P-reason-C;;;msg_id;;;db not open", 2, [] { return storage().getMessage(5).messageId == -1; }},
        {"P-reason-C;;;msg_uid;;;parameter invalid", 1,
         [] { return storage().getMessage(std::string()).messageId == -1; }},
        {"P-reason-C;;;msg_first_unread;;;parameter invalid", 1,
         [] { return storage().getTheFirstUnreadMessage(1, "").messageId == -1; }},
        {"P-reason-C;;;rm_msg;;;parameter invalid, cnt:2", 1, [] { return !storage().deleteMessages({3, 0}); }},
        {"P-reason-C;;;rm_msg;;;db not open", 2, [] { return !storage().deleteMessages({3}); }},
        {"P-reason-C;;;read_status;;;parameter invalid", 1, [] { return !storage().setMessageReceivedStatus(3, -1); }},
        {"P-reason-C;;;send_status;;;db not open", 2, [] { return !storage().setMessageSentStatus(3, 30); }},
        {"P-reason-C;;;set_key_value;;;db not open", 2, [] { return !storage().setStoreValue("k", "v"); }},
        {"P-reason-C;;;get_key_value;;;db not open", 2, [] { return storage().getStoreValue("k").empty(); }},
        {"P-reason-C;;;search_key_value;;;db not open", 2, [] { return storage().searchValues("v").empty(); }},
        {"P-reason-C;;;load_account;;;db not open", 2, [] { return storage().getAccounts().empty(); }},
        {"P-reason-C;;;clear_data;;;db not open", 2, [] { return !storage().clearData(); }},
        {"P-reason-C;;;unread;;;db not open", 2, [] { return storage().getUnreadCount(1, "t") == 0; }},
    };
    // The core log is cleared per row, so each expected line must come from that row's own call.
    for (const auto& row : before_open) {
        SCOPED_TRACE(row.line);
        core_log_.lines.clear();
        EXPECT_TRUE(row.neutral());
        EXPECT_EQ(core_log_.level_of(row.line), row.level);
    }
}

TEST_F(StorageModuleTest, InsertMessageStoresOnlyStoredRegisteredTypes) {
    openDatabase();
    InsertedMessage values;
    values.conversationType = 1;
    values.targetId = "bob";
    values.senderUserId = "me";
    // No direction is set here, yet the test expects the message back as sent, with status 30
    // taken from sentStatus.
    values.sentStatus = 30;

    const Message sent = storage().insertMessage(values, text("hello"));
    ASSERT_GT(sent.messageId, 0);
    EXPECT_EQ(sent.direction, kMessageSent);
    EXPECT_EQ(sent.status, 30);
    const Message read = storage().getMessage(sent.messageId);
    EXPECT_EQ(read.targetId, "bob");
    EXPECT_EQ(read.direction, kMessageSent);
    EXPECT_EQ(read.status, 30);
    ASSERT_TRUE(read.content);
    // sameAs compares the content read back with the one inserted, which shows a full round trip
    // through the database.
    EXPECT_TRUE(read.content->sameAs(*sent.content));

    // A command is not stored; an unregistered type neither (with a warning).
    auto command = std::make_unique<CommandMessageContent>();
    command->name = "ping";
    // A command content is answered with messageId 0, the mark of a message that was not stored.
    EXPECT_EQ(storage().insertMessage(values, std::move(command)).messageId, 0);
    const Message unknown = storage().insertMessage(values, std::make_unique<UnknownMessageContent>("App:X", "{}"));
    EXPECT_EQ(unknown.messageId, 0);
    EXPECT_TRUE(platform_.logged("Storage:error, unregister message type(App:X)"));
    // A save the client core refuses (an object name longer than it keeps)
    // stores nothing and is not reported as stored.
    const std::string long_name(300, 'N');
    MessageTypeRegistry::instance().addUserDefined(long_name, 3, {});
    auto odd = MessageTypeRegistry::instance().makeContent(long_name, "{}", MessageTypeRegistry::Form::script);
    EXPECT_EQ(storage().insertMessage(values, std::move(odd)).messageId, 0);
    // Only the first text message is in the table; the command, the unknown type and the long name
    // added no rows.
    EXPECT_EQ(storedRows(), 1);

    // The search text is the given one, else the content's.
    values.searchText = "given words";
    const int32_t with_text = storage().insertMessage(values, text("body words")).messageId;
    // Cleared, so the next insert falls back to the content's own search text, which for this file
    // includes its name.
    values.searchText.clear();
    auto file = std::make_unique<FileMessageContent>();
    file->remoteUrl = "http://f";
    file->name = "report.pdf";
    const int32_t with_file = storage().insertMessage(values, std::move(file)).messageId;
    auto ids = [](const std::vector<Message>& list) {
        std::vector<int32_t> out;
        for (const auto& m : list) out.push_back(m.messageId);
        return out;
    };
    EXPECT_EQ(ids(storage().searchMessageByContent(1, "bob", "given", 0, 10)), std::vector<int32_t>{with_text});
    EXPECT_TRUE(storage().searchMessageByContent(1, "bob", "body", 0, 10).empty());
    // The file message is found by "report", a word from its name and not from any given search
    // text.
    EXPECT_EQ(ids(storage().searchMessageByContent(1, "bob", "report", 0, 10)), std::vector<int32_t>{with_file});
}

TEST_F(StorageModuleTest, MessagesAndConversations) {
    openDatabase();
    // sentTime orders the messages: a2, at 2000, is ann's latest, and a1 is her first unread.
    const int32_t a1 = receive("ann", "one", 1, 1000);
    const int32_t a2 = receive("ann", "two", 1, 2000);
    const int32_t g1 = receive("grp", "three", 3, 3000);
    ASSERT_GT(a1, 0);
    ASSERT_GT(a2, 0);
    ASSERT_GT(g1, 0);

    // Category lists of any length, repeats counted once.
    std::vector<int32_t> many;
    // The list holds 40 category numbers with no conversations plus 3 twice. These 42 entries
    // still yield the grp conversation alone, and only once.
    for (int32_t c = 100; c < 140; ++c) many.push_back(c);
    many.push_back(3);
    many.push_back(3);
    const auto groups = storage().getConversationList(many);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].targetId, "grp");
    EXPECT_EQ(groups[0].latestMessage.messageId, g1);
    // This is grp's one unread message; the repeated 3 does not count it twice.
    EXPECT_EQ(storage().getTotalUnreadCount(many, true), 1);
    // ann's 2 unread plus grp's 1 make 3; the repeated 1 adds nothing.
    EXPECT_EQ(storage().getTotalUnreadCount({1, 3, 1}, true), 3);
    EXPECT_EQ(storage().getUnreadCountByConversation({{1, "ann"}, {3, "grp"}}), 3);

    const Conversation ann = storage().getConversation(1, "ann");
    EXPECT_EQ(ann.targetId, "ann");
    EXPECT_EQ(ann.unreadCount, 2);
    EXPECT_EQ(ann.latestMessage.messageId, a2);
    EXPECT_EQ(ann.latestMessage.conversationType, 1);
    EXPECT_EQ(ann.latestMessage.targetId, "ann");
    // Asking for a page of one item across two conversations returns exactly one.
    EXPECT_EQ(storage().getConversationListByPage({1, 3}, 0, 1, false).size(), 1u);

    const Message first = storage().getTheFirstUnreadMessage(1, "ann");
    EXPECT_EQ(first.messageId, a1);
    EXPECT_EQ(first.direction, kMessageReceived);
    EXPECT_EQ(storage().getHistoryMessages(1, "ann", "", 0, 10, true).size(), 2u);
    // Only text messages exist, so a filter on ZC:ImgMsg alone finds none, and adding ZC:TxtMsg
    // finds both of ann's messages.
    EXPECT_EQ(storage().getHistoryMessagesByObjectNames(1, "ann", {"ZC:ImgMsg"}, 0, 10, true).size(), 0u);
    EXPECT_EQ(storage().getHistoryMessagesByObjectNames(1, "ann", {"ZC:ImgMsg", "ZC:TxtMsg"}, 0, 10, true).size(),
              2u);

    EXPECT_TRUE(storage().setMessageReceivedStatus(a1, 1));
    EXPECT_EQ(storage().getMessage(a1).status, 1);
    // The content is updated even with an empty object name; the text read back comes from the
    // "content" field of the stored JSON.
    EXPECT_TRUE(storage().setMessageContent(a1, R"({"content":"edited"})", ""));
    EXPECT_EQ(static_cast<TextMessageContent&>(*storage().getMessage(a1).content).content, "edited");

    EXPECT_TRUE(storage().saveTextMessageDraft(1, "ann", "draft"));
    EXPECT_EQ(storage().getTextMessageDraft(1, "ann"), "draft");
    EXPECT_TRUE(storage().clearTextMessageDraft(1, "ann"));
    EXPECT_EQ(storage().getTextMessageDraft(1, "ann"), "");
    EXPECT_TRUE(storage().setConversationToTop(1, "ann", true));
    EXPECT_TRUE(storage().getConversation(1, "ann").isTop);
    EXPECT_TRUE(storage().clearUnreadCount(1, "ann"));
    EXPECT_EQ(storage().getUnreadCount(1, "ann"), 0);

    // Not found: an empty message and the info line.
    EXPECT_EQ(storage().getMessage(99999).messageId, -1);
    EXPECT_TRUE(platform_.logged("Storage:get message failed, msg not exist"));
    EXPECT_EQ(storage().getTheFirstUnreadMessage(1, "nobody").messageId, -1);
    EXPECT_TRUE(platform_.logged("Storage:get the 1st unread message failed"));

    EXPECT_TRUE(storage().deleteMessages({a1}));
    EXPECT_EQ(storage().getMessage(a1).messageId, -1);
    EXPECT_TRUE(storage().clearMessages(3, "grp"));
    EXPECT_TRUE(storage().getHistoryMessages(3, "grp", "", 0, 10, true).empty());
    // A repeated type in the list is accepted, and the conversation is gone afterwards.
    EXPECT_TRUE(storage().clearConversations({3, 3}));
    EXPECT_TRUE(storage().getConversationList({3}).empty());
}

TEST_F(StorageModuleTest, TextsWithANulByteNameNothing) {
    openDatabase();
    ASSERT_GT(receive("bob", "x"), 0);
    // Eight bytes with a NUL after "bob": cut at the NUL, this text would name the stored
    // conversation with bob.
    const std::string tricky("bob\0evil", 8);
    EXPECT_FALSE(storage().removeConversation(1, tricky));
    EXPECT_FALSE(storage().clearMessages(1, tricky));
    EXPECT_EQ(storage().getUnreadCount(1, tricky), 0);
    // bob's conversation and unread count survive, so none of the three calls acted on "bob".
    EXPECT_EQ(storage().getConversationList({1}).size(), 1u);
    EXPECT_EQ(storage().getUnreadCount(1, "bob"), 1);
}

TEST_F(StorageModuleTest, ValuesAccountsAndReadReceiptRequests) {
    openDatabase();
    EXPECT_TRUE(storage().setStoreValue("k1", "alpha beta"));
    EXPECT_TRUE(storage().setStoreValue("k2", "gamma"));
    EXPECT_EQ(storage().getStoreValue("k1"), "alpha beta");
    EXPECT_EQ(storage().getStoreValue("missing"), "");
    // The search matches a word inside a stored value and answers with the values, not the keys.
    EXPECT_EQ(storage().searchValues("beta"), std::vector<std::string>{"alpha beta"});

    EXPECT_TRUE(storage().updateReadReceiptRequestInfo("UID-1", "{\"req\":1}"));
    // The request info is kept as an ordinary store value whose key is kReadReceiptRequestKey
    // followed by the uid, so getStoreValue reads it back.
    EXPECT_EQ(storage().getStoreValue(std::string(StorageModule::kReadReceiptRequestKey) + "UID-1"), "{\"req\":1}");

    // The account is saved through the database layer directly, so getAccounts is tested only as a
    // reader.
    ImDatabase::instance().accounts().save_account("acc", 7, "News", "http://p", "{}", 1);
    const auto accounts = storage().getAccounts();
    ASSERT_EQ(accounts.size(), 1u);
    // The exact string is compared, which fixes both the key names and their order, type first.
    EXPECT_EQ(accounts[0].serialize(), R"({"aType":7,"aId":"acc","aName":"News","aUri":"http://p","aExtra":"{}"})");

    ASSERT_GT(receive("bob", "x"), 0);
    // clearData empties the message table; a fresh message is inserted just before so that the
    // check proves something was cleared.
    EXPECT_TRUE(storage().clearData());
    EXPECT_EQ(storedRows(), 0);
}

}  // namespace
}  // namespace ZeltIM
