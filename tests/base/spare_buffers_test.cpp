// Per-thread spare buffers: reused while within bounds, never more than the
// slots hold, never one above the size limit, and private to their thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "imlib/base/spare_buffers.h"

namespace ZeltCloud {
namespace {

// Runs `body` on a thread of its own, which starts without spares.
template <typename F>
void on_fresh_thread(F body) {
    std::thread(body).join();
}

TEST(SpareBuffersTest, StringsAreReusedWithinBounds) {
  on_fresh_thread([] {
    ASSERT_EQ(spare_bytes_held(), 0u);
    std::string s = take_spare_string();
    s.assign(100000, 'x');
    const char* storage = s.data();
    give_back_spare_string(std::move(s));
    std::string again = take_spare_string();
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(again.data(), storage);  // the same memory, nothing allocated
    // Two in use at once: the second is a fresh one, both are kept.
    std::string second = take_spare_string();
    EXPECT_NE(second.data(), storage);
    second.reserve(50000);
    give_back_spare_string(std::move(again));
    give_back_spare_string(std::move(second));
    const size_t held = spare_bytes_held();
    EXPECT_GE(held, 150000u);
    // A third smaller one does not displace the larger two.
    std::string third(1000, 'y');
    give_back_spare_string(std::move(third));
    EXPECT_EQ(spare_bytes_held(), held);
    // A string above the limit is freed, not kept.
    std::string huge(kSpareLimitBytes + 1, 'h');
    give_back_spare_string(std::move(huge));
    EXPECT_EQ(spare_bytes_held(), held);
    EXPECT_LE(spare_bytes_held(), kSpareSlots * kSpareLimitBytes);
  });
}

TEST(SpareBuffersTest, BlocksFitTheRequestAndStayBounded) {
  on_fresh_thread([] {
    SpareBlock a = take_spare_block(4096);
    ASSERT_NE(a.data, nullptr);
    EXPECT_GE(a.capacity, 4096u);
    SpareBlock b = take_spare_block(100);
    ASSERT_NE(b.data, nullptr);
    EXPECT_NE(a.data, b.data);
    uint8_t* const a_data = a.data;
    give_back_spare_block(a);
    give_back_spare_block(b);
    // The smallest spare that fits is handed out; one too small is not.
    SpareBlock fits = take_spare_block(2000);
    EXPECT_EQ(fits.data, a_data);
    SpareBlock bigger = take_spare_block(8192);
    EXPECT_GE(bigger.capacity, 8192u);
    give_back_spare_block(fits);
    give_back_spare_block(bigger);
    give_back_spare_block(take_spare_block(kSpareLimitBytes + 1));  // freed
    EXPECT_LE(spare_bytes_held(), 4096u + 8192u);
  });
}

TEST(SpareBuffersTest, SparesBelongToTheirThread) {
    std::string s = take_spare_string();
    s.assign(100000, 'x');
    give_back_spare_string(std::move(s));
    ASSERT_GE(spare_bytes_held(), 100000u);
    size_t other = 1;
    std::thread([&] { other = spare_bytes_held(); }).join();
    EXPECT_EQ(other, 0u);
}

}  // namespace
}  // namespace ZeltCloud
