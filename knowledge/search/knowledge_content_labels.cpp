#include "knowledge/search/knowledge_content_labels.h"

#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "localization/localized_text_key.h"

#include <cld2/public/compact_lang_det.h>

#include <QHash>

namespace tessaron {

namespace KnowledgeContentLabels {

namespace {

QStringList lookUp(KnowledgeUIKey key) {
    return L10n::textsInAllLanguages(rawValue(key), table<KnowledgeUIKey>());
}

// The five labels tested on every note and draft, looked up once.
const QHash<KnowledgeUIKey, QStringList> &variantTable() {
    static const QHash<KnowledgeUIKey, QStringList> variants = [] {
        QHash<KnowledgeUIKey, QStringList> table;
        for (const auto key :
             {KnowledgeUIKey::capture_sourcePrefix, KnowledgeUIKey::capture_timePrefix, KnowledgeUIKey::draft_toAdd,
              KnowledgeUIKey::draft_toConfirm, KnowledgeUIKey::draft_materialLabel})
            table.insert(key, lookUp(key));
        return table;
    }();
    return variants;
}

bool containsAny(const QString &text, const QStringList &needles) {
    for (const auto &n : needles)
        if (!n.isEmpty() && text.contains(n)) return true;
    return false;
}

} // namespace

QStringList variants(KnowledgeUIKey key) {
    const auto &table = variantTable();
    const auto it = table.constFind(key);
    return it != table.constEnd() ? *it : lookUp(key);
}

bool hasUnfinishedMarkers(const QString &text) {
    return containsAny(text, variants(KnowledgeUIKey::draft_toAdd)) ||
           containsAny(text, variants(KnowledgeUIKey::draft_toConfirm)) ||
           containsAny(text, variants(KnowledgeUIKey::draft_materialLabel));
}

} // namespace KnowledgeContentLabels

namespace KnowledgeContentLanguage {

namespace {

// The first 10,000 characters (whole code points) as UTF-8.
QByteArray leadingUtf8(const QString &text) {
    qsizetype units = 0;
    for (int count = 0; units < text.size() && count < 10000; ++count)
        units += (text[units].isHighSurrogate() && units + 1 < text.size() && text[units + 1].isLowSurrogate()) ? 2 : 1;
    return text.left(units).toUtf8();
}

} // namespace

QString identifier(const QString &text) {
    const QByteArray utf8 = leadingUtf8(text);
    CLD2::Language top3[3];
    int percent3[3];
    int textBytes = 0;
    bool reliable = false;
    const CLD2::Language language =
        CLD2::ExtDetectLanguageSummary(utf8.constData(), int(utf8.size()), true, top3, percent3, &textBytes, &reliable);
    if (language == CLD2::UNKNOWN_LANGUAGE) return L10n::languageID();
    const QString code = QString::fromLatin1(CLD2::LanguageCode(language));
    if (code == QLatin1String("zh")) return QStringLiteral("zh-Hans");
    if (code.isEmpty() || code == QLatin1String("un") || code == QLatin1String("xx")) return L10n::languageID();
    return code;
}

} // namespace KnowledgeContentLanguage

bool containsCJKIdeograph(const QString &text) {
    for (const QChar c : text)
        if (char16_t(c.unicode() - 0x3400) < 0x6C00) return true;
    return false;
}

} // namespace tessaron
