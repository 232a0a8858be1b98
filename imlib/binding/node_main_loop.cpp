#include "imlib/binding/node_main_loop.h"

#include "imlib/binding/binding_env.h"

namespace ZeltIMLib {
namespace {
// Never destroyed: client threads may still post while the process exits.
struct ServingLoop {
    ZeltCloud::Mutex mutex;
    std::shared_ptr<NodeMainLoop> loop GUARDED_BY(mutex);
};
ServingLoop& g_serving = *new ServingLoop();
}  // namespace

std::shared_ptr<NodeMainLoop> node_main_loop() {
    ZeltCloud::MutexLock lock(g_serving.mutex);
    return g_serving.loop;
}

void set_node_main_loop(std::shared_ptr<NodeMainLoop> loop) {
    std::shared_ptr<NodeMainLoop> previous;
    {
        ZeltCloud::MutexLock lock(g_serving.mutex);
        previous = std::move(g_serving.loop);
        g_serving.loop = std::move(loop);
    }
}

NodeMainLoop::NodeMainLoop(napi_env env) : env_(env), script_thread_(std::this_thread::get_id()) {}

std::shared_ptr<NodeMainLoop> NodeMainLoop::open(napi_env env) {
    std::shared_ptr<NodeMainLoop> loop(new NodeMainLoop(env));
    napi_value name = nullptr;
    napi_create_string_utf8(env, "ZeltIMLib main loop", NAPI_AUTO_LENGTH, &name);
    // No JavaScript function: call_js runs the runnable itself. Unlimited
    // queue, one thread count that is never released (the function lives as
    // long as the environment).
    if (napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, nullptr, nullptr, loop.get(),
                                        &NodeMainLoop::call_js, &loop->tsfn_) != napi_ok) {
        return nullptr;
    }
    napi_unref_threadsafe_function(env, loop->tsfn_);
    ZeltCloud::MutexLock lock(loop->mutex_);
    loop->open_ = true;
    return loop;
}

NodeMainLoop::~NodeMainLoop() = default;

void NodeMainLoop::post(std::unique_ptr<ZeltIM::MainLoopRunnable> runnable) {
    if (!runnable) return;
    std::deque<std::unique_ptr<ZeltIM::MainLoopRunnable>> dropped;
    {
        ZeltCloud::MutexLock lock(mutex_);
        if (open_) {
            queue_.push_back(std::move(runnable));
            if (scheduled_) return;
            // The call holds the loop until it has run.
            auto* self = new std::shared_ptr<NodeMainLoop>(shared_from_this());
            if (napi_call_threadsafe_function(tsfn_, self, napi_tsfn_nonblocking) == napi_ok) {
                scheduled_ = true;
                return;
            }
            delete self;
            // The function is closing: what waits for it never runs.
            dropped.swap(queue_);
        }
    }
    // Closed: destroyed here, without running, outside the lock.
    runnable.reset();
    dropped.clear();
}

void NodeMainLoop::call_js(napi_env env, napi_value, void*, void* data) {
    std::unique_ptr<std::shared_ptr<NodeMainLoop>> self(static_cast<std::shared_ptr<NodeMainLoop>*>(data));
    NodeMainLoop& loop = **self;
    std::deque<std::unique_ptr<ZeltIM::MainLoopRunnable>> batch;
    {
        ZeltCloud::MutexLock lock(loop.mutex_);
        batch.swap(loop.queue_);
        // What is posted from now on (also by the runnables below) goes in
        // the next call, after this batch, leaving the event loop a turn.
        loop.scheduled_ = false;
    }
    // env is null when the environment drops what is still queued.
    if (env == nullptr || !BindingEnv::alive()) return;
    for (std::unique_ptr<ZeltIM::MainLoopRunnable>& runnable : batch) {
        napi_handle_scope scope = nullptr;
        napi_open_handle_scope(env, &scope);
        runnable->run();
        if (scope != nullptr) napi_close_handle_scope(env, scope);
        runnable.reset();
    }
}

void NodeMainLoop::close() {
    ZeltCloud::MutexLock lock(mutex_);
    open_ = false;
}

void NodeMainLoop::hold() {
    if (!on_script_thread()) return;
    ++holds_;
    update_ref();
}

void NodeMainLoop::release() {
    if (!on_script_thread()) return;
    if (holds_ > 0) --holds_;
    update_ref();
}

void NodeMainLoop::set_connection_alive(bool alive) {
    if (!on_script_thread()) return;
    connection_alive_ = alive;
    update_ref();
}

void NodeMainLoop::update_ref() {
    if (!BindingEnv::alive()) return;
    {
        ZeltCloud::MutexLock lock(mutex_);
        if (!open_) return;
    }
    bool want = holds_ > 0 || connection_alive_;
    if (want == referenced_) return;
    referenced_ = want;
    if (want) {
        napi_ref_threadsafe_function(env_, tsfn_);
    } else {
        napi_unref_threadsafe_function(env_, tsfn_);
    }
}

KeepAlive::KeepAlive() : loop_(node_main_loop()) {
    if (auto loop = loop_.lock()) loop->hold();
}

KeepAlive::~KeepAlive() {
    if (auto loop = loop_.lock()) loop->release();
}

}  // namespace ZeltIMLib
