#include "localization/catalogs.h"
#include "localization/l10n.h"
#include "localization/localization_error.h"
#include "localization/localized_text.h"
#include "localization/resource_verification.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

using namespace tessaron;

namespace {

const QString kBuiltResources = QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron");
const QString kBundle = QStringLiteral("Tessaron_LocalizationCore.bundle");

// Number of arguments a stored text takes, or -1 when it holds a percent
// sequence other than "%@", "%n$@" and "%%" (or mixes the two placeholder forms).
int argumentCount(const QString &text) {
    QString t = text;
    t.remove(QStringLiteral("%%"));
    static const QRegularExpression positional(QStringLiteral("%(\\d+)\\$@"));
    QSet<int> positions;
    for (auto it = positional.globalMatch(t); it.hasNext();) positions.insert(it.next().captured(1).toInt());
    t.remove(positional);
    const int sequential = static_cast<int>(t.count(QStringLiteral("%@")));
    t.remove(QStringLiteral("%@"));
    if (t.contains(QLatin1Char('%')) || (sequential && !positions.isEmpty())) return -1;
    if (positions.isEmpty()) return sequential;
    for (int i = 1; i <= static_cast<int>(positions.size()); ++i)
        if (!positions.contains(i)) return -1;
    return static_cast<int>(positions.size());
}

template <typename Key> void auditTable(const LocalizedText &strings, QStringList &problems) {
    const QString tableName = table<Key>();
    for (Key key : allCases<Key>()) {
        const QString raw = rawValue(key);
        try {
            const QString text = strings.require(raw, tableName);
            const int expected = LocalizedTextKeyTraits<Key>::argumentCount(key);
            if (text.trimmed().isEmpty())
                problems << QStringLiteral("%1/%2 %3: empty text").arg(strings.language().id, tableName, raw);
            else if (argumentCount(text) != expected)
                problems << QStringLiteral("%1/%2 %3: expects %4 arguments: \"%5\"")
                                .arg(strings.language().id, tableName, raw, QString::number(expected), text);
        } catch (const LocalizationError &) {
            problems << QStringLiteral("%1/%2 %3: missing").arg(strings.language().id, tableName, raw);
        }
    }
}

void copyTree(const QString &from, const QString &to) {
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::copy(file, target);
    }
}

QJsonObject readObject(const QString &path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(f.readAll()).object();
}
void writeObject(const QString &path, const QJsonObject &o) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(QJsonDocument(o).toJson());
}

// A writable copy of the built resource folder.
class ResourceCopy {
  public:
    ResourceCopy() { copyTree(kBuiltResources, root()); }
    QString root() const { return dir_.path() + QStringLiteral("/share/tessaron"); }
    QString table(const QString &lang, const QString &name) const {
        return root() + QLatin1Char('/') + kBundle + QLatin1Char('/') + lang + QLatin1Char('/') + name +
               QStringLiteral(".json");
    }
    void edit(const QString &lang, const QString &name, const std::function<void(QJsonObject &)> &change) const {
        QJsonObject o = readObject(table(lang, name));
        change(o);
        writeObject(table(lang, name), o);
    }
    void addLanguage(const QString &id, bool released) const {
        copyTree(root() + QLatin1Char('/') + kBundle + QStringLiteral("/en"),
                 root() + QLatin1Char('/') + kBundle + QLatin1Char('/') + id);
        const QString manifestPath = root() + QLatin1Char('/') + kBundle + QStringLiteral("/languages.json");
        QJsonObject manifest = readObject(manifestPath);
        QJsonArray languages = manifest.value(QStringLiteral("languages")).toArray();
        languages.append(QJsonObject{
            {"id", id}, {"nativeName", id}, {"direction", "ltr"}, {"released", released}, {"aliases", QJsonArray()}});
        manifest.insert(QStringLiteral("languages"), languages);
        writeObject(manifestPath, manifest);
    }

  private:
    QTemporaryDir dir_;
};

// The check's outcome: the success line, or the thrown error's description.
QString verify(const QString &resources) {
    QString output;
    QTextStream out(&output);
    try {
        verifyLocalizationResources(resources, out);
    } catch (const std::exception &e) {
        return QStringLiteral("error: ") + QString::fromUtf8(e.what());
    }
    return output.trimmed();
}

} // namespace

