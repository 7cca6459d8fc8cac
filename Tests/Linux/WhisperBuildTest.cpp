#include <whisper.h>

#include <gtest/gtest.h>
#include <string>

// Proves the whisper.cpp build is wired into the project.
TEST(WhisperBuildTest, LinksAndReportsTheSystem)
{
    const std::string info = whisper_print_system_info();
    EXPECT_NE(info.find("WHISPER"), std::string::npos) << info;
}

// ggml's own thread pool, not OpenMP: OpenMP's barriers stall a decode for long stretches
// while other programs keep cores busy.
TEST(WhisperBuildTest, ComputesOnGgmlsOwnThreadPool)
{
    const std::string info = whisper_print_system_info();
    EXPECT_EQ(info.find("OPENMP = 1"), std::string::npos) << info;
}
