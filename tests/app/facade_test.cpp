// The façade: init with an empty, a new and the same app key, the device id
// and the current user handed down to the client core and the platform.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "imlib/app/timer_service.h"
#include "imlib/app/zelt_im_lib.h"
#include "imlib/core/client.h"
#include "tests/app/app_test_support.h"

namespace ZeltIM {
namespace {

class FacadeTest : public testing_support::LoopFixture {
protected:
    // XDG_DATA_HOME is pointed at the temporary directory before any test body runs, so the
    // "ZeltCloud" data tree checked below is created there.
    FacadeTest() {
        ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
        // Posts made through the platform go to the fixture's loop, which run_on_loop also uses.
        platform_.setMainLoop(loop_);
    }
    // The destructor body runs before dir_ and platform_ are destroyed, so the loop is stopped
    // while both still exist.
    ~FacadeTest() override { stop_loop(); }

    testing_support::TempDir dir_;
    testing_support::RecordingPlatform platform_;
    // A reference to the shared instance; state that init leaves in it is what the later calls in
    // a test observe.
    ZeltIMLib& lib_ = ZeltIMLib::instance();
};

TEST_F(FacadeTest, InitRefusesAnEmptyKeyAndRunsOncePerKey) {
    // An empty key is refused. The "init success" line is still logged, and the platform, client
    // core and timer service stay untouched.
    run_on_loop([&] { lib_.init("", ""); });
    EXPECT_TRUE(platform_.has("ZeltIMLib", "appkey is empty"));
    EXPECT_TRUE(platform_.has("ZCIMLog", "init success"));
    EXPECT_EQ(lib_.appKey(), "");
    EXPECT_EQ(platform_.inits.load(), 0);
    EXPECT_EQ(ZeltCloud::ZCloudClient::current(), nullptr);
    EXPECT_FALSE(TimerService::instance().started());

    run_on_loop([&] { lib_.init("k1", ""); });
    EXPECT_EQ(lib_.appKey(), "k1");
    EXPECT_EQ(platform_.inits.load(), 1);
    ZeltCloud::ZCloudClient* client = ZeltCloud::ZCloudClient::current();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->state().identity().app_key, "k1");
    EXPECT_EQ(client->state().identity().app_name, "ZeltIMPCClient");
    EXPECT_TRUE(TimerService::instance().started());
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() + "/ZeltCloud"));

    // A repeated key only logs that it is already inited; the platform is not initialized a second
    // time.
    run_on_loop([&] { lib_.init("k1", ""); });
    EXPECT_TRUE(platform_.has("ZeltIMLib", "inited with appkey(k1)"));
    EXPECT_EQ(platform_.inits.load(), 1);
    // One "init success" line for each of the three init calls so far: the empty key, "k1", and
    // "k1" again.
    EXPECT_EQ(platform_.count("ZCIMLog", "init success"), 3u);

    // Another key runs the whole sequence again.
    run_on_loop([&] { lib_.init("k2", ""); });
    EXPECT_EQ(platform_.inits.load(), 2);
    ASSERT_NE(ZeltCloud::ZCloudClient::current(), nullptr);
    EXPECT_EQ(ZeltCloud::ZCloudClient::current()->state().identity().app_key, "k2");
}

TEST_F(FacadeTest, DeviceIdAndCurrentUserReachTheCoreAndThePlatform) {
    run_on_loop([&] {
        // The three calls run inside one runnable, in order, so the user is set after the key that
        // names its directory.
        lib_.init("key", "");
        lib_.setDeviceId("device-1");
        lib_.setCurrentUser("bob");
    });
    EXPECT_EQ(ZeltCloud::ZCloudClient::current()->state().identity().device_id, "device-1");
    // The user's directory is <data>/ZeltCloud/<app key>/<user>, here ".../ZeltCloud/key/bob",
    // with a "media" subdirectory.
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() + "/ZeltCloud/key/bob/media"));
    EXPECT_EQ(platform_.userPath(), dir_.path() + "/ZeltCloud/key/bob");
}

}  // namespace
}  // namespace ZeltIM
