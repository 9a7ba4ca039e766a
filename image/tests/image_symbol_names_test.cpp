// Every symbol name the application's code names as a literal exists in the
// bundled symbol set: a missing one draws nothing, so a button loses its icon
// (or, without a title, vanishes). The sources of every folder of the
// application are read as text; a symbol is a literal handed to the symbol
// drawing calls, or to a helper of the same file or of a header whose
// parameter is named `symbol` or `symbolName` (or `name`, when the helper is
// named for a symbol), at that parameter's place, or returned from a function
// whose name ends in "symbol" or "symbolName".

#include "appearance/symbol_icon.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

QString sourceRoot() {
    return QStringLiteral(TESSARON_SOURCE_DIR);
}

// The application's own folders: each with a build file, not the build
// trees, the developer tools or the shared test support.
QStringList sourceFolders() {
    QStringList folders;
    const QDir root(sourceRoot());
    for (const QString &name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (name.startsWith(QStringLiteral("build")) || name == QStringLiteral("tools") ||
            name == QStringLiteral("tests") || name.startsWith(u'.'))
            continue;
        if (root.exists(name + QStringLiteral("/CMakeLists.txt"))) folders << name;
    }
    return folders;
}

// Source text without comments, string literals kept.
QString withoutComments(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'"' || c == u'\'') {
            const qsizetype start = i;
            for (++i; i < text.size() && text[i] != c; ++i)
                if (text[i] == u'\\') ++i;
            out += text.mid(start, i - start + 1);
        } else if (c == u'/' && i + 1 < text.size() && text[i + 1] == u'/') {
            while (i < text.size() && text[i] != u'\n') ++i;
            out += u'\n';
        } else if (c == u'/' && i + 1 < text.size() && text[i + 1] == u'*') {
            i = text.indexOf(QStringLiteral("*/"), i + 2);
            if (i < 0) break;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

// The top-level arguments of the call whose "(" is at `open`.
QStringList arguments(const QString &text, qsizetype open, qsizetype *end = nullptr) {
    QStringList args;
    QString current;
    int depth = 0;
    for (qsizetype i = open + 1; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'"') {
            const qsizetype start = i;
            for (++i; i < text.size() && text[i] != u'"'; ++i)
                if (text[i] == u'\\') ++i;
            current += text.mid(start, i - start + 1);
            continue;
        }
        if (c == u'(' || c == u'{' || c == u'[') ++depth;
        if ((c == u')' || c == u'}' || c == u']') && depth-- == 0) {
            if (!current.trimmed().isEmpty()) args << current.trimmed();
            if (end) *end = i;
            return args;
        }
        if (c == u',' && depth == 0) {
            args << current.trimmed();
            current.clear();
        } else {
            current += c;
        }
    }
    return {};
}

// The text of a plain string literal argument, or nothing.
std::optional<QString> literal(const QString &argument) {
    static const QRegularExpression form(QStringLiteral(
        R"re(^(?:QStringLiteral|QLatin1String|QString|QString::fromLatin1)?\s*\(?\s*u?"([^"\\]*)"\s*\)?$)re"));
    const QRegularExpressionMatch m = form.match(argument);
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1);
}

struct Source {
    QString path;
    QString text;
};

std::vector<Source> appSources() {
    std::vector<Source> sources;
    for (const QString &folder : sourceFolders()) {
        QDirIterator it(sourceRoot() + u'/' + folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Tests name unknown symbols on purpose.
            if (path.contains(QStringLiteral("/tests/")) || path.contains(QStringLiteral("/bench/"))) continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) continue;
            sources.push_back({path.mid(sourceRoot().size() + 1), withoutComments(QString::fromUtf8(file.readAll()))});
        }
    }
    return sources;
}

// Functions and lambdas with a parameter named `symbol` or `symbolName`, or
// named for a symbol with a parameter `name`: name to the parameter's places.
QMap<QString, QSet<int>> symbolHelpers(const QString &text) {
    QMap<QString, QSet<int>> helpers;
    static const QRegularExpression declaration(QStringLiteral(R"re(([A-Za-z_]\w*)\s*=?\s*(?:\[[^\]]*\]\s*)?\()re"));
    static const QRegularExpression parameter(QStringLiteral(R"re(QString\s*&?\s*(symbol|symbolName)\s*(=.*)?$)re"));
    static const QRegularExpression named(QStringLiteral(R"re(QString\s*&?\s*name\s*(=.*)?$)re"));
    auto it = declaration.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QStringList params = arguments(text, m.capturedEnd() - 1);
        const bool symbolNamed = m.captured(1).contains(QStringLiteral("symbol"), Qt::CaseInsensitive);
        for (int i = 0; i < params.size(); ++i)
            if (parameter.match(params[i]).hasMatch() || (symbolNamed && named.match(params[i]).hasMatch()))
                helpers[m.captured(1)].insert(i);
    }
    return helpers;
}

struct Asked {
    QString name;
    QString where;
};

