#include "selection/selected_passage.h"

#include "core/text.h"
#include "knowledge/store/workspace_error.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "platform/accessibility_bridge.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <QStringList>

#include <algorithm>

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

std::optional<SelectedPassage> SelectedPassage::read(platform::AccessibilityBridge &bridge, qint64 pid,
                                                     const QString &appName, QPointF point) {
    constexpr double budget = 1.0;
    if (pid <= 0 || pid == QCoreApplication::applicationPid()) return std::nullopt; // never our own windows
    QElapsedTimer clock;
    clock.start();
    std::optional<platform::AccessibleSelection> found = bridge.readSelection(pid, point, budget, &isUsableText);
    if (!found) {
        // Nothing selected over AT-SPI, also where the application answers but
        // exposes no document (chromium): its PRIMARY selection. A slow AT-SPI
        // answer still leaves it a short read.
        const int left = int(budget * 1000 - clock.elapsed());
        if (std::optional<QString> primary = platform::primarySelectionOf(pid, std::clamp(left, 100, 250));
            primary && isUsableText(*primary))
            found = platform::AccessibleSelection{*primary, {}, std::nullopt};
    }
    if (!found) return std::nullopt;
    SelectedPassage passage;
    passage.text = found->text;
    passage.pid = pid;
    passage.bounds = found->bounds;
    passage.boundsInWindow = found->boundsInWindow;
    passage.source = sourceLabel(appName, found->windowTitle);
    return passage;
}

QString SelectedPassage::sourceLabel(const QString &appName, const QString &windowTitle) {
    QString title = core::graphemes(windowTitle).mid(0, 300).join(QString()).trimmed();
    // Linux window titles often carry the application's name already
    // ("Page - Chromium"): it is named once.
    const QString name = appName.trimmed();
    if (!name.isEmpty()) {
        if (title.compare(name, Qt::CaseInsensitive) == 0) title.clear();
        for (const QString &dash : {QStringLiteral(" - "), QStringLiteral(" \u2013 "), QStringLiteral(" \u2014 ")}) {
            if (title.endsWith(dash + name, Qt::CaseInsensitive))
                title.chop(dash.size() + name.size());
            else if (title.startsWith(name + dash, Qt::CaseInsensitive))
                title.remove(0, name.size() + dash.size());
        }
        title = title.trimmed();
    }
    return title.isEmpty() ? appName : appName + QStringLiteral(" \u00B7 ") + title;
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
