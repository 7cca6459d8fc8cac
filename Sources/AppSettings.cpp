/*
 * Implements the settings record: which keys count as modifier-only, the preset keys, the
 * recognition mode names, and the record's JSON form. encode writes a fixed layout by hand, so
 * equal records always give byte-identical text. decode keeps defaults for missing or null fields
 * but rejects wrongly typed ones: the readers throw ReadFailure, and decode turns it into no
 * record. The recognition mode is read outside that rule, and anything unreadable falls back to
 * speed.
 */
#include "AppSettings.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

bool KeyboardShortcut::isModifierOnly() const
{
    // This covers 54 through 63 except 57, the same set that modifierOnlyFlag maps to a flag, so
    // the two always agree.
    return keyCode >= 54 && keyCode <= 63 && keyCode != 57;
}

std::optional<uint64_t> KeyboardShortcut::modifierOnlyFlag() const
{
    // Both sides of a key share one flag. For example, 61 and 58, the Right and Left Option
    // presets, both give optionFlag.
    switch (keyCode) {
    case 54: case 55: return commandFlag;
    case 56: case 60: return shiftFlag;
    case 58: case 61: return optionFlag;
    case 59: case 62: return controlFlag;
    case 63: return functionFlag;
    default: return std::nullopt;
    }
}

const QList<KeyboardShortcut>& KeyboardShortcut::presets()
{
    // Built once, on the first call. The first entry equals the default shortcut.
    static const QList<KeyboardShortcut> list = {
        {61, optionFlag, QStringLiteral("Right Option")},
        {58, optionFlag, QStringLiteral("Left Option")},
        {54, commandFlag, QStringLiteral("Right Command")},
        {55, commandFlag, QStringLiteral("Left Command")},
        {62, controlFlag, QStringLiteral("Right Control")},
        {59, controlFlag, QStringLiteral("Left Control")},
        {60, shiftFlag, QStringLiteral("Right Shift")},
        {56, shiftFlag, QStringLiteral("Left Shift")},
        {63, functionFlag, QStringLiteral("Fn")},
    };
    return list;
}

namespace RecognitionModes {

const QList<RecognitionMode>& allCases()
{
    static const QList<RecognitionMode> cases = {RecognitionMode::speed, RecognitionMode::accuracy};
    return cases;
}

QString rawValue(RecognitionMode mode)
{
    return mode == RecognitionMode::speed ? QStringLiteral("speed") : QStringLiteral("accuracy");
}

std::optional<RecognitionMode> fromRawValue(const QString& raw)
{
    // A linear search over allCases, so a mode parses only if it is in that list.
    for (RecognitionMode mode : allCases())
        if (rawValue(mode) == raw)
            return mode;
    return std::nullopt;
}

QString engineName(RecognitionMode mode)
{
    return mode == RecognitionMode::speed ? QStringLiteral("Apple on-device") : QStringLiteral("Whisper turbo");
}

} // namespace RecognitionModes

const AppSettings& AppSettings::defaults()
{
    // One default-constructed record, made on the first call.
    static const AppSettings value;
    return value;
}

