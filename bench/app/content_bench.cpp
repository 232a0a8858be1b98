// Cost of the JSON forms beside RapidJSON doing the same work directly:
// serializeMessageList of 1 000 text messages against writing the same
// document with a bare writer, and decode of 10 000 text contents against
// parsing the same texts and reading their "content" member.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "imlib/app/builtin_factories.h"
#include "imlib/app/list_forms.h"
#include "imlib/app/message_type_registry.h"
#include "imlib/app/text_message_content.h"

namespace {

using namespace ZeltIM;
using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Each body carries a double quote, a backslash and non-ASCII UTF-8 bytes, so both writers must
// escape; the index keeps every body distinct.
std::string body(int i) { return "message " + std::to_string(i) + " with \"quotes\", a \\ and \xe4\xb8\xad text"; }

// Each message's content is held through a unique_ptr, so the Message is moved into the vector;
// sentTime, messageId (i + 1) and messageUid all follow the index.
std::vector<Message> messages(int n) {
    std::vector<Message> out;
    for (int i = 0; i < n; ++i) {
        Message m;
        m.conversationType = 1;
        m.targetId = "bob";
        m.direction = 2;
        m.senderUserId = "bob";
        m.status = 1;
        m.sentTime = 1700000000000LL + i;
        auto text = std::make_unique<TextMessageContent>();
        text->content = body(i);
        m.content = std::move(text);
        m.messageId = i + 1;
        m.messageUid = "UID-" + std::to_string(i);
        out.push_back(std::move(m));
    }
    return out;
}

// Passes the length explicitly, so RapidJSON writes exactly s.size() bytes instead of measuring
// the string itself.
void string(Writer& w, const std::string& s) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); }

// The same document written straight with RapidJSON.
std::string bareMessageList(const std::vector<Message>& list) {
    rapidjson::StringBuffer outer;
    Writer lw(outer);
    lw.StartObject();
    lw.Key("list");
    lw.StartArray();
    for (const Message& m : list) {
        // The downcast holds only because messages() gives every message a TextMessageContent.
        const auto& text = static_cast<const TextMessageContent&>(*m.content);
        // The content object is written into its own buffer and then stored as a JSON string
        // value, so "content" holds escaped JSON text rather than a nested object.
        rapidjson::StringBuffer cb;
        Writer cw(cb);
        cw.StartObject();
        cw.Key("content");
        string(cw, text.content);
        cw.EndObject();
        // Each message is likewise serialized on its own and embedded as the string value of
        // "obj", giving {"list":[{"obj":"..."}]}.
        rapidjson::StringBuffer mb;
        Writer mw(mb);
        mw.StartObject();
        mw.Key("conversationType");
        mw.Int(m.conversationType);
        mw.Key("targetId");
        string(mw, m.targetId);
        mw.Key("direction");
        mw.Int(m.direction);
        mw.Key("senderUserId");
        string(mw, m.senderUserId);
        mw.Key("status");
        mw.Int(m.status);
        mw.Key("sentTime");
        mw.Int64(m.sentTime);
        mw.Key("objectName");
        mw.String("ZC:TxtMsg");
        mw.Key("content");
        mw.String(cb.GetString(), static_cast<rapidjson::SizeType>(cb.GetSize()));
        mw.Key("messageId");
        mw.Int(m.messageId);
        mw.Key("messageUid");
        string(mw, m.messageUid);
        mw.EndObject();
        lw.StartObject();
        lw.Key("obj");
        lw.String(mb.GetString(), static_cast<rapidjson::SizeType>(mb.GetSize()));
        lw.EndObject();
    }
    lw.EndArray();
    lw.EndObject();
    // Copies by GetSize() so the result has exactly the written length.
    return std::string(outer.GetString(), outer.GetSize());
}

void BM_SerializeMessageList(benchmark::State& state) {
    const auto list = messages(1000);
    // Compares byte for byte: any difference in key order, escaping or number form skips the run,
    // so the timings below compare identical output.
    if (serializeMessageList(list) != bareMessageList(list)) {
        state.SkipWithError("the two documents differ");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(serializeMessageList(list));
    // Counts items as messages, 1000 per iteration, so the reported rate is per message.
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SerializeMessageList);

void BM_BareWriteMessageList(benchmark::State& state) {
    const auto list = messages(1000);
    for (auto _ : state) benchmark::DoNotOptimize(bareMessageList(list));
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_BareWriteMessageList);

// Every fourth text (i = 0, 4, 8, …) also gets an extra such as {"k":4}, so 2500 of the 10 000
// carry both members.
std::vector<std::string> texts(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        TextMessageContent t;
        t.content = body(i);
        if (i % 4 == 0) t.extra = "{\"k\":" + std::to_string(i) + "}";
        out.push_back(t.encode());
    }
    return out;
}

void BM_DecodeTextContents(benchmark::State& state) {
    const auto list = texts(10000);
    for (auto _ : state) {
        for (const std::string& s : list) {
            TextMessageContent t;
            // Only t.content is kept alive below; extra is decoded but not observed.
            t.decode(s);
            benchmark::DoNotOptimize(t.content.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_DecodeTextContents);

void BM_BareParseTextContents(benchmark::State& state) {
    const auto list = texts(10000);
    for (auto _ : state) {
        for (const std::string& s : list) {
            // A fresh Document per text matches the fresh TextMessageContent per text in the
            // decode benchmark.
            rapidjson::Document doc;
            doc.Parse(s.data(), s.size());
            std::string content, extra;
            // A parse error or a non-object root leaves both strings empty instead of stopping the
            // loop.
            if (!doc.HasParseError() && doc.IsObject()) {
                auto it = doc.FindMember("content");
                if (it != doc.MemberEnd() && it->value.IsString())
                    content.assign(it->value.GetString(), it->value.GetStringLength());
                it = doc.FindMember("extra");
                if (it != doc.MemberEnd() && it->value.IsString())
                    extra.assign(it->value.GetString(), it->value.GetStringLength());
            }
            // Both strings are passed to DoNotOptimize so that neither read can be dropped.
            benchmark::DoNotOptimize(content.data());
            benchmark::DoNotOptimize(extra.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_BareParseTextContents);

}  // namespace
