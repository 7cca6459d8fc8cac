#include <whisper.h>

#include <gtest/gtest.h>
#include <string>

// Proves the whisper.cpp build is wired into the project.
TEST(WhisperBuildTest, LinksAndReportsTheSystem)
{
    const std::string info = whisper_print_system_info();
    EXPECT_NE(info.find("WHISPER"), std::string::npos) << info;
}
