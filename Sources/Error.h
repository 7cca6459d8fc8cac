#pragma once

#include <QString>
#include <exception>
#include <string>

namespace harlune {

// An error value with a domain, a code and a user-readable message, thrown through
// coroutines. A platform or library error keeps its own domain, code and text.
class Error : public std::exception {
public:
    Error(QString domain, int code, QString localizedDescription);

    const QString& domain() const { return domain_; }
    int code() const { return code_; }
    const QString& localizedDescription() const { return localizedDescription_; }

    // Error Domain=<domain> Code=<code> "<localized description>"
    QString description() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QString domain_;
    int code_;
    QString localizedDescription_;
    std::string what_;
};

// The default description of any exception that reaches a caller: ours in full, others by what().
QString describe(const std::exception& error);
QString localizedDescriptionOf(const std::exception& error);

} // namespace harlune
