#include "ui/context_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <limits>
#include <stdexcept>
#include <string_view>

namespace pw::ui {
namespace {

TEST(ContextThread, RunsWithTheRequestedStackAndName) {
  size_t stack = 0;
  char name[16] = {};
  ThreadRun run = run_on_sized_thread(kContextThreadStack, kContextThreadName, [&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
  });
  EXPECT_EQ(run.outcome, ThreadRun::Outcome::Finished);
  EXPECT_EQ(kContextThreadStack, 8388608u);
  EXPECT_EQ(stack, kContextThreadStack);
  EXPECT_STREQ(name, kContextThreadName);
  EXPECT_LE(std::string_view(kContextThreadName).size(), 15u);
}

TEST(ContextThread, BuildsTheContext) {
  auto ctx = build_context_on_thread({});
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  EXPECT_EQ(ctx->product_name, "Penwright EDU Student");
  EXPECT_EQ(ctx->version, "0.1.1");
}

TEST(ContextThread, ThreadThatCannotBeCreated) {
  auto ctx = build_context_on_thread({}, std::numeric_limits<size_t>::max() & ~size_t{0xffff});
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
