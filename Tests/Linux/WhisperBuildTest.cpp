#include <whisper.h>

#include <gtest/gtest.h>
#include <regex>
#include <string>

// Proves the whisper.cpp build is wired into the project.
TEST(WhisperBuildTest, LinksAndReportsTheSystem)
{
    const std::string info = whisper_print_system_info();
    EXPECT_NE(info.find("WHISPER"), std::string::npos) << info;
}

// ggml's own thread pool, not OpenMP: OpenMP's barriers stall a decode for long stretches
// while other programs keep cores busy. OpenMP would show among the CPU backend's features, so
// those must be there for its absence to mean anything.
TEST(WhisperBuildTest, ComputesOnGgmlsOwnThreadPool)
{
    const std::string info = whisper_print_system_info();
    std::smatch cpu;
    ASSERT_TRUE(std::regex_search(info, cpu, std::regex(R"(CPU : ((\w+ = \w+ \| )+))"))) << info;
    EXPECT_EQ(cpu[1].str().find("OPENMP"), std::string::npos) << info;
}