namespace {

std::string quoted(const QString& text)
{
    // nlohmann writes non-ASCII as UTF-8 and leaves '/' unescaped.
    return json(text.toStdString()).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string member(int indent, const char* key, const std::string& value, bool last)
{
    // For example, member(2, "autoPaste", "true", false) gives two spaces, "autoPaste" : true, a
    // comma and a newline; with last set, there is no comma.
    return std::string(indent, ' ') + '"' + key + "\" : " + value + (last ? "\n" : ",\n");
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// Thrown by the readers and caught only in decode.
struct ReadFailure {};

// Missing or null keeps the default; anything but a JSON Boolean fails the reading.
void readBool(const json& object, const char* key, bool& field)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return;
    if (!it->is_boolean())
        throw ReadFailure{};
    field = it->get<bool>();
}

// A missing key fails, unlike in readBool. Unsigned numbers and non-negative signed ones up to max
// are accepted; anything negative, fractional, non-numeric or over max throws. For example, a
// keyCode of 70000 is over 0xFFFF and fails rather than being truncated.
uint64_t readUnsigned(const json& object, const char* key, uint64_t max)
{
    auto it = object.find(key);
    if (it == object.end())
        throw ReadFailure{};
    if (it->is_number_unsigned()) {
        const auto value = it->get<uint64_t>();
        if (value <= max)
            return value;
    } else if (it->is_number_integer() && it->get<int64_t>() >= 0) {
        const auto value = static_cast<uint64_t>(it->get<int64_t>());
        if (value <= max)
            return value;
    }
    throw ReadFailure{};
}

// The shortcut is built in a local and assigned only when all three members read, so a failure
// leaves the field untouched. A missing or null shortcut keeps the default.
void readShortcut(const json& object, KeyboardShortcut& field)
{
    auto it = object.find("primaryShortcut");
    if (it == object.end() || it->is_null())
        return;
    if (!it->is_object())
        throw ReadFailure{};
    KeyboardShortcut shortcut;
    shortcut.keyCode = static_cast<uint16_t>(readUnsigned(*it, "keyCode", 0xFFFF));
    shortcut.modifierFlagsRaw = readUnsigned(*it, "modifierFlagsRaw", UINT64_MAX);
    auto name = it->find("displayName");
    if (name == it->end() || !name->is_string())
        throw ReadFailure{};
    shortcut.displayName = QString::fromStdString(name->get<std::string>());
    field = shortcut;
}

// This never fails: a missing value, a non-string, or an unknown or differently cased text such as
// "Speed" all give speed.
RecognitionMode readMode(const json& object)
{
    auto it = object.find("recognitionMode");
    if (it == object.end() || !it->is_string())
        return RecognitionMode::speed;
    return RecognitionModes::fromRawValue(QString::fromStdString(it->get<std::string>()))
        .value_or(RecognitionMode::speed);
}

} // namespace

// The member lines must stay in alphabetical order, and only the final one in each object passes
// last as true. Numbers are written as plain decimal integers.
QByteArray AppSettings::encode() const
{
    const KeyboardShortcut& key = primaryShortcut;
    std::string text = "{\n";
    text += member(2, "autoPaste", boolText(autoPaste), false);
    text += member(2, "hasCompletedOnboarding", boolText(hasCompletedOnboarding), false);
    text += member(2, "launchAtLogin", boolText(launchAtLogin), false);
    text += "  \"primaryShortcut\" : {\n";
    text += member(4, "displayName", quoted(key.displayName), false);
    text += member(4, "keyCode", std::to_string(key.keyCode), false);
    text += member(4, "modifierFlagsRaw", std::to_string(key.modifierFlagsRaw), true);
    text += "  },\n";
    text += member(2, "recognitionMode", quoted(RecognitionModes::rawValue(recognitionMode)), false);
    text += member(2, "restoreClipboard", boolText(restoreClipboard), false);
    text += member(2, "showMenuBarIcon", boolText(showMenuBarIcon), true);
    text += "}";
    return QByteArray::fromStdString(text);
}

std::optional<AppSettings> AppSettings::decode(const QByteArray& data)
{
    // With exceptions off, bad JSON gives a discarded value instead of throwing, and a valid
    // non-object fails as well.
    const json document = json::parse(data.begin(), data.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return std::nullopt;
    // The record starts from the defaults, so missing keys keep them.
    AppSettings settings;
    try {
        readBool(document, "hasCompletedOnboarding", settings.hasCompletedOnboarding);
        readBool(document, "launchAtLogin", settings.launchAtLogin);
        readBool(document, "showMenuBarIcon", settings.showMenuBarIcon);
        readBool(document, "autoPaste", settings.autoPaste);
        readBool(document, "restoreClipboard", settings.restoreClipboard);
        readShortcut(document, settings.primaryShortcut);
    } catch (const ReadFailure&) {
        return std::nullopt;
    }
    // Outside the try, because readMode never throws.
    settings.recognitionMode = readMode(document);
    return settings;
}
