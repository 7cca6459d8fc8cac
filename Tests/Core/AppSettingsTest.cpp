/*
 * Tests how settings are read from and written to JSON. A table of byte strings goes through
 * AppSettings::decode, and each result must match an expected value or a failure. Other tests
 * check that encode writes one fixed, key-sorted layout and that its output decodes back to equal
 * settings. The remaining tests cover the modifier-key table of KeyboardShortcut, its presets and
 * the raw values of the recognition modes. The helper functions build expected values by changing
 * one or two fields of default-constructed settings.
 */
#include "AppSettings.h"

#include <gtest/gtest.h>

namespace {

// The exact bytes encode writes for the defaults. Keys are in alphabetical order, nested ones too,
// with two-space indentation, " : " between key and value and no trailing newline. Later tests
// build their expected output by text replacement on this string, so it must match encode byte for
// byte. The flags 524288 are 0x80000, the value the modifier table below pairs with key code 61.
const QByteArray defaultFile =
    "{\n"
    "  \"autoPaste\" : true,\n"
    "  \"hasCompletedOnboarding\" : false,\n"
    "  \"launchAtLogin\" : false,\n"
    "  \"primaryShortcut\" : {\n"
    "    \"displayName\" : \"Right Option\",\n"
    "    \"keyCode\" : 61,\n"
    "    \"modifierFlagsRaw\" : 524288\n"
    "  },\n"
    "  \"recognitionMode\" : \"speed\",\n"
    "  \"restoreClipboard\" : true,\n"
    "  \"showMenuBarIcon\" : true\n"
    "}";

// The expected values rely on a default-constructed AppSettings holding the defaults; the test at
// the end of the read table compares AppSettings{} with what an empty object decodes to.
AppSettings withAutoPasteOff()
{
    AppSettings s;
    s.autoPaste = false;
    return s;
}

AppSettings accuracyOnboarded()
{
    AppSettings s;
    s.hasCompletedOnboarding = true;
    s.recognitionMode = RecognitionMode::accuracy;
    return s;
}

// This is what an unreadable mode decodes to. Onboarding is set so these cases show that the rest
// of the object was still read, with only the mode falling back to speed.
AppSettings onboardedSpeed()
{
    AppSettings s;
    s.hasCompletedOnboarding = true;
    return s;
}

AppSettings withShortcut(KeyboardShortcut shortcut)
{
    AppSettings s;
    s.primaryShortcut = std::move(shortcut);
    return s;
}

// The name is shown with a failing assertion and also becomes the generated test name.
struct ReadCase {
    const char* name;
    QByteArray json;
    std::optional<AppSettings> expected; // none: the reading fails
};

class AppSettingsReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(AppSettingsReadTest, ReadsByTheRules)
{
    const ReadCase& c = GetParam();
    const auto decoded = AppSettings::decode(c.json);
    // This is an ASSERT, so a failure stops the test here and a failed decode is never
    // dereferenced on the next line.
    ASSERT_EQ(decoded.has_value(), c.expected.has_value()) << c.name;
    if (decoded) {
        EXPECT_TRUE(*decoded == *c.expected) << c.name;
    }
}

// The rules these rows fix: a key that is missing or null takes its default, and keys are
// case-sensitive, so "AutoPaste" is ignored. A Boolean of the wrong type fails the whole read. A
// mode that is not an exact lowercase raw value falls back to speed. A shortcut needs all three
// fields, with keyCode in 0 to 65535 and flags in 0 to 2^64-1, and extra fields are ignored. The
// top level must be an object.
INSTANTIATE_TEST_SUITE_P(Table, AppSettingsReadTest, ::testing::Values(
    ReadCase{"empty object gives defaults", "{}", AppSettings{}},
    ReadCase{"only autoPaste false", R"({"autoPaste": false})", withAutoPasteOff()},
    ReadCase{"null takes the default", R"({"autoPaste": null, "showMenuBarIcon": null})", AppSettings{}},
    ReadCase{"string for a Boolean fails", R"({"autoPaste": "false", "hasCompletedOnboarding": true})", std::nullopt},
    ReadCase{"number for a Boolean fails", R"({"launchAtLogin": 0})", std::nullopt},
    ReadCase{"capitalised mode gives speed", R"({"recognitionMode": "Accuracy", "hasCompletedOnboarding": true})", onboardedSpeed()},
    ReadCase{"unknown mode gives speed", R"({"recognitionMode": "turbo", "hasCompletedOnboarding": true})", onboardedSpeed()},
    ReadCase{"numeric mode gives speed", R"({"recognitionMode": 1, "hasCompletedOnboarding": true})", onboardedSpeed()},
    ReadCase{"object mode gives speed", R"({"recognitionMode": {}, "hasCompletedOnboarding": true})", onboardedSpeed()},
    ReadCase{"accuracy read", R"({"recognitionMode": "accuracy", "hasCompletedOnboarding": true})", accuracyOnboarded()},
    ReadCase{"null shortcut gives the default shortcut", R"({"primaryShortcut": null, "autoPaste": false})", withAutoPasteOff()},
    ReadCase{"shortcut without displayName fails", R"({"primaryShortcut": {"keyCode": 58, "modifierFlagsRaw": 524288}})", std::nullopt},
    ReadCase{"keyCode 70000 fails", R"({"primaryShortcut": {"keyCode": 70000, "modifierFlagsRaw": 0, "displayName": "x"}})", std::nullopt},
    ReadCase{"keyCode -1 fails", R"({"primaryShortcut": {"keyCode": -1, "modifierFlagsRaw": 0, "displayName": "x"}})", std::nullopt},
    ReadCase{"keyCode as text fails", R"({"primaryShortcut": {"keyCode": "61", "modifierFlagsRaw": 0, "displayName": "x"}})", std::nullopt},
    ReadCase{"null displayName fails", R"({"primaryShortcut": {"keyCode": 61, "modifierFlagsRaw": 0, "displayName": null}})", std::nullopt},
    ReadCase{"flags beyond 2^64-1 fail", R"({"primaryShortcut": {"keyCode": 1, "modifierFlagsRaw": 18446744073709551616, "displayName": "x"}})", std::nullopt},
    ReadCase{"negative flags fail", R"({"primaryShortcut": {"keyCode": 1, "modifierFlagsRaw": -1, "displayName": "x"}})", std::nullopt},
    ReadCase{"flags of 2^64-1 are read exactly", R"({"primaryShortcut": {"keyCode": 65535, "modifierFlagsRaw": 18446744073709551615, "displayName": "Max"}})",
        withShortcut({65535, UINT64_MAX, "Max"})},
    ReadCase{"shortcut that is not modifier-only is accepted", R"({"primaryShortcut": {"keyCode": 0, "modifierFlagsRaw": 1048576, "displayName": "Cmd A", "extra": 1}})",
        withShortcut({0, 0x100000, "Cmd A"})},
    ReadCase{"shortcut as an array fails", R"({"primaryShortcut": []})", std::nullopt},
    ReadCase{"extra top-level keys ignored", R"({"somethingElse": [1, 2], "AutoPaste": "x"})", AppSettings{}},
    ReadCase{"top-level array fails", "[]", std::nullopt},
    ReadCase{"top-level string fails", R"("speed")", std::nullopt},
    ReadCase{"empty data fails", "", std::nullopt},
    ReadCase{"invalid JSON fails", "{\"autoPaste\": tru", std::nullopt}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in parameter names. For example,
        // "keyCode -1 fails" becomes "keyCode__1_fails". The cast to unsigned char keeps isalnum
        // defined for bytes above 127.
        std::string name;
        for (char c : std::string(info.param.name))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(AppSettingsTest, DefaultsEncodeToTheThirteenLineFile)
{
    EXPECT_EQ(AppSettings::defaults().encode(), defaultFile);
}

TEST(AppSettingsTest, SlashesStayPlainAndNonAsciiIsUtf8)
{
    AppSettings s = withShortcut({0, 0x100000, QStringLiteral("⌘/A \"q\" é")});
    const QByteArray data = s.encode();
    // The expected text is turned into UTF-8 so the check compares bytes, the same form that
    // encode returns.
    EXPECT_TRUE(data.contains(QStringLiteral("\"displayName\" : \"⌘/A \\\"q\\\" é\",").toUtf8())) << data.constData();
    EXPECT_TRUE(*AppSettings::decode(data) == s);
}

// A file holding only two keys is written back with every key present, the missing ones at their
// defaults, in the same sorted layout.
TEST(AppSettingsTest, ReadThenWriteGivesAllKeysSorted)
{
    const auto read = AppSettings::decode(R"({"showMenuBarIcon": false, "autoPaste": false})");
    ASSERT_TRUE(read);
    QByteArray expected = defaultFile;
    expected.replace("\"autoPaste\" : true", "\"autoPaste\" : false");
    expected.replace("\"showMenuBarIcon\" : true", "\"showMenuBarIcon\" : false");
    EXPECT_EQ(read->encode(), expected);
}

TEST(AppSettingsTest, EachBooleanIsWrittenAndReadUnderItsOwnKey)
{
    // The defaults, then one flag at a time away from its default: between them every two flags
    // differ in some row, so a flag written or read under another's key shows as a wrong value.
    const std::pair<const char*, bool AppSettings::*> rows[] = {
        {"none", nullptr},
        {"autoPaste", &AppSettings::autoPaste},
        {"hasCompletedOnboarding", &AppSettings::hasCompletedOnboarding},
        {"launchAtLogin", &AppSettings::launchAtLogin},
        {"restoreClipboard", &AppSettings::restoreClipboard},
        {"showMenuBarIcon", &AppSettings::showMenuBarIcon},
    };
    for (const auto& [key, flag] : rows) {
        SCOPED_TRACE(key);
        AppSettings s;
        QByteArray expected = defaultFile;
        if (flag) {
            // Flip the flag, then swap its line in the template. For example, autoPaste defaults
            // to true, so after the flip `"autoPaste" : true` becomes `"autoPaste" : false`.
            s.*flag = !(s.*flag);
            const QByteArray line = QByteArray("\"") + key + "\" : ";
            expected.replace(line + (s.*flag ? "false" : "true"), line + (s.*flag ? "true" : "false"));
            // If the key or its default in the template were wrong, replace would match nothing
            // and the row would silently test the defaults; this check catches that.
            ASSERT_NE(expected, defaultFile);
        }
        EXPECT_EQ(s.encode(), expected);
        // Decoding what was just written must give the same settings back.
        const std::optional<AppSettings> read = AppSettings::decode(s.encode());
        ASSERT_TRUE(read);
        EXPECT_TRUE(*read == s);
    }
}

// Nine key codes count as modifier-only, some of them in pairs that share a flag. The last five
// rows are codes that do not count. Each shortcut is built with flags 0, so the result can depend
// only on the key code.
TEST(AppSettingsTest, ModifierOnlyKeysAndTheirFlags)
{
    const std::pair<uint16_t, std::optional<uint64_t>> table[] = {
        {54, 0x100000}, {55, 0x100000}, {56, 0x20000}, {60, 0x20000}, {58, 0x80000}, {61, 0x80000},
        {59, 0x40000}, {62, 0x40000}, {63, 0x800000},
        {57, std::nullopt}, {53, std::nullopt}, {64, std::nullopt}, {0, std::nullopt}, {65535, std::nullopt}};
    for (const auto& [code, flag] : table) {
        KeyboardShortcut key{code, 0, QString()};
        EXPECT_EQ(key.isModifierOnly(), flag.has_value()) << code;
        EXPECT_EQ(key.modifierOnlyFlag(), flag) << code;
    }
}

// Presets come in a fixed order. The first must equal the default shortcut, and each stores as its
// flags exactly the flag that its key code maps to.
TEST(AppSettingsTest, PresetsAreTheNineModifierKeysDefaultFirst)
{
    const auto& presets = KeyboardShortcut::presets();
    ASSERT_EQ(presets.size(), 9);
    EXPECT_TRUE(presets.first() == AppSettings::defaults().primaryShortcut);
    const char* names[] = {"Right Option", "Left Option", "Right Command", "Left Command", "Right Control",
        "Left Control", "Right Shift", "Left Shift", "Fn"};
    for (int i = 0; i < presets.size(); ++i) {
        EXPECT_EQ(presets[i].displayName, QString::fromLatin1(names[i]));
        EXPECT_TRUE(presets[i].isModifierOnly());
        EXPECT_EQ(presets[i].modifierOnlyFlag(), presets[i].modifierFlagsRaw);
    }
}

// fromRawValue is case-sensitive: "Speed" gives no mode, which is why a capitalised mode in a file
// falls back to speed.
TEST(AppSettingsTest, RecognitionModeRawValuesAndEngineNames)
{
    ASSERT_EQ(RecognitionModes::allCases().size(), 2);
    EXPECT_EQ(RecognitionModes::allCases()[0], RecognitionMode::speed);
    EXPECT_EQ(RecognitionModes::fromRawValue("accuracy"), RecognitionMode::accuracy);
    EXPECT_EQ(RecognitionModes::fromRawValue("Speed"), std::nullopt);
    EXPECT_EQ(RecognitionModes::engineName(RecognitionMode::speed), "Apple on-device");
    EXPECT_EQ(RecognitionModes::engineName(RecognitionMode::accuracy), "Whisper turbo");
}

} // namespace
