#include "selection/selected_passage.h"

#include "core/text.h"
#include "knowledge/store/workspace_error.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"

#include <QStringList>

namespace tessaron {

namespace {
const QString &escapedCharacters() {
    static const QString set = QStringLiteral("\\`*_{}[]()#+-.!>|~$<&");
    return set;
}

bool isLineBreak(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}
} // namespace

bool SelectedPassage::isUsableText(const QString &text) {
    return !text.trimmed().isEmpty() && core::graphemeCount(text) <= 100'000 && !text.contains(QChar(0));
}

QString markdownEscaped(const QString &text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QString &character : core::graphemes(text)) {
        if (character.size() == 1 && escapedCharacters().contains(character[0])) out += QLatin1Char('\\');
        out += character;
    }
    return out;
}

QString SelectedPassage::markdownQuote() const {
    if (!isUsableText(text)) throw WorkspaceError(WorkspaceError::invalidText);
    QString normalized = text;
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = markdownEscaped(normalized).split(QLatin1Char('\n'));
    for (QString &line : lines) line.prepend(QLatin1String("> "));
    QString quote = lines.join(QLatin1Char('\n'));
    const QString trimmedSource = source.trimmed();
    if (!trimmedSource.isEmpty())
        quote += QStringLiteral("\n\n") + L10n::ai(AIUIKey::selection_source, {markdownEscaped(trimmedSource)});
    return quote;
}

QString SelectedPassage::draftTitle() const {
    const QList<uint> scalars = text.toUcs4();
    QString line;
    auto take = [&]() -> bool { return !line.isEmpty(); };
    for (qsizetype i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        if (isLineBreak(c)) {
            if (take()) break;
            continue;
        }
        line += QString::fromUcs4(&c, 1);
    }
    return core::graphemes(line).mid(0, 60).join(QString());
}

} // namespace tessaron