std::vector<Asked> askedSymbols() {
    const std::vector<Source> sources = appSources();
    QMap<QString, QSet<int>> shared = {
        {QStringLiteral("symbolIcon"), {0}}, {QStringLiteral("symbolPixmap"), {0}}, {QStringLiteral("hasSymbol"), {0}}};
    for (const Source &s : sources)
        if (s.path.endsWith(QStringLiteral(".h")))
            for (auto [name, places] : symbolHelpers(s.text).asKeyValueRange()) shared[name] += places;

    std::vector<Asked> asked;
    static const QRegularExpression call(QStringLiteral(R"re(\b([A-Za-z_]\w*)\s*\()re"));
    static const QRegularExpression returning(
        QStringLiteral(R"re(\b\w*(?:[sS]ymbol|[sS]ymbolName)\s*\([^()]*\)\s*(?:const\s*)?\{)re"));
    static const QRegularExpression returned(QStringLiteral(R"re(return\s+(?:QStringLiteral\s*\()?u?"([^"\\]*)")re"));
    // A file's own function of a shared name that takes no name of the set
    // (the tray menu's, which looks its names up in the icon theme).
    static const QRegularExpression ownDrawing(QStringLiteral(
        R"re(\b(?:QIcon|QPixmap|bool)\s+(symbolIcon|symbolPixmap|hasSymbol)\s*\(\s*const\s+char\s*\*)re"));
    for (const Source &s : sources) {
        QMap<QString, QSet<int>> helpers = shared;
        for (auto [name, places] : symbolHelpers(s.text).asKeyValueRange()) helpers[name] += places;
        auto own = ownDrawing.globalMatch(s.text);
        while (own.hasNext()) helpers.remove(own.next().captured(1));
        auto calls = call.globalMatch(s.text);
        while (calls.hasNext()) {
            const QRegularExpressionMatch m = calls.next();
            const auto helper = helpers.constFind(m.captured(1));
            if (helper == helpers.constEnd()) continue;
            const QStringList args = arguments(s.text, m.capturedEnd() - 1);
            for (int place : *helper)
                if (place < args.size())
                    if (const std::optional<QString> name = literal(args[place]); name && !name->isEmpty())
                        asked.push_back({*name, s.path});
        }
        // Functions that give a symbol name: every literal they return.
        auto bodies = returning.globalMatch(s.text);
        while (bodies.hasNext()) {
            const QRegularExpressionMatch m = bodies.next();
            int depth = 1;
            qsizetype i = m.capturedEnd();
            for (; i < s.text.size() && depth > 0; ++i) depth += s.text[i] == u'{' ? 1 : s.text[i] == u'}' ? -1 : 0;
            auto names = returned.globalMatch(s.text.mid(m.capturedEnd(), i - m.capturedEnd()));
            while (names.hasNext()) asked.push_back({names.next().captured(1), s.path});
        }
    }
    return asked;
}

} // namespace

TEST(ImageSymbolNames, EveryLiteralSymbolTheApplicationAsksForIsInTheSet) {
    const std::vector<Asked> asked = askedSymbols();
    QSet<QString> seen;
    QStringList missing;
    for (const Asked &a : asked) {
        seen.insert(a.name);
        if (!hasSymbol(a.name)) missing << a.name + QStringLiteral(" (") + a.where + u')';
    }
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QStringLiteral(", ")).toStdString();
    // The scan reaches the helpers' calls and the named tables, not only the drawing calls.
    for (const char *name :
         {"crop", "ruler", "seal", "sidebar.right", "pencil.tip.crop.circle", "arrow.down.right.and.arrow.up.left",
          "doc.on.clipboard", "photo.on.rectangle", "text.bubble", "eye.slash", "photo.badge.exclamationmark",
          "externaldrive.badge.exclamationmark"})
        EXPECT_TRUE(seen.contains(QString::fromLatin1(name))) << name;
    EXPECT_GT(seen.size(), 40);
}

TEST(ImageSymbolNames, TheScanFindsANameTheSetLacks) {
    // The same reading applied to a made-up source: the helper's call and the drawing call are both found.
    const QString text = withoutComments(QStringLiteral(
        "auto button = [&](QWidget *parent, const QString &title, const QString &symbol) {};\n"
        "button(bar, tr(\"x\"), QStringLiteral(\"no.such.tool\")); // symbolIcon(QStringLiteral(\"in.comment\"))\n"
        "label->setPixmap(symbolPixmap(QStringLiteral(\"no.such.badge\"), 14, ink));\n"
        "void setSymbol(QLabel *label, const QString &name, const QString &glyph);\n"
        "void setTitle(QLabel *label, const QString &name);\n"));
    const QMap<QString, QSet<int>> helpers = symbolHelpers(text);
    ASSERT_TRUE(helpers.contains(QStringLiteral("button")));
    EXPECT_EQ(helpers.value(QStringLiteral("button")), QSet<int>{2});
    // A `name` counts only where the helper is named for a symbol.
    EXPECT_EQ(helpers.value(QStringLiteral("setSymbol")), QSet<int>{1});
    EXPECT_FALSE(helpers.contains(QStringLiteral("setTitle")));
    const qsizetype open = text.indexOf(QStringLiteral("button(bar")) + 6;
    EXPECT_EQ(literal(arguments(text, open).value(2)), QStringLiteral("no.such.tool"));
    EXPECT_FALSE(text.contains(QStringLiteral("in.comment")));
    EXPECT_FALSE(hasSymbol(QStringLiteral("no.such.tool")));
}
