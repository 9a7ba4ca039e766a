#pragma once

// A task skill: standing instructions for the chat assistant, chosen per
// conversation and sent with every question of it.

#include "core/error.h"
#include "localization/localized_failure.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessaron {

class SkillError : public Error, public LocalizedError {
  public:
    enum Case { invalid = 1, unreadable, tooLarge, frontmatter, capacity, corrupt };
    explicit SkillError(Case c);
    Case kind() const { return Case(code()); }
    std::optional<QString> errorDescription() const override;
};

struct TaskSkill {
    QString id;
    QString name;
    QString summary;
    QString instructions;
    QString starter;
    bool isBuiltIn = false;
    QStringList compatibilityNotes;

    bool operator==(const TaskSkill &) const = default;

    // Throws SkillError::invalid at the first broken limit.
    void validate() const;
    // SHA-256 of name, NUL, summary, NUL, instructions (lower-case hex).
    QString revision() const;
    QString displayName() const;
    QString displaySummary() const;
    QString displayStarter() const;

    QJsonObject toJson() const;
    // All seven keys required; throws core::JsonError.
    static TaskSkill fromJson(const QJsonObject &object);
};

// User-perceived characters (extended grapheme clusters).
int characterCount(const QString &text);
// Trimmed of white space and line breaks (Zs, Zl, Zp, U+0009-U+000D, U+0085).
QString trimmedText(const QString &text);

} // namespace tessaron
