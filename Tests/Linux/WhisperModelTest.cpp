#include "Platform/Linux/WhisperModel.h"

#include "Error.h"
#include "LogCapture.h"
#include "TestWhisperModel.h"

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <optional>
#include <gtest/gtest.h>

namespace {

std::vector<float> tone(int sampleCount)
{
    std::vector<float> samples(sampleCount);
    for (int i = 0; i < sampleCount; ++i)
        samples[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * float(i) / 16000.0f);
    return samples;
}

class WhisperModelTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("model.bin"));
};

} // namespace

TEST_F(WhisperModelTest, GeneratedModelLoadsAndTranscribesDeterministically)
{
    ASSERT_TRUE(TestWhisperModel::write(path));
    auto model = WhisperModel::load(path);
    ASSERT_NE(model, nullptr);

    WhisperDecoding options;
    options.language = QStringLiteral("zh");
    const auto first = model->transcribe(tone(16000), options);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(first.front().tokens.empty());
    EXPECT_LE(first.front().tokens.front().logProbability, 0.0f);
    EXPECT_FALSE(first.front().text.isEmpty());

    // The same model and audio decode to the same text: the model is reusable.
    const auto second = model->transcribe(tone(16000), options);
    ASSERT_EQ(second.size(), first.size());
    EXPECT_EQ(second.front().text, first.front().text);

    // An empty buffer after a real one recognizes nothing, not the earlier audio again.
    EXPECT_TRUE(model->transcribe({}, options).empty());
}

TEST_F(WhisperModelTest, LanguageDetectionRuns)
{
    ASSERT_TRUE(TestWhisperModel::write(path));
    auto model = WhisperModel::load(path);
    WhisperDecoding options; // language "auto"
    EXPECT_NO_THROW(model->transcribe(tone(8000), options));
}

TEST_F(WhisperModelTest, MissingOrBrokenFilesFailToLoad)
{
    LogCapture::shared().clear();
    const QByteArray valid = TestWhisperModel::bytes();
    struct Case {
        const char* name;
        std::optional<QByteArray> contents;
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt},
        {"empty", QByteArray()},
        {"not a model", QByteArray("this is not a whisper model, just text")},
        {"truncated", valid.left(valid.size() / 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        if (c.contents) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.contents);
        }
        try {
            WhisperModel::load(path);
            ADD_FAILURE() << "loaded";
        } catch (const harlune::Error& error) {
            EXPECT_EQ(error.domain(), QStringLiteral("Harlune.Whisper"));
            EXPECT_EQ(error.code(), 1);
            EXPECT_TRUE(error.localizedDescription().contains(path)) << error.localizedDescription().toStdString();
        }
    }
    // whisper.cpp's own complaints reach our log instead of stderr.
    EXPECT_FALSE(LogCapture::shared().matching(QStringLiteral("whisper: ")).isEmpty());
}

TEST_F(WhisperModelTest, KnowsWhisperLanguages)
{
    EXPECT_TRUE(WhisperModel::knowsLanguage(QStringLiteral("zh")));
    EXPECT_TRUE(WhisperModel::knowsLanguage(QStringLiteral("en")));
    EXPECT_FALSE(WhisperModel::knowsLanguage(QStringLiteral("xx")));
    EXPECT_FALSE(WhisperModel::knowsLanguage(QString()));
}
