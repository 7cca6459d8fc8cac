/*
 * Tests ModelCheck, which vets a Whisper model file against a ModelDigest of optional size and
 * SHA-1 before whisper.cpp loads it. The fixture writes the test model's bytes into a temporary
 * folder. It turns any harlune::Error from verify into its text, checking the domain and code
 * along the way. Verdicts are kept per path and modification time, and remember records a file as
 * good without hashing it. removeIfDamaged deletes only the file version a check found damaged,
 * and it runs an optional callback in between to stand in for another writer.
 */
#include "Platform/Linux/ModelCheck.h"

#include "Error.h"
#include "LogCapture.h"
#include "Platform/Linux/WhisperModel.h"
#include "TestWhisperModel.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace {

class ModelCheckTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::shared().clear(); }

    // Writes to the path member, which cases reassign. Truncate drops any longer earlier contents.
    void writeFile(const QByteArray& data)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(data), data.size());
    }
    // Sets the modification time outright, so that no test rests on the clock's granularity.
    static void setModified(const QString& name, const QDateTime& time)
    {
        // setFileTime acts on an open file, hence the ReadWrite open.
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
    }
    // The file's text if verify refuses it, none if it passes.
    std::optional<QString> refusal(const ModelDigest& digest)
    {
        // Every refusal must carry domain Harlune.Whisper and code 1. Any other exception type
        // escapes and fails the test.
        try {
            ModelCheck::verify(path, digest);
            return std::nullopt;
        } catch (const harlune::Error& error) {
            EXPECT_EQ(error.domain(), QStringLiteral("Harlune.Whisper"));
            EXPECT_EQ(error.code(), 1);
            return error.localizedDescription();
        }
    }

    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("ggml-base.bin"));
    const QByteArray model = TestWhisperModel::bytes();
    // Initialised from model, which works only because model is declared first.
    const ModelDigest digest{model.size(), TestWhisperModel::sha1()};
};

} // namespace

TEST_F(ModelCheckTest, OnlyTheExactFileLoads)
{
    QByteArray flipped = model;
    // A nonzero XOR surely changes the byte while the size stays equal, so only the hash can catch
    // it.
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x55);
    // Four leading bytes plus 4096 filler bytes make 4100 in all, so the refusal names the size
    // rather than the hash.
    QByteArray randomAfterMagic = model.left(4) + QByteArray(4096, '\x5a');
    struct Case {
        const char* name;
        std::optional<QByteArray> contents; // none: no file
        ModelDigest digest;
        QString refusal; // start of the error text, %1 standing for the path; empty: loads
    };
    // An upper-case checksum still loads, so the hex comparison ignores case. When the size is
    // unknown, only the hash decides, so four bytes fail on SHA-1. An empty file fails on its 0
    // bytes.
    const std::vector<Case> cases{
        {"the model", model, digest, {}},
        {"upper-case checksum", model, {model.size(), TestWhisperModel::sha1().toUpper()}, {}},
        {"size unknown", model, {std::nullopt, TestWhisperModel::sha1()}, {}},
        {"one byte changed", flipped, digest, QStringLiteral("The Whisper model %1 is damaged: SHA-1 ")},
        {"magic then noise", randomAfterMagic, digest,
            QStringLiteral("The Whisper model %1 is damaged: 4100 bytes, expected ") + QString::number(model.size())
                + u'.'},
        {"four bytes", model.left(4), {std::nullopt, TestWhisperModel::sha1()},
            QStringLiteral("The Whisper model %1 is damaged: SHA-1 ")},
        {"empty", QByteArray(), digest, QStringLiteral("The Whisper model %1 is damaged: 0 bytes")},
        {"missing", std::nullopt, digest, QStringLiteral("Whisper model not found: %1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file name, so an earlier case's file never stands in for the
        // missing one.
        path = folder.filePath(QString::fromLatin1(c.name) + QStringLiteral(".bin"));
        if (c.contents)
            writeFile(*c.contents);
        try {
            const auto loaded = ModelCheck::load(path, c.digest);
            EXPECT_TRUE(c.refusal.isEmpty()) << "loaded";
            EXPECT_NE(loaded, nullptr);
        } catch (const harlune::Error& error) {
            // %1 becomes this case's path, and only the prefix is compared because the rest
            // carries a hash or a size.
            EXPECT_TRUE(error.localizedDescription().startsWith(c.refusal.arg(path)))
                << error.description().toStdString();
            EXPECT_FALSE(c.refusal.isEmpty()) << error.description().toStdString();
            // Refused before whisper.cpp saw the file: its loader logged nothing.
            EXPECT_TRUE(LogCapture::shared().matching(QStringLiteral("whisper: ")).isEmpty());
        }
    }
}

TEST_F(ModelCheckTest, VerdictIsKeptPerPathAndModificationTime)
{
    writeFile(model);
    // An hour back, and every rewrite below restores it exactly, so any change of time is
    // deliberate.
    const QDateTime stamp = QDateTime::currentDateTimeUtc().addSecs(-3600);
    setModified(path, stamp);
    EXPECT_EQ(refusal(digest), std::nullopt);

    // Same size and time, other bytes: the kept verdict stands, no second hash.
    QByteArray changed = model;
    changed[100] = char(changed[100] ^ 1);
    writeFile(changed);
    // The rewrite set the time to now, and restoring the stamp leaves only the bytes different.
    setModified(path, stamp);
    EXPECT_EQ(refusal(digest), std::nullopt);

    // A new modification time is a new file version: checked again.
    setModified(path, stamp.addSecs(60));
    const auto refused = refusal(digest);
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->contains(QStringLiteral("damaged: SHA-1")));
    // And the bad verdict is kept as well, for the same version.
    EXPECT_EQ(refusal(digest), refused);
}

