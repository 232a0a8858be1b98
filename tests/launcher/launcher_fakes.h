// Recording stand-ins for the launcher's outside world: configuration, HTTP,
// program starts and user messages.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "launcher/launcher_services.h"

namespace ZeltLauncherTest {

class FakeConfig : public ZeltLauncher::IConfigSource {
public:
    std::map<std::string, std::string> values = {
        {"appserver", "http://127.0.0.1:9"}, {"versioncode", "3.1.0"}, {"special", "pc"}};
    // Returns "" for any key missing from values, so a test erases a key to simulate a missing
    // setting.
    std::string base_value(const std::string& key) override {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    }
};

struct HttpCall {
    std::string url;
    std::vector<std::string> headers;
    std::string body;
};

// Answers each POST with the next scripted (code, body); the last one repeats.
class FakeHttp : public ZeltLauncher::IHttpPoster {
public:
    // Scripted (code, body) pairs; calls records every post in order, so tests can count attempts.
    std::deque<std::pair<int, std::string>> replies;
    std::vector<HttpCall> calls;
    int post(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
             std::string* reply) override {
        calls.push_back({url, headers, body});
        std::pair<int, std::string> r = replies.empty() ? std::make_pair(0, std::string()) : replies.front();
        // Pops only while more than one entry remains, so the last reply answers every later post;
        // one scripted {-23, ""} serves both attempts in ServiceDownStillStartsAfterOneRepeat.
        // With nothing scripted, each post gets (0, "").
        if (replies.size() > 1) replies.pop_front();
        *reply = r.second;
        return r.first;
    }
};

struct RunCall {
    std::string program;
    std::string parameters;
    bool elevated;
};

class FakeRunner : public ZeltLauncher::IProgramRunner {
public:
    // Every run_and_wait returns exit_code and is logged in runs; start is logged in starts and
    // always succeeds, so tests read from these two lists which path the flow took.
    int exit_code = 0;
    std::vector<RunCall> runs;
    std::vector<std::pair<std::string, std::string>> starts;  // program, work folder
    int run_and_wait(const std::string& program, const std::string& parameters, bool elevated) override {
        runs.push_back({program, parameters, elevated});
        return exit_code;
    }
    bool start(const std::string& program, const std::string& work_folder) override {
        starts.emplace_back(program, work_folder);
        return true;
    }
};

class FakeNotifier : public ZeltLauncher::INotifier {
public:
    std::vector<std::string> messages;
    // Only collects texts, so tests can compare the exact messages shown.
    void show_message(const std::string& text) override { messages.push_back(text); }
};

}  // namespace ZeltLauncherTest
