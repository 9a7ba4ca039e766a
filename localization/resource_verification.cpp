#include "localization/resource_verification.h"

#include "localization/catalogs.h"
#include "localization/localization_error.h"
#include "localization/localized_text.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace tessaron {

namespace {

template <typename Key> UIResourceTable tableOf() {
    UIResourceTable t{table<Key>(), {}};
    t.keys.reserve(static_cast<qsizetype>(LocalizedTextKeyTraits<Key>::count));
    for (Key key : allCases<Key>()) t.keys.append(rawValue(key));
    return t;
}

template <typename Key> void requireAll(const LocalizedText &strings) {
    const QString tableName = table<Key>();
    for (Key key : allCases<Key>()) strings.require(rawValue(key), tableName);
}

void verifyNotices(const QString &resourcesDirectory) {
    const QString missing = QString::fromLatin1(kThirdPartyNoticesFolder);
    const QString root = QDir::cleanPath(QFileInfo(resourcesDirectory).absoluteFilePath());
    const QString folder = QDir::cleanPath(root + QLatin1Char('/') + missing);
    const QFileInfo info(folder);
    if (!info.isDir()) throw LocalizationError::missingResource(missing);
    // Exactly two levels below the resource folder, also after resolving links.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QString canonicalFolder = info.canonicalFilePath();
    if (canonicalRoot.isEmpty() || QFileInfo(QFileInfo(canonicalFolder).absolutePath()).absolutePath() != canonicalRoot)
        throw LocalizationError::missingResource(missing);
    QFile notice(folder + QLatin1Char('/') + QString::fromLatin1(kRequiredNoticeFile));
    if (!QFileInfo(notice.fileName()).isFile() || !notice.open(QIODevice::ReadOnly))
        throw LocalizationError::missingResource(missing);
}

} // namespace

const QList<UIResourceTable> &UIResourceCatalog::tables() {
    static const QList<UIResourceTable> value = {
        tableOf<AIUIKey>(),        tableOf<CaptureUIKey>(),  tableOf<FeedbackUIKey>(), tableOf<ImageUIKey>(),
        tableOf<KnowledgeUIKey>(), tableOf<SettingsUIKey>(), tableOf<SharingUIKey>(),  tableOf<ShellUIKey>(),
        tableOf<SkillsUIKey>(),    tableOf<VaultUIKey>(),    tableOf<VideoUIKey>(),
    };
    return value;
}

void verifyLocalizationResources() {
    QTextStream out(stdout);
    verifyLocalizationResources(platform::resourcesDirectory(), out);
}

void verifyLocalizationResources(const QString &resourcesDirectory, QTextStream &out) {
    // 1. The bundle among the application's resources (no other search place counts),
    //    and the notices folder.
    const QString bundle = packagedLocalizationBundle(resourcesDirectory);
    if (bundle.isEmpty()) throw LocalizationError::missingResource(QStringLiteral("Tessaron_LocalizationCore.bundle"));
    verifyNotices(resourcesDirectory);
    // 2. The manifest.
    const LanguageRegistry registry = LanguageRegistry::bundled(bundle);
    // 3. Every language, released or not, in manifest order.
    const QString common = QStringLiteral("Common");
    for (const InterfaceLanguage &language : registry.languages()) {
        const LocalizedText strings(language, bundle);
        requireAll<CommonText>(strings);
        requireAll<CaptureText>(strings);
        requireAll<SettingsText>(strings);
        for (const UIResourceTable &t : UIResourceCatalog::tables())
            for (const QString &key : t.keys) strings.require(key, t.name);
        strings.require(QStringLiteral("capture.selection.size"), QStringLiteral("Capture"));
        strings.require(QStringLiteral("common.selection.images"), common);
        for (qint64 count : {0, 1, 2}) {
            if (strings.selectedImages(count).contains(QLatin1Char('%')))
                throw LocalizationError::missingKey(common, QStringLiteral("common.selection.images"));
        }
    }
    out << "PASS: packaged localization resources loaded for " << registry.languages().size() << " languages.\n";
    out.flush();
}

} // namespace tessaron