// Every key of every table has a natural text in every shipped language, with
// exactly the arguments its callers pass. Lists every gap at once.
TEST(BundledResources, EveryKeyHasATextWithItsArgumentsInEveryLanguage) {
    const QString bundle = packagedLocalizationBundle(kBuiltResources);
    ASSERT_FALSE(bundle.isEmpty());
    const LanguageRegistry registry = LanguageRegistry::bundled(bundle);
    QStringList problems;
    for (const InterfaceLanguage &language : registry.languages()) {
        const LocalizedText strings(language, bundle);
        auditTable<AIUIKey>(strings, problems);
        auditTable<CaptureUIKey>(strings, problems);
        auditTable<FeedbackUIKey>(strings, problems);
        auditTable<ImageUIKey>(strings, problems);
        auditTable<KnowledgeUIKey>(strings, problems);
        auditTable<SettingsUIKey>(strings, problems);
        auditTable<SharingUIKey>(strings, problems);
        auditTable<ShellUIKey>(strings, problems);
        auditTable<SkillsUIKey>(strings, problems);
        auditTable<VaultUIKey>(strings, problems);
        auditTable<VideoUIKey>(strings, problems);
        auditTable<CommonText>(strings, problems);
        auditTable<CaptureText>(strings, problems);
        auditTable<SettingsText>(strings, problems);
        EXPECT_EQ(argumentCount(strings.require(QStringLiteral("capture.selection.size"), QStringLiteral("Capture"))),
                  2);
        EXPECT_EQ(argumentCount(strings.require(QStringLiteral("common.selection.images"), QStringLiteral("Common"))),
                  1);
    }
    EXPECT_TRUE(problems.isEmpty()) << problems.size() << " problems:\n"
                                    << problems.join(QLatin1Char('\n')).toStdString();
}

// The five knowledge texts written into notes are recognised by their text in
// every language, so each must be present and tell the markers apart.
TEST(BundledResources, NoteMarkersAreDistinctInEveryLanguage) {
    const QString bundle = packagedLocalizationBundle(kBuiltResources);
    const LanguageRegistry registry = LanguageRegistry::bundled(bundle);
    for (const InterfaceLanguage &language : registry.languages()) {
        const LocalizedText strings(language, bundle);
        QSet<QString> seen;
        for (KnowledgeUIKey key :
             {KnowledgeUIKey::capture_sourcePrefix, KnowledgeUIKey::capture_timePrefix, KnowledgeUIKey::draft_toAdd,
              KnowledgeUIKey::draft_toConfirm, KnowledgeUIKey::draft_materialLabel}) {
            const QString text = strings.require(rawValue(key), table<KnowledgeUIKey>());
            EXPECT_FALSE(text.trimmed().isEmpty()) << language.id.toStdString();
            EXPECT_FALSE(seen.contains(text)) << text.toStdString();
            seen.insert(text);
        }
    }
}

TEST(BundledResources, NoteMarkersAreGatheredFromEveryLanguage) {
    // The test process finds the built bundle through the build-output fallback.
    EXPECT_EQ(L10n::textsInAllLanguages(QStringLiteral("knowledge.draft.toAdd"), QStringLiteral("KnowledgeUI")).size(),
              2);
    EXPECT_TRUE(
        L10n::textsInAllLanguages(QStringLiteral("knowledge.no.such"), QStringLiteral("KnowledgeUI")).isEmpty());
}

TEST(ResourceVerification, BuiltResourcesPass) {
    EXPECT_EQ(verify(kBuiltResources), QStringLiteral("PASS: packaged localization resources loaded for 2 languages."));
    EXPECT_EQ(UIResourceCatalog::tables().size(), 11);
    qsizetype total = 0;
    for (const UIResourceTable &t : UIResourceCatalog::tables()) total += t.keys.size();
    // As many texts as the key catalogues name, no more and no fewer.
    const std::size_t named =
        allCases<AIUIKey>().size() + allCases<CaptureUIKey>().size() + allCases<FeedbackUIKey>().size() +
        allCases<ImageUIKey>().size() + allCases<KnowledgeUIKey>().size() + allCases<SettingsUIKey>().size() +
        allCases<SharingUIKey>().size() + allCases<ShellUIKey>().size() + allCases<SkillsUIKey>().size() +
        allCases<VaultUIKey>().size() + allCases<VideoUIKey>().size();
    EXPECT_EQ(std::size_t(total), named);
    EXPECT_EQ(UIResourceCatalog::tables().at(4).name, QStringLiteral("KnowledgeUI"));
}

