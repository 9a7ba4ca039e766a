#pragma once

#include "core/error.h"

namespace tessaron {

// Errors of the localization catalog. Equal when the case and all payload
// strings are equal. The message is the error's own textual description
// (for example `missingKey(table: "ShellUI", key: "shell.quit.recording")`),
// not a user-facing sentence.
class LocalizationError : public Error {
  public:
    enum class Case { missingResource, missingKey, unavailableLanguage, invalidManifest };

    static LocalizationError missingResource(const QString &name);
    static LocalizationError missingKey(const QString &table, const QString &key);
    static LocalizationError unavailableLanguage(const QString &selection);
    static LocalizationError invalidManifest();

    Case kind() const { return kind_; }
    const QString &first() const { return first_; }   // resource, table or selection
    const QString &second() const { return second_; } // key of missingKey

    bool operator==(const LocalizationError &other) const {
        return kind_ == other.kind_ && first_ == other.first_ && second_ == other.second_;
    }

  private:
    LocalizationError(Case kind, QString first, QString second, QString description);
    Case kind_;
    QString first_;
    QString second_;
};

} // namespace tessaron
