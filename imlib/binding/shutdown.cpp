#include "imlib/binding/shutdown.h"

#include <cstdlib>
#include <mutex>

#include "imlib/app/zelt_im_lib.h"
#include "imlib/binding/binding_env.h"
#include "imlib/binding/listener_slots.h"
#include "imlib/binding/node_main_loop.h"
#include "imlib/binding/pending_sends.h"
#include "imlib/core/client.h"

namespace ZeltIMLib {
namespace {

// Stops the client core's threads so that nothing reports any more.
void stop_client() {
    if (ZeltCloud::ZCloudClient::current() == nullptr) return;
    ZeltCloud::ZCloudClient::disconnect(4);
    if (ZeltCloud::ZCloudClient* client = ZeltCloud::ZCloudClient::current()) client->reset(true);
}

// process.exit() ends the process without tearing the environment down.
void at_process_exit() {
    if (napi_env env = BindingEnv::current()) shut_down_for_environment(env);
}

}  // namespace

bool start_for_environment(napi_env env) {
    std::shared_ptr<NodeMainLoop> loop = NodeMainLoop::open(env);
    if (!loop) return false;
    set_node_main_loop(loop);
    ZeltIM::ZeltIMLib::setMainLoop(loop);
    static std::once_flag exit_hook;
    std::call_once(exit_hook, [] { std::atexit(&at_process_exit); });
    return true;
}

void shut_down_for_environment(napi_env env) {
    if (BindingEnv::current() != env) return;
    std::shared_ptr<NodeMainLoop> loop = node_main_loop();
    if (loop) loop->close();
    // From here on no script value is touched; what is still held is dropped.
    BindingEnv::release(env);
    ZeltIM::ZeltIMLib::setMainLoop(nullptr);
    stop_client();
    clear_slots();
    PendingSends::clear();
    set_node_main_loop(nullptr);
}

}  // namespace ZeltIMLib