TEST_F(ModelCheckTest, RememberedFileIsNotHashedAgain)
{
    QByteArray other = model;
    other[10] = char(other[10] ^ 1);
    writeFile(other);
    ModelCheck::remember(path, digest); // as a download that has just checked its bytes does
    // Passes although the bytes differ from the digest: remember's entry is used instead of a
    // hash.
    EXPECT_EQ(refusal(digest), std::nullopt);
}

TEST_F(ModelCheckTest, OnlyAFileFoundDamagedIsRemoved)
{
    QByteArray damaged = model;
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x21);
    struct Case {
        const char* name;
        QByteArray contents;
        bool verifyFirst;
        bool replaceAfterVerify; // another file at the path since the check
        bool removed;
    };
    // Removal needs a refusing verify and the same file version still in place. An unchecked file
    // or a whole one stays, and a damaged copy renamed in after the check stays too.
    const std::vector<Case> cases{
        {"found damaged", damaged, true, false, true},
        {"never checked", damaged, false, false, false},
        {"found whole", model, true, false, false},
        {"damaged one replaced since", damaged, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        path = folder.filePath(QString::fromLatin1(c.name) + QStringLiteral(".bin"));
        writeFile(c.contents);
        const std::optional<QString> refused = c.verifyFirst ? refusal(digest) : std::nullopt;
        if (c.replaceAfterVerify) {
            const QString fresh = path + QStringLiteral(".new");
            // Copy, remove and rename leave identical bytes at the path, but in a different file.
            QFile::copy(path, fresh);
            ASSERT_TRUE(QFile::remove(path) && QFile::rename(fresh, path));
        }
        const std::optional<QString> reason = ModelCheck::removeIfDamaged(path, digest);
        EXPECT_EQ(!QFile::exists(path), c.removed);
        EXPECT_EQ(reason.has_value(), c.removed);
        if (reason) {
            // The reason is the same text verify gave when it refused.
            EXPECT_EQ(reason, refused);
        }
    }
    path = folder.filePath(QStringLiteral("missing.bin"));
    EXPECT_EQ(ModelCheck::removeIfDamaged(path, digest), std::nullopt);
}

// Between the check and the removal another file can be renamed into place, as a download
// finishing does, or the file written over in place: only the version found damaged goes, and
// each of inode and modification time tells another version by itself.
TEST_F(ModelCheckTest, AFileRenamedIntoPlaceAfterTheCheckIsKept)
{
    QByteArray damaged = model;
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x21);
    const QDateTime checkedAt = QDateTime::currentDateTimeUtc().addSecs(-3600); // the damaged file's time
    // Writes a sibling .new file and renames it over path with POSIX rename, which replaces the
    // entry with a new inode. The optional time can make it match the checked version's time.
    auto renameIntoPlace = [this](const QByteArray& contents, std::optional<QDateTime> modified = std::nullopt) {
        return [this, contents, modified] {
            QFile fresh(path + QStringLiteral(".new"));
            ASSERT_TRUE(fresh.open(QIODevice::WriteOnly));
            ASSERT_EQ(fresh.write(contents), contents.size());
            fresh.close();
            if (modified)
                setModified(fresh.fileName(), *modified);
            ASSERT_EQ(::rename(QFile::encodeName(fresh.fileName()).constData(), QFile::encodeName(path).constData()),
                0);
        };
    };
    // Keeps the inode and changes only the modification time.
    auto writeInPlace = [this](const QByteArray& contents, const QDateTime& modified) {
        return [this, contents, modified] {
            writeFile(contents);
            setModified(path, modified);
        };
    };
    struct Case {
        const char* name;
        std::function<void()> between;
        std::optional<QByteArray> left; // none: removed
    };
    // The fourth row differs from the damaged file by inode alone, since its size and time match.
    // The fifth differs by time alone.
    const std::vector<Case> cases{
        {"nothing in between", [] {}, std::nullopt},
        {"a whole model renamed into place", renameIntoPlace(model), model},
        {"another damaged file renamed into place", renameIntoPlace(damaged), damaged},
        {"a whole model of the same size and time renamed into place", renameIntoPlace(model, checkedAt), model},
        {"a whole model written in place, at another time", writeInPlace(model, checkedAt.addSecs(60)), model},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A private folder per case, so the entry list below sees only this case's files,
        // including hidden leftovers such as a .new file.
        QTemporaryDir own;
        path = own.filePath(QStringLiteral("ggml-base.bin"));
        writeFile(damaged);
        setModified(path, checkedAt);
        // The refusal records the damaged verdict that removeIfDamaged acts on.
        ASSERT_TRUE(refusal(digest).has_value());
        LogCapture::shared().clear();
        const std::optional<QString> reason = ModelCheck::removeIfDamaged(path, digest, c.between);
        EXPECT_EQ(reason.has_value(), !c.left);
        QFile file(path);
        EXPECT_EQ(file.open(QIODevice::ReadOnly) ? std::optional(file.readAll()) : std::nullopt, c.left);
        // Nothing else is left behind in the folder.
        const QStringList expected = c.left ? QStringList{QStringLiteral("ggml-base.bin")} : QStringList{};
        EXPECT_EQ(QDir(own.path()).entryList(QDir::Files | QDir::Hidden), expected);
        // Keeping a replaced file logs exactly one line beginning "Kept"; a removal logs none.
        EXPECT_EQ(LogCapture::shared().matching(QStringLiteral("Kept ")).size(), c.left ? 1 : 0);
    }
}
