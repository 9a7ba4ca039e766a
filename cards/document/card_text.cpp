#include "cards/document/card_text.h"

#include "core/text.h"

namespace tessaron::cardtext {

qsizetype characters(const QString &text) {
    return core::graphemeCount(text);
}

bool atMostCharacters(const QString &text, qsizetype limit) {
    // A cluster holds at least one code unit: short texts need no counting.
    if (text.size() <= limit) return true;
    return core::graphemeCount(text) <= limit;
}

bool isBlank(const QString &text) {
    return text.trimmed().isEmpty();
}

bool equivalent(const QString &a, const QString &b) {
    if (a == b) return true;
    // Plain ASCII texts are their own normal form.
    return a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

bool equivalent(const std::optional<QString> &a, const std::optional<QString> &b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || equivalent(*a, *b);
}

} // namespace tessaron::cardtext
