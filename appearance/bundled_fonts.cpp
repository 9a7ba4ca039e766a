#include "appearance/bundled_fonts.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>

#include <cstdio>
#include <mutex>

namespace tessaron::BundledFonts {

namespace {
std::once_flag g_registerOnce;
std::mutex g_familiesMutex;
QHash<QString, QString> g_families; // file name -> family

QString fontsDirectory() {
    return platform::resourcePath(QStringLiteral("Fonts"));
}

// Further faces shipped beside the two entries: the serif and sans CJK faces
// that stand in for the system's Song and sans fonts.
const char *const kExtraFiles[] = {"NotoSerifCJK-Regular.ttc", "NotoSansCJK-Regular.ttc"};
} // namespace

std::optional<QString> Entry::url() const {
    const QString path = fontsDirectory() + QLatin1Char('/') + fileName + QStringLiteral(".ttf");
    if (QFileInfo(path).isFile()) return path;
    return std::nullopt;
}

const std::vector<Entry> &entries() {
    static const std::vector<Entry> list = [] {
        const std::vector<Entry> candidates = {
            {QStringLiteral("LXGWWenKai-Regular"), L10n::capture(CaptureUIKey::font_wenkai),
             QStringLiteral("LXGW WenKai"), QStringLiteral("LXGWWenKai-Regular"), QStringLiteral("LXGWWenKai-OFL")},
            {QStringLiteral("LXGWWenKai-Light"), L10n::capture(CaptureUIKey::font_mavrel),
             QStringLiteral("LXGW WenKai Light"), QStringLiteral("LXGWWenKai-Light"), QStringLiteral("LXGWWenKai-OFL")},
        };
        std::vector<Entry> present;
        for (const Entry &e : candidates)
            if (e.url()) present.push_back(e);
        return present;
    }();
    return list;
}

QSet<QString> fontIDs() {
    QSet<QString> ids;
    for (const Entry &e : entries()) ids.insert(e.id);
    return ids;
}

namespace {
void registerFile(const QString &fileName, const QString &path) {
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0) {
        std::fprintf(stderr, "Could not register bundled font %s: %s\n", qPrintable(fileName),
                     "the font file could not be loaded");
        return;
    }
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    std::lock_guard lock(g_familiesMutex);
    if (!families.isEmpty()) g_families.insert(fileName, families.first());
}
} // namespace

void registerAll() {
    std::call_once(g_registerOnce, [] {
        for (const Entry &e : entries()) {
            const auto path = e.url();
            if (!path) {
                std::fprintf(stderr, "Missing bundled font: %s\n", qPrintable(e.fileName));
                continue;
            }
            registerFile(e.fileName, *path);
        }
        for (const char *file : kExtraFiles) {
            const QString path = fontsDirectory() + QLatin1Char('/') + QString::fromLatin1(file);
            if (QFileInfo(path).isFile()) registerFile(QString::fromLatin1(file), path);
        }
    });
}

QString registeredFamily(const QString &fileName) {
    std::lock_guard lock(g_familiesMutex);
    return g_families.value(fileName);
}

QString faceFamily(Face face) {
    registerAll();
    switch (face) {
    case Face::sans: {
        const QString sans = registeredFamily(QStringLiteral("NotoSansCJK-Regular.ttc"));
        return sans.isEmpty() ? QStringLiteral("Noto Sans CJK SC") : sans;
    }
    case Face::serif:
        return registeredFamily(QStringLiteral("NotoSerifCJK-Regular.ttc"));
    case Face::kai:
        return registeredFamily(QStringLiteral("LXGWWenKai-Regular"));
    }
    return {};
}

QFont layoutFont(const QString &family, double pointSize, QFont::Weight weight) {
    QFont font(family);
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

QFont withFallbacks(const QFont &font) {
    const auto &list = entries();
    const Entry *thin = nullptr, *kai = nullptr;
    for (const Entry &e : list) {
        if (e.id == QLatin1String("LXGWWenKai-Light")) thin = &e;
        if (e.id == QLatin1String("LXGWWenKai-Regular")) kai = &e;
    }
    if (!thin || !kai) return font;
    const QString thinFamily = registeredFamily(thin->fileName);
    const QString kaiFamily = registeredFamily(kai->fileName);
    if (thinFamily.isEmpty() || kaiFamily.isEmpty()) return font;
    const bool isThin =
        (font.family() == thinFamily || font.families().contains(thinFamily)) && font.weight() <= QFont::Light;
    if (!isThin) return font;
    QFont result = font;
    QStringList families = font.families();
    if (families.isEmpty()) families << font.family();
    if (!families.contains(kaiFamily)) families << kaiFamily;
    result.setFamilies(families);
    return result;
}

} // namespace tessaron::BundledFonts
