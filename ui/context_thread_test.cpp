#include "ui/context_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <limits>
#include <stdexcept>
#include <string_view>

namespace pw::ui {
namespace {

// The page is told of some teacher service; which one plays no part here.
constexpr std::string_view kServiceOrigin = "https://service.test";

// Touches `bytes` of stack, one byte per page, deep below the caller's frame.
[[gnu::noinline]] size_t touch_stack(size_t bytes) {
  volatile char* block = static_cast<volatile char*>(__builtin_alloca(bytes));
  for (size_t i = 0; i < bytes; i += 4096) block[i] = 1;
  size_t sum = 0;
  for (size_t i = 0; i < bytes; i += 4096) sum += block[i];
  return sum;
}

// The configuration needs deep recursion: its thread must really hold 8 MiB of stack (a little
// goes to the thread's own bookkeeping), and it carries its name.
TEST(ContextThread, HasAUsableEightMiBStackAndItsName) {
  constexpr size_t kUsable = 8 * 1024 * 1024 - 128 * 1024;
  size_t touched = 0;
  char name[16] = {};
  ThreadRun run = run_on_sized_thread(kContextThreadStack, kContextThreadName, [&] {
    touched = touch_stack(kUsable);
    pthread_getname_np(pthread_self(), name, sizeof name);
  });
  EXPECT_EQ(run.outcome, ThreadRun::Outcome::Finished);
  EXPECT_EQ(touched, kUsable / 4096);
  EXPECT_STREQ(name, kContextThreadName);
}

TEST(ContextThread, BuildsTheContext) {
  auto ctx = build_context_on_thread({}, kServiceOrigin);
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  EXPECT_EQ(ctx->product_name, "Penwright EDU Student");
  EXPECT_EQ(ctx->version, PW_EXPECTED_VERSION);
}

TEST(ContextThread, ThreadThatCannotBeCreated) {
  auto ctx = build_context_on_thread({}, kServiceOrigin, std::numeric_limits<size_t>::max() & ~size_t{0xffff});
  ASSERT_FALSE(ctx.ok());
  EXPECT_TRUE(ctx.error().starts_with("unable to create thread with 8MiB stack: ")) << ctx.error();
  EXPECT_NE(ctx.error().find("(os error "), std::string::npos) << ctx.error();
}

TEST(ContextThread, BodyThatFailsIsReportedAsCrashed) {
  ThreadRun run = run_on_sized_thread(kContextThreadStack, kContextThreadName, [] { throw std::bad_alloc(); });
  EXPECT_EQ(run.outcome, ThreadRun::Outcome::Crashed);
}

}  // namespace
}  // namespace pw::ui