TEST(ResourceVerification, FailuresNameWhatIsMissing) {
    struct Case {
        const char *name;
        std::function<void(const ResourceCopy &)> change;
        const char *expected;
    } cases[] = {
        {"key removed from a zh-Hans table",
         [](const ResourceCopy &c) {
             c.edit(QStringLiteral("zh-Hans"), QStringLiteral("ShellUI"),
                    [](QJsonObject &o) { o.remove("shell.quit.recording"); });
         },
         "error: missingKey(table: \"ShellUI\", key: \"shell.quit.recording\")"},
        {"text stored as the missing marker",
         [](const ResourceCopy &c) {
             c.edit(QStringLiteral("en"), QStringLiteral("Settings"),
                    [](QJsonObject &o) { o.insert("settings.language.later", kMissingTextMarker); });
         },
         "error: missingKey(table: \"Settings\", key: \"settings.language.later\")"},
        {"count text leaves a percent sign",
         [](const ResourceCopy &c) {
             c.edit(QStringLiteral("zh-Hans"), QStringLiteral("Common"),
                    [](QJsonObject &o) { o.insert("common.selection.images", "已选 %@ 张（100%%）"); });
         },
         "error: missingKey(table: \"Common\", key: \"common.selection.images\")"},
        {"unreleased language lacks a key",
         [](const ResourceCopy &c) {
             c.addLanguage(QStringLiteral("fr"), false);
             c.edit(QStringLiteral("fr"), QStringLiteral("ShellUI"),
                    [](QJsonObject &o) { o.remove("shell.menu.quit"); });
         },
         "error: missingKey(table: \"ShellUI\", key: \"shell.menu.quit\")"},
        {"five languages pass",
         [](const ResourceCopy &c) {
             for (const char *id : {"fr", "de", "ja"}) c.addLanguage(QString::fromLatin1(id), true);
         },
         "PASS: packaged localization resources loaded for 5 languages."},
        {"bundle only beside the application",
         [](const ResourceCopy &c) { QDir(c.root()).rename(kBundle, QStringLiteral("../../bin-") + kBundle); },
         "error: missingResource(\"Tessaron_LocalizationCore.bundle\")"},
        {"notices folder missing",
         [](const ResourceCopy &c) {
             QDir(c.root() + QStringLiteral("/Tessaron_Tessaron.bundle")).removeRecursively();
         },
         "error: missingResource(\"Tessaron_Tessaron.bundle/ThirdParty\")"},
        {"required notice missing",
         [](const ResourceCopy &c) {
             QFile::remove(c.root() + QStringLiteral("/Tessaron_Tessaron.bundle/ThirdParty/") + kRequiredNoticeFile);
         },
         "error: missingResource(\"Tessaron_Tessaron.bundle/ThirdParty\")"},
        {"language folder missing",
         [](const ResourceCopy &c) {
             QDir(c.root() + QLatin1Char('/') + kBundle + QStringLiteral("/zh-Hans")).removeRecursively();
         },
         "error: missingResource(\"zh-Hans\")"},
        {"invalid manifest",
         [](const ResourceCopy &c) {
             writeObject(c.root() + QLatin1Char('/') + kBundle + QStringLiteral("/languages.json"),
                         QJsonObject{{"fallback", "en"}, {"languages", QJsonArray()}});
         },
         "error: invalidManifest"},
    };
    for (const Case &c : cases) {
        ResourceCopy copy;
        c.change(copy);
        EXPECT_EQ(verify(copy.root()), QString::fromUtf8(c.expected)) << c.name;
    }
}

