/*
 * Checks how Config picks and builds a speech engine from its identifier, model and language. It
 * uses fake speech recognition and a fake WhisperKit factory, both passed in through
 * EngineServices. Engine kinds are told apart by dynamic casts. The fakes record requested
 * locales, kit configs and transcribe calls, which the tests read back after running each task to
 * completion.
 */
#include "Config.h"

#include "ASR/AppleSpeechEngine.h"
#include "ASR/SenseVoiceEngine.h"
#include "ASR/WhisperEngine.h"
#include "FakeSpeechRecognition.h"
#include "FakeWhisperKit.h"
#include "TaskOutcome.h"
#include "TempHome.h"

#include <gtest/gtest.h>

namespace {

enum class Kind { apple, senseVoice, whisper };

class ConfigTest : public ::testing::Test {
protected:
    FakeSpeechRecognition speech;
    FakeWhisperKitFactory kits;
    EngineServices services{speech, kits};
    TempHome home;
};

// Whisper is the fallback kind, so anything that is neither Apple nor SenseVoice must still cast
// to WhisperEngine, or the test fails.
Kind kindOf(const std::shared_ptr<ASREngine>& engine)
{
    if (std::dynamic_pointer_cast<AppleSpeechEngine>(engine))
        return Kind::apple;
    if (std::dynamic_pointer_cast<SenseVoiceEngine>(engine))
        return Kind::senseVoice;
    EXPECT_TRUE(std::dynamic_pointer_cast<WhisperEngine>(engine));
    return Kind::whisper;
}

TEST_F(ConfigTest, IdentifierTable)
{
    // Only a case-insensitive exact match selects Apple or SenseVoice; empty, padded, misspelt or
    // lookalike identifiers all fall back to Whisper.
    const std::pair<QString, Kind> cases[] = {
        {QStringLiteral("apple"), Kind::apple},
        {QStringLiteral("Apple"), Kind::apple},
        {QStringLiteral("APPLE"), Kind::apple},
        {QStringLiteral("sensevoice"), Kind::senseVoice},
        {QStringLiteral("SenseVoice"), Kind::senseVoice},
        {QStringLiteral("SENSEVOICE"), Kind::senseVoice},
        {QStringLiteral("whisper"), Kind::whisper},
        {QString(), Kind::whisper},
        {QStringLiteral(" apple"), Kind::whisper},
        {QStringLiteral("apple "), Kind::whisper},
        {QStringLiteral("apples"), Kind::whisper},
        {QStringLiteral("sense voice"), Kind::whisper},
        // Full lower-casing: U+0130 becomes "i" plus a combining dot, never a plain "i".
        {QStringLiteral("SENSEVO\u0130CE"), Kind::whisper},
        // Lower-casing is not folding: fullwidth and accented letters stay what they are.
        {QStringLiteral("\uff41pple"), Kind::whisper},
        {QStringLiteral("\u00C0pple"), Kind::whisper},
    };
    for (const auto& [identifier, kind] : cases) {
        const auto engine = Config{identifier}.makeASREngine(services);
        ASSERT_TRUE(engine) << identifier.toStdString();
        EXPECT_EQ(kindOf(engine), kind) << identifier.toStdString();
    }
}

TEST_F(ConfigTest, SenseVoiceGetsTheFixedHostAndRate)
{
    const auto engine = std::dynamic_pointer_cast<SenseVoiceEngine>(
        Config{QStringLiteral("sensevoice"), QStringLiteral("m"), QStringLiteral("de")}.makeASREngine(services));
    ASSERT_TRUE(engine);
    // The host and rate are fixed, whatever model ("m") and language ("de") the Config carries.
    EXPECT_EQ(engine->host(), QStringLiteral("http://127.0.0.1:8765"));
    EXPECT_EQ(engine->sampleRate(), 16000);
}

TEST_F(ConfigTest, AppleUsesZhCnWhateverModelAndLanguageSay)
{
    const auto engine = Config{QStringLiteral("Apple"), QStringLiteral("other"), QStringLiteral("en")}
                            .makeASREngine(services);
    runTask(engine->prepare());
    // Preparing the Apple engine asks only for zh-CN and creates no WhisperKit.
    EXPECT_EQ(speech.requestedLocales(), QStringList{QStringLiteral("zh-CN")});
    EXPECT_TRUE(kits.configs().empty());
}

TEST_F(ConfigTest, WhisperCarriesModelAndLanguageUnchanged)
{
    const Config config{QStringLiteral("anything"), QStringLiteral("Some-Variant"), QStringLiteral(" FR ")};
    const auto engine = config.makeASREngine(services);
    // transcribe alone, without prepare, is enough to make the one kit.
    runTask(engine->transcribe({0.1f}));
    ASSERT_EQ(kits.configs().size(), 1u);
    EXPECT_EQ(kits.configs()[0].model, QStringLiteral("Some-Variant"));
    ASSERT_EQ(kits.kits().size(), 1u);
    // The model passes through untouched, while the language arrives lower-cased with its
    // surrounding spaces kept.
    EXPECT_EQ(kits.kits()[0]->calls().at(0).language, QStringLiteral(" fr "));
}

TEST_F(ConfigTest, DefaultsAreTheAccuracyModelWithDetection)
{
    const Config config;
    EXPECT_EQ(config.model, QStringLiteral("large-v3-v20240930_turbo"));
    EXPECT_EQ(config.language, QStringLiteral("auto"));
}

TEST_F(ConfigTest, EveryCallBuildsAFreshEngine)
{
    for (const QString& identifier : {QStringLiteral("whisper"), QStringLiteral("apple"), QStringLiteral("sensevoice")}) {
        const Config config{identifier};
        const auto first = config.makeASREngine(services);
        const auto second = config.makeASREngine(services);
        // The pointers differ, so no engine is cached or shared between calls.
        EXPECT_NE(first, second) << identifier.toStdString();
    }
    // Preparing one Whisper engine leaves the other unloaded.
    const auto first = Config{QStringLiteral("whisper")}.makeASREngine(services);
    const auto second = Config{QStringLiteral("whisper")}.makeASREngine(services);
    // Each Whisper engine loads its own kit: the config count goes from 1 to 2 only when the
    // second engine prepares.
    runTask(first->prepare());
    EXPECT_EQ(kits.configs().size(), 1u);
    runTask(second->prepare());
    EXPECT_EQ(kits.configs().size(), 2u);
}

} // namespace
