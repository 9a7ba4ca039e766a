#pragma once

#include <QString>
#include <QStringList>

namespace tessaron {

enum class KnowledgeUIKey : std::uint16_t;

// Label texts the system writes into notes and drafts, recognised in every
// shipped interface language.
namespace KnowledgeContentLabels {
QStringList variants(KnowledgeUIKey key);
bool hasUnfinishedMarkers(const QString &text);
} // namespace KnowledgeContentLabels

namespace KnowledgeContentLanguage {
// BCP-47 identifier of the dominant language of the first 10,000 characters
// ("en", "zh-Hans", ...); the interface language when none is found.
QString identifier(const QString &text);
} // namespace KnowledgeContentLanguage

// True when a scalar of the text lies in U+3400...U+9FFF.
bool containsCJKIdeograph(const QString &text);

} // namespace tessaron
