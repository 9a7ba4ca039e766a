#pragma once

#include <QString>
#include <exception>
#include <string>

namespace tessaron {

// Base of every component error. `domain` names the component ("file",
// "json", "process" ...) and `code` its numeric reason, kept for the support
// report: the user reads a sentence of the catalogue instead.
class Error : public std::exception {
  public:
    Error(QString domain, int code, QString message)
        : domain_(std::move(domain)), code_(code), message_(std::move(message)), utf8_(message_.toStdString()) {}

    const QString &domain() const noexcept { return domain_; }
    int code() const noexcept { return code_; }
    const QString &message() const noexcept { return message_; }
    const char *what() const noexcept override { return utf8_.c_str(); }

  private:
    QString domain_;
    int code_;
    QString message_;
    std::string utf8_;
};

} // namespace tessaron
