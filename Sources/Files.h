#pragma once

#include <QByteArray>
#include <QString>
#include <sys/types.h>

// Rules about files that the settings, the login item, the speech models and the private
// folders share.

// The folder an XDG base-directory variable names. Unset, empty or relative values do not count
// (the XDG rules say to ignore them): then the default below the home folder, such as ".config".
QString xdgFolder(const char* variable, const QString& defaultBelowHome);

// The system calls renameWithoutReplacing rests on. Tests put in ones that fail as on a file
// system without RENAME_NOREPLACE or without hard links, to reach the fallbacks.
struct RenameCalls {
    int (*renameNoReplace)(const char* from, const char* to);
    int (*link)(const char* from, const char* to);
    static const RenameCalls system;
};

// Renames from to to, but never over something that is at to: then it fails with EEXIST.
// False with errno set when it fails.
bool renameWithoutReplacing(const QByteArray& from, const QByteArray& to,
    const RenameCalls& calls = RenameCalls::system);

// A folder of Harlune's own that no other user can change or swap: `below` (relative, such as
// "harlune/instance") inside `base` (absolute, such as the cache folder). Walked one name at a
// time from "/" without following links: every folder down to base must belong to this user or
// to root and be writable by nobody else, unless it is sticky as /tmp is; base and the folders
// below it are made (0700) where missing, and those below base must be this user's and lose
// the `unwanted` mode bits (group and other write at least). Once open, nobody else can
// rename anything on the path, so the path names this very folder for as long as it exists.
class OwnFolder {
public:
    static OwnFolder open(const QString& base, const QString& below, mode_t unwanted = 022);
    // `below` inside the folder an XDG variable names (see xdgFolder); missing folders on the way
    // to it, such as ~/.local of ~/.local/state, are made too (0700).
    static OwnFolder openXdg(const char* variable, const QString& defaultBelowHome, const QString& below,
        mode_t unwanted = 022);
    ~OwnFolder();
    OwnFolder(OwnFolder&& other) noexcept;
    OwnFolder& operator=(OwnFolder&& other) noexcept;
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;

    bool isValid() const { return fd_ >= 0; }
    // The open folder (close-on-exec), or -1.
    int fd() const { return fd_; }
    const QString& path() const { return path_; }
    // Why the folder cannot be used; empty when it can.
    const QString& problem() const { return problem_; }

    // Whether a file of that name is in the folder; a link or anything else there does not count.
    bool holdsFile(const QString& name) const;
    // Makes an empty file of that name (0600), never through a link nor over anything that is
    // there. Empty when done, else why not.
    QString makeFile(const QString& name) const;

private:
    OwnFolder() = default;
    // makeAbove: also the missing folders above base are made.
    static OwnFolder walk(const QString& base, const QString& below, mode_t unwanted, bool makeAbove);

    int fd_ = -1;
    QString path_;
    QString problem_;
};