namespace {

struct ToolRun {
    int status = -1;
    QString out;
    QString err;
};

ToolRun runTool(const QStringList &arguments, const QMap<QString, QString> &environment, bool testRunner = true) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!testRunner) env.remove(QStringLiteral("TESSARON_TEST_RUNNER"));
    for (auto it = environment.begin(); it != environment.end(); ++it) env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TESSARON_L10N_TOOL), arguments);
    process.waitForFinished(30000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

TEST(ResourceVerification, CommandLineModeAsAUserRunsIt) {
    const ToolRun pass = runTool({QStringLiteral("--verify-localization-resources")},
                                 {{QStringLiteral("TESSARON_RESOURCES"), kBuiltResources}});
    EXPECT_EQ(pass.status, 0);
    EXPECT_EQ(pass.out, QStringLiteral("PASS: packaged localization resources loaded for 2 languages.\n"));
    EXPECT_EQ(pass.err, QString());

    ResourceCopy copy;
    copy.edit(QStringLiteral("zh-Hans"), QStringLiteral("VaultUI"), [](QJsonObject &o) { o.remove("vault.title"); });
    const ToolRun fail = runTool({QStringLiteral("--verify-localization-resources")},
                                 {{QStringLiteral("TESSARON_RESOURCES"), copy.root()}});
    EXPECT_EQ(fail.status, 1);
    EXPECT_EQ(fail.out, QString());
    EXPECT_EQ(fail.err, QStringLiteral("Localization resource verification failed: missingKey(table: \"VaultUI\", key: "
                                       "\"vault.title\")\n"));
}

// The launch language of a fresh process: test-host override, preview flag,
// stored choice and its one-time migration.
TEST(LaunchLanguage, PreviewTestHostAndMigration) {
    QTemporaryDir config;
    const QString defaultsPath = config.path() + QStringLiteral("/Tessaron/defaults.json");
    const QMap<QString, QString> base = {{QStringLiteral("TESSARON_RESOURCES"), kBuiltResources},
                                         {QStringLiteral("XDG_CONFIG_HOME"), config.path()},
                                         {QStringLiteral("LANGUAGE"), QString()},
                                         {QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8")}};
    auto with = [&](QMap<QString, QString> extra) {
        for (auto it = base.begin(); it != base.end(); ++it)
            if (!extra.contains(it.key())) extra.insert(it.key(), it.value());
        return extra;
    };
    const QString zhCopied = QStringLiteral("zh-Hans\t已复制\n");
    const QString enCopied = QStringLiteral("en\tCopied\n");

    // A forced preview language neither migrates nor reads the stored choice.
    EXPECT_EQ(runTool({}, with({{QStringLiteral("TESSARON_TEST_LANGUAGE"), QStringLiteral("zh-Hans")}})).out, zhCopied);
    EXPECT_FALSE(QFile::exists(defaultsPath));
    EXPECT_EQ(runTool({QStringLiteral("--localization-preview"), QStringLiteral("zh-Hans")}, base, false).out,
              zhCopied);
    EXPECT_FALSE(QFile::exists(defaultsPath));

    // Outside a test host the test variable is ignored; an unknown preview id too.
    EXPECT_EQ(runTool({}, with({{QStringLiteral("TESSARON_TEST_LANGUAGE"), QStringLiteral("zh-Hans")}}), false).out,
              enCopied);
    QFile::remove(defaultsPath);
    EXPECT_EQ(runTool({QStringLiteral("--localization-preview"), QStringLiteral("fr")}, base, false).out, enCopied);
    EXPECT_EQ(readObject(defaultsPath).value(QStringLiteral("tessaron.interfaceLanguage")).toString(),
              QStringLiteral("system"));

    // An existing installation without a stored choice is pinned to zh-Hans, once.
    writeObject(defaultsPath, QJsonObject{{"corvane.welcomeShown", true}});
    EXPECT_EQ(runTool({}, base, false).out, zhCopied);
    QJsonObject stored = readObject(defaultsPath);
    EXPECT_EQ(stored.value(QStringLiteral("tessaron.interfaceLanguage")).toString(), QStringLiteral("zh-Hans"));
    EXPECT_TRUE(stored.value(QStringLiteral("tessaron.interfaceLanguage.migrated.v1")).toBool());
    stored.insert(QStringLiteral("tessaron.interfaceLanguage"), QStringLiteral("system"));
    writeObject(defaultsPath, stored);
    EXPECT_EQ(runTool({}, base, false).out, enCopied);
    EXPECT_EQ(runTool({}, with({{QStringLiteral("LC_ALL"), QStringLiteral("zh_CN.UTF-8")}}), false).out, zhCopied);
}

// Texts name the keys and places of this system: Ctrl, Alt, Super, the
// autostart entry and the file manager, never macOS ones.
TEST(ResourceVerification, ShippedTextsUseLinuxKeyAndPlaceNames) {
    const QRegularExpression macOnly(QStringLiteral(
        "[⌘⌃⌥⇧]|Command-[A-Z0-9]|Control-Option|\\bhold Fn\\b|\\bDock\\b|程序坞|Login Items|登录项|\\bFinder\\b|访达"));
    const QString bundle = packagedLocalizationBundle(kBuiltResources);
    int checked = 0;
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
        const QDir folder(bundle + QLatin1Char('/') + language);
        for (const QString &name : folder.entryList({QStringLiteral("*.json")}, QDir::Files)) {
            QFile file(folder.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QJsonObject texts = QJsonDocument::fromJson(file.readAll()).object();
            for (auto it = texts.begin(); it != texts.end(); ++it) {
                ++checked;
                EXPECT_FALSE(macOnly.match(it.value().toString()).hasMatch())
                    << language.toStdString() << " " << it.key().toStdString() << ": "
                    << it.value().toString().toStdString();
            }
        }
    }
    EXPECT_GT(checked, 8000);
}
