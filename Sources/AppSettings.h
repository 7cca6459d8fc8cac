#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <cstdint>
#include <optional>

// The hold-to-talk key: a virtual key code and the modifier-flag bits that go with it.
struct KeyboardShortcut {
    static constexpr uint64_t shiftFlag = 0x20000;
    static constexpr uint64_t controlFlag = 0x40000;
    static constexpr uint64_t optionFlag = 0x80000;
    static constexpr uint64_t commandFlag = 0x100000;
    static constexpr uint64_t functionFlag = 0x800000;

    uint16_t keyCode = 61;
    uint64_t modifierFlagsRaw = optionFlag;
    QString displayName = QStringLiteral("Right Option");

    // The command, shift, option and control keys of both sides, and Fn.
    bool isModifierOnly() const;
    // The one flag the key sets while it is down; none for any other key.
    std::optional<uint64_t> modifierOnlyFlag() const;
    // The nine modifier-only keys offered to the user, in order.
    static const QList<KeyboardShortcut>& presets();

    friend bool operator==(const KeyboardShortcut&, const KeyboardShortcut&) = default;
};

enum class RecognitionMode { speed, accuracy };

namespace RecognitionModes {
const QList<RecognitionMode>& allCases();
QString rawValue(RecognitionMode mode);
// Exact, case-sensitive match of "speed" or "accuracy".
std::optional<RecognitionMode> fromRawValue(const QString& raw);
QString engineName(RecognitionMode mode);
} // namespace RecognitionModes

struct PermissionSnapshot {
    int microphone = 0;
    bool accessibilityTrusted = false;
    bool inputMonitoringRequired = false;

    friend bool operator==(const PermissionSnapshot&, const PermissionSnapshot&) = default;
};

struct AppSettings {
    bool hasCompletedOnboarding = false;
    bool launchAtLogin = false;
    bool showMenuBarIcon = true;
    bool autoPaste = true;
    bool restoreClipboard = true;
    KeyboardShortcut primaryShortcut;
    RecognitionMode recognitionMode = RecognitionMode::speed;

    static const AppSettings& defaults();

    // Pretty-printed JSON with sorted keys and plain slashes, no final newline.
    QByteArray encode() const;
    // A complete record, or none when the data breaks any reading rule.
    static std::optional<AppSettings> decode(const QByteArray& data);

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

Q_DECLARE_METATYPE(AppSettings)
