// NodeMainLoop: the application layer's loop thread in Node.js. A posted
// runnable runs once on the script thread, in posting order: runnables posted
// while one call of the Node-API thread-safe function is on its way join it,
// so a burst (the messages of one sync answer) crosses to the script thread
// in one hop. The loop keeps the event loop alive only while something is
// awaited (a connection, a pending result or send), as a connected socket
// does.
#pragma once

#include <node_api.h>

#include <deque>
#include <memory>
#include <thread>

#include "imlib/app/main_loop.h"
#include "imlib/base/thread_annotations.h"

namespace ZeltIMLib {

class NodeMainLoop final : public ZeltIM::MainLoop, public std::enable_shared_from_this<NodeMainLoop> {
public:
    // Creates the thread-safe function of env (script thread); null on failure.
    static std::shared_ptr<NodeMainLoop> open(napi_env env);
    ~NodeMainLoop() override;

    // Any thread. After close() the runnable is destroyed without running.
    void post(std::unique_ptr<ZeltIM::MainLoopRunnable> runnable) override EXCLUDES(mutex_);

    // The environment is going: nothing more is handed to it (script thread).
    void close() EXCLUDES(mutex_);

    // Keep-alive bookkeeping (script thread; ignored on other threads and
    // after close): each hold keeps the event loop running until its release.
    void hold();
    void release();
    // Whether the connection keeps the event loop running.
    void set_connection_alive(bool alive);

private:
    explicit NodeMainLoop(napi_env env);
    static void call_js(napi_env env, napi_value callback, void* context, void* data);
    void update_ref() EXCLUDES(mutex_);
    bool on_script_thread() const { return std::this_thread::get_id() == script_thread_; }

    napi_env env_;
    std::thread::id script_thread_;
    // Other threads call the thread-safe function only under this lock, after
    // seeing open_, so none calls it once close() has run.
    ZeltCloud::Mutex mutex_;
    bool open_ GUARDED_BY(mutex_) = false;
    // Made by open() before the loop is shared; never changed after.
    napi_threadsafe_function tsfn_ = nullptr;
    std::deque<std::unique_ptr<ZeltIM::MainLoopRunnable>> queue_ GUARDED_BY(mutex_);
    bool scheduled_ GUARDED_BY(mutex_) = false;  // a call that will take queue_ is on its way
    // Script thread only.
    long holds_ = 0;
    bool connection_alive_ = false;
    bool referenced_ = false;
};

// The loop of the serving environment (null when none).
std::shared_ptr<NodeMainLoop> node_main_loop();
void set_node_main_loop(std::shared_ptr<NodeMainLoop> loop);

// Keeps the event loop running for the lifetime of the object (script thread).
class KeepAlive {
public:
    KeepAlive();
    ~KeepAlive();
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

private:
    std::weak_ptr<NodeMainLoop> loop_;
};

}  // namespace ZeltIMLib
