/*
 * Tests build_context_on_big_stack, which runs a context builder on a thread with a large stack
 * and returns what the builder made. The first test reads the stack size of the running thread
 * from inside the builder. The second checks that a builder error ends the process with status 101
 * and one line of text.
 */
#include "app/run.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

namespace korvelin::app {
namespace {

TEST(ContextThread, BuildsOnAnEightMebibyteStack) {
    std::size_t stack = 0;
    shell::AppContext context = build_context_on_big_stack(
        [&](shell::AssetSource assets) -> Result<shell::AppContext> {
            pthread_attr_t attr;
            // pthread_getattr_np reports the stack of the calling thread, which here is the
            // builder's thread.
            pthread_getattr_np(pthread_self(), &attr);
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
            shell::AppContext c;
            c.package.name = "built";
            c.assets = std::make_unique<shell::AssetSource>(std::move(assets));
            return c;
        },
        shell::AssetSource{});
    EXPECT_EQ(context.package.name, "built");
    // Checks at least 8 × 1024 × 1024 bytes, since the reported size may exceed the size asked
    // for.
    EXPECT_GE(stack, 8u * 1024u * 1024u);
}

TEST(ContextThreadDeathTest, AFailedContextEndsWithStatus101AndOneLine) {
    // The threadsafe style runs the death test in a freshly started copy of the binary, which
    // matters because the code under test starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(build_context_on_big_stack(
                    [](shell::AssetSource) -> Result<shell::AppContext> { return AppError::message("bad version"); },
                    shell::AssetSource{}),
                ::testing::ExitedWithCode(101),
                "^korvelin: the generated application context failed during creation: bad version\n$");
}

}  // namespace
}  // namespace korvelin::app
