/*
 * Keeps the single environment the module serves in an atomic slot and counts nested method calls
 * on the script thread; MethodCall raises the count for its lifetime.
 */
#include "imlib/binding/binding_env.h"

#include <atomic>

namespace ZeltIMLib {
namespace {
std::atomic<napi_env> g_env{nullptr};
// Touched by the script thread only.
int g_method_depth = 0;
}  // namespace

bool BindingEnv::claim(napi_env env) {
    napi_env expected = nullptr;
    if (g_env.compare_exchange_strong(expected, env)) return true;
    // A repeated claim by the environment that already holds the slot also succeeds.
    return expected == env;
}

void BindingEnv::release(napi_env env) {
    napi_env expected = env;
    g_env.compare_exchange_strong(expected, nullptr);
    g_method_depth = 0;
}

napi_env BindingEnv::current() { return g_env.load(); }

bool BindingEnv::alive() { return g_env.load() != nullptr; }

bool BindingEnv::in_method_call() { return g_method_depth > 0; }

BindingEnv::MethodCall::MethodCall() { ++g_method_depth; }

BindingEnv::MethodCall::~MethodCall() { --g_method_depth; }

}  // namespace ZeltIMLib
