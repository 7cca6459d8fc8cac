/*
 * Tests the Linux permission checks. Microphone status is authorized when the test session's sound
 * server offers an input. The answer to a microphone request arrives on a thread other than the
 * caller's. Process trust comes only from a check function passed to the constructor, and without
 * one it is always false.
 */
#include "Platform/Linux/LinuxPermissions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

// Runs inside the test session, whose sound server offers the virtual microphone.
TEST(LinuxPermissionsTest, MicrophoneIsAuthorizedWhenTheServerOffersAnInput)
{
    LinuxPermissions permissions;
    EXPECT_EQ(permissions.microphoneStatus(), Permissions::authorized);
}

TEST(LinuxPermissionsTest, MicrophoneRequestIsAnsweredOnAnotherThread)
{
    LinuxPermissions permissions;
    // The promise carries the answer together with the id of the thread that gave it; the test
    // waits at most 5 seconds for it.
    std::promise<std::pair<bool, std::thread::id>> answer;
    permissions.requestMicrophoneAccess(
        [&answer](bool granted) { answer.set_value({granted, std::this_thread::get_id()}); });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto [granted, thread] = future.get();
    EXPECT_TRUE(granted);
    EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(LinuxPermissionsTest, TrustComesFromTheCheckHandedIn)
{
    EXPECT_FALSE(LinuxPermissions().isProcessTrusted(false));
    EXPECT_FALSE(LinuxPermissions().isProcessTrusted(true));

    std::vector<bool> prompts;
    // The check records each prompt argument and returns it unchanged. This shows that
    // isProcessTrusted() passes the prompt flag through and returns the check's result.
    LinuxPermissions permissions([&prompts](bool prompt) {
        prompts.push_back(prompt);
        return prompt;
    });
    EXPECT_FALSE(permissions.isProcessTrusted(false));
    EXPECT_TRUE(permissions.isProcessTrusted(true));
    EXPECT_EQ(prompts, (std::vector<bool>{false, true}));
}

} // namespace
