#pragma once

// Text rules the card records share: lengths in user-perceived characters,
// blank tests on the trimmed text, and comparison by canonical equivalence.

#include <QString>

#include <optional>

namespace tessaron::cardtext {

qsizetype characters(const QString &text);
// At most `limit` characters, without counting past the limit's worth of code units.
bool atMostCharacters(const QString &text, qsizetype limit);
bool isBlank(const QString &text);
// Equal under Unicode canonical equivalence.
bool equivalent(const QString &a, const QString &b);
bool equivalent(const std::optional<QString> &a, const std::optional<QString> &b);

} // namespace tessaron::cardtext
