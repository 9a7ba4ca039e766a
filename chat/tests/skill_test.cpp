#include "chat/skills/built_in_skills.h"
#include "chat/skills/chat_skill_picker.h"
#include "chat/skills/skill_library_model.h"
#include "chat/skills/skill_store.h"
#include "core/json_coding.h"
#include "chat/skills/skill_importer.h"
#include "localization/generated/skills_ui_key.h"
#include "localization/l10n.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonObject>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

SkillError::Case failure(const std::function<void()> &f) {
    try {
        f();
    } catch (const SkillError &e) {
        return e.kind();
    }
    return SkillError::Case(0);
}

void put(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(SkillTest, RecordLimitsAndRevision) {
    const TaskSkill base{"id", "a", "", "b", "", false, {}};
    QByteArray bytes("a\0\0b", 4);
    EXPECT_EQ(base.revision(),
              QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    TaskSkill other = base;
    other.starter = "changed";
    other.compatibilityNotes = {"n"};
    EXPECT_EQ(other.revision(), base.revision());

    struct Case {
        std::function<void(TaskSkill &)> edit;
        bool valid;
    };
    const QList<Case> cases{
        {[](TaskSkill &s) { s.id = QString(100, 'i'); }, true},
        {[](TaskSkill &s) { s.id = QString(101, 'i'); }, false},
        {[](TaskSkill &s) { s.id.clear(); }, false},
        {[](TaskSkill &s) { s.name = QString(64, 'n'); }, true},
        {[](TaskSkill &s) { s.name = QString(65, 'n'); }, false},
        {[](TaskSkill &s) { s.name = QString(32, QChar(0x263A)); }, true},
        {[](TaskSkill &s) { s.name = "   "; }, false},
        {[](TaskSkill &s) { s.name = "tab\there "; }, true},
        {[](TaskSkill &s) { s.name = "line\u2028break"; }, false},
        {[](TaskSkill &s) { s.name = "a\r\nb"; }, false},
        {[](TaskSkill &s) { s.starter = QString(1200, 's'); }, true},
        {[](TaskSkill &s) { s.starter = QString(1201, 's'); }, false},
        {[](TaskSkill &s) { s.instructions = "\n\n"; }, false},
        {[](TaskSkill &s) { s.instructions = QString(12000, 'x'); }, true},
        {[](TaskSkill &s) { s.instructions = QString(12001, 'x'); }, false},
        {[](TaskSkill &s) { s.compatibilityNotes = QStringList(20, QString(200, 'c')); }, true},
        {[](TaskSkill &s) { s.compatibilityNotes = QStringList(21, "c"); }, false},
    };
    for (const Case &c : cases) {
        TaskSkill s = base;
        c.edit(s);
        EXPECT_EQ(failure([&] { s.validate(); }) == SkillError::Case(0), c.valid) << s.name.toStdString();
    }
    QJsonObject json = base.toJson();
    EXPECT_EQ(TaskSkill::fromJson(json), base);
    json.remove("compatibilityNotes");
    EXPECT_THROW(TaskSkill::fromJson(json), std::exception);
}

TEST(SkillTest, SkillFilesAreReadStrictlyAndSafely) {
    const TaskSkill skill = SkillImporter::decode("\xEF\xBB\xBF---\r\nname: Tidy\r\ndescription: >\r\n  Makes notes\r\n"
                                                  "  tidy\r\nx-other: 1\r\nmetadata:\r\n  tessaron-display-name: "
                                                  "\"Tidy \\u2713\"\r\n  tovik-starter: 'It''s time'\r\n"
                                                  "    deep: ignored\r\n---\r\n\r\n# Body\r\nDo it.\r\n");
    EXPECT_EQ(skill.name, QStringLiteral("Tidy \u2713"));
    EXPECT_EQ(skill.summary, "Makes notes tidy");
    EXPECT_EQ(skill.starter, "It's time");
    EXPECT_EQ(skill.instructions, "# Body\nDo it.");
    EXPECT_FALSE(skill.isBuiltIn);
    EXPECT_EQ(skill.compatibilityNotes.size(), 2);
    EXPECT_EQ(skill.id.size(), 36);

    struct Case {
        QByteArray bytes;
        SkillError::Case expected;
    };
    const QList<Case> cases{
        {"name: x\n", SkillError::frontmatter},
        {"---\nname: x\ndescription: y\n", SkillError::frontmatter},
        {"---\nname: x\n---\nbody", SkillError::frontmatter},
        {"---\nname: x\ndescription: \n---\nbody", SkillError::frontmatter},
        {"---\nname: x\nname: y\ndescription: d\n---\nbody", SkillError::frontmatter},
        {"---\nname: [x]\ndescription: d\n---\nbody", SkillError::frontmatter},
        {"---\nname: \"x\" tail\ndescription: d\n---\nbody", SkillError::frontmatter},
        {"---\njust words\n---\nbody", SkillError::frontmatter},
        {"---\nname: x\ndescription: d\n---\n", SkillError::invalid},
        {"---\nname: x\ndescription: d\n---\n\xff", SkillError::unreadable},
        {QByteArray("---\nname: x\0\ndescription: d\n---\nb", 33), SkillError::unreadable},
        {"---\nname: x\ndescription: d\n---\n" + QByteArray(12001, 'b'), SkillError::tooLarge},
        {QByteArray(65537, 'x'), SkillError::tooLarge},
    };
    for (const Case &c : cases)
        EXPECT_EQ(failure([&] { SkillImporter::decode(c.bytes); }), c.expected) << c.bytes.left(50).toStdString();
    EXPECT_EQ(SkillImporter::decode("---\nname: x\ndescription: d\n---\nbody").starter,
              L10n::skills(SkillsUIKey::starter_default));

    // Files: a folder or the file itself; links, other names and oversize files are refused.
    QTemporaryDir dir;
    put(dir.filePath("mine/SKILL.md"), "---\nname: Mine\ndescription: d\n---\nbody");
    EXPECT_EQ(SkillImporter::read(dir.filePath("mine")).name, "Mine");
    EXPECT_EQ(SkillImporter::read(dir.filePath("mine/SKILL.md")).name, "Mine");
    put(dir.filePath("other.md"), "---\nname: Mine\ndescription: d\n---\nbody");
    EXPECT_EQ(failure([&] { SkillImporter::read(dir.filePath("other.md")); }), SkillError::unreadable);
    QDir().mkpath(dir.filePath("link"));
    QFile::link(dir.filePath("mine/SKILL.md"), dir.filePath("link/SKILL.md"));
    EXPECT_EQ(failure([&] { SkillImporter::read(dir.filePath("link")); }), SkillError::unreadable);
    QFile::link(dir.filePath("mine"), dir.filePath("folderlink"));
    EXPECT_EQ(failure([&] { SkillImporter::read(dir.filePath("folderlink")); }), SkillError::unreadable);
    put(dir.filePath("big/SKILL.md"), QByteArray(65537, 'x'));
    EXPECT_EQ(failure([&] { SkillImporter::read(dir.filePath("big")); }), SkillError::tooLarge);
}

TEST(SkillTest, BuiltInSkillsLoadInOrderOrNotAtAll) {
    qputenv("TESSARON_RESOURCES", TESSARON_BUNDLE_DIR "/share/tessaron");
    ASSERT_TRUE(BuiltInSkills::resourceDirectory()) << "the runtime layout holds the built-in skills";
    const QList<TaskSkill> &all = BuiltInSkills::all();
    ASSERT_EQ(all.size(), 4);
    EXPECT_FALSE(BuiltInSkills::loadError());
    const QStringList ids{"builtin.organize", "builtin.compare", "builtin.guide", "builtin.rewrite"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(all[i].id, ids[i]);
        EXPECT_TRUE(all[i].isBuiltIn);
        EXPECT_TRUE(all[i].compatibilityNotes.isEmpty());
        EXPECT_FALSE(all[i].starter.isEmpty());
    }
    QTemporaryDir copy;
    for (const char *name : {"organize", "compare", "guide", "rewrite"})
        put(copy.filePath(QString("%1/SKILL.md").arg(name)), "---\nname: n\ndescription: d\n---\nbody");
    EXPECT_EQ(BuiltInSkills::load(copy.path()).size(), 4);
    put(copy.filePath("guide/SKILL.md"), "---\nname: n\ndescription: " + QByteArray(1201, 'd') + "\n---\nbody");
    EXPECT_EQ(failure([&] { BuiltInSkills::load(copy.path()); }), SkillError::invalid);
}

namespace {

TaskSkill imported(int n) {
    return TaskSkill{QStringLiteral("user.%1").arg(n),
                     QStringLiteral("Skill %1").arg(n),
                     "summary",
                     QStringLiteral("Do thing %1.").arg(n),
                     "",
                     false,
                     {}};
}

QByteArray fileBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(SkillTest, TheSkillStoreKeepsOnlyValidListsOfImportedSkills) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("skills");
    SkillStore store(folder);
    EXPECT_TRUE(store.load().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder)); // loading creates nothing
    store.save({});
    EXPECT_EQ(fileBytes(store.file()), "[]");
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                            QFileDevice::ExeOwner | QFileDevice::ReadUser |
                                                            QFileDevice::WriteUser | QFileDevice::ExeUser);
    EXPECT_EQ(QFileInfo(store.file()).permissions() & 0x7777,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    QList<TaskSkill> fifty;
    for (int i = 0; i < 50; ++i) fifty.append(imported(i));
    store.save(fifty);
    EXPECT_EQ(store.load(), fifty);
    EXPECT_TRUE(fileBytes(store.file()).startsWith("[{\"id\":\"user.0\",\"name\":\"Skill 0\",\"summary\""));

    // Refused lists: nothing is written and the previous file stays byte for byte.
    const QByteArray before = fileBytes(store.file());
    TaskSkill builtIn = imported(1);
    builtIn.isBuiltIn = true;
    TaskSkill builtInName = imported(2);
    builtInName.id = "builtin.sneaky";
    TaskSkill invalid = imported(3);
    invalid.instructions = " ";
    struct Refusal {
        QList<TaskSkill> list;
        SkillError::Case expected;
    };
    const QList<Refusal> refusals{{fifty + QList<TaskSkill>{imported(50)}, SkillError::capacity},
                                  {{imported(1), imported(1)}, SkillError::corrupt},
                                  {{builtIn}, SkillError::corrupt},
                                  {{builtInName}, SkillError::corrupt},
                                  {{invalid}, SkillError::invalid}};
    for (const Refusal &r : refusals) {
        EXPECT_EQ(failure([&] { store.save(r.list); }), r.expected);
        EXPECT_EQ(fileBytes(store.file()), before);
        // The same lists written by hand fail to load the same way.
        SkillStore other(dir.filePath("hand"));
        put(other.file(), SkillStore::encode(r.list));
        EXPECT_EQ(failure([&] { other.load(); }), r.expected);
    }

    // Size: exactly the limit is read (and then judged), one byte more is corrupt unread.
    SkillStore sized(dir.filePath("sized"));
    QByteArray padded = "[" + QByteArray(SkillStore::byteLimit - 2, ' ') + "]";
    put(sized.file(), padded);
    EXPECT_TRUE(sized.load().isEmpty());
    put(sized.file(), padded + " ");
    EXPECT_EQ(failure([&] { sized.load(); }), SkillError::corrupt);

    // Wrong shapes fail with the decoder's error, not a partial list.
    for (const QByteArray &bytes : QList<QByteArray>{"", "{}", "[1]",
                                                     "[{\"id\":\"a\",\"name\":\"n\",\"summary\":\"\",\"instructions\":"
                                                     "\"i\",\"starter\":\"\",\"isBuiltIn\":false}]"}) {
        put(sized.file(), bytes);
        EXPECT_THROW(sized.load(), core::JsonError) << bytes.toStdString();
    }
}

TEST(SkillTest, TheLibraryAddsOnceRemovesImportedOnlyAndGoesReadOnlyOnABadFile) {
    qputenv("TESSARON_RESOURCES", TESSARON_BUNDLE_DIR "/share/tessaron");
    QTemporaryDir dir;
    SkillLibraryModel library(dir.filePath("skills"));
    EXPECT_FALSE(library.readOnly());
    EXPECT_TRUE(library.imported().isEmpty());
    EXPECT_TRUE(library.message().isEmpty()) << library.message().toStdString();

    const TaskSkill first = imported(1);
    EXPECT_EQ(library.add(first), first);
    EXPECT_EQ(library.message(), L10n::skills(SkillsUIKey::import_added));
    TaskSkill again = first;
    again.id = "other.id";
    again.starter = "different starter";
    EXPECT_EQ(library.add(again), first); // the same revision: the existing record
    EXPECT_EQ(library.message(), L10n::skills(SkillsUIKey::import_duplicate));
    EXPECT_EQ(library.imported().size(), 1);

    library.remove(BuiltInSkills::all().first());
    EXPECT_EQ(library.imported().size(), 1);
    library.remove(first);
    EXPECT_TRUE(library.imported().isEmpty());
    EXPECT_EQ(library.message(), L10n::skills(SkillsUIKey::remove_done));
    EXPECT_EQ(fileBytes(library.store().file()), "[]");

    for (int i = 0; i < 50; ++i) ASSERT_TRUE(library.add(imported(i)));
    EXPECT_FALSE(library.add(imported(50)));
    EXPECT_EQ(library.message(), L10n::skills(SkillsUIKey::error_capacity));
    EXPECT_EQ(library.imported().size(), 50);

    // A file of 51 records: read-only with the corrupt text, the file untouched.
    QList<TaskSkill> many;
    for (int i = 0; i < 51; ++i) many.append(imported(i));
    const QString bad = dir.filePath("bad");
    put(bad + "/skills.json", SkillStore::encode(many));
    SkillLibraryModel damaged(bad);
    EXPECT_TRUE(damaged.readOnly());
    EXPECT_EQ(damaged.message(), L10n::skills(SkillsUIKey::error_corrupt));
    EXPECT_FALSE(damaged.add(imported(99)));
    damaged.remove(imported(1));
    EXPECT_EQ(fileBytes(bad + "/skills.json"), SkillStore::encode(many));
}

TEST(SkillTest, ThePickerPreviewsAnImportBeforeAddingItAndSearchesNamesAndSummaries) {
    qputenv("TESSARON_RESOURCES", TESSARON_BUNDLE_DIR "/share/tessaron");
    QTemporaryDir dir;
    SkillLibraryModel library(dir.filePath("skills"));
    QList<TaskSkill> applied;
    ChatSkillPicker picker(library, std::nullopt, [&](const TaskSkill &s) { applied << s; });
    ASSERT_FALSE(BuiltInSkills::all().isEmpty());
    EXPECT_EQ(picker.selectedID(), BuiltInSkills::all().first().id);

    const TaskSkill &compare = BuiltInSkills::all().first();
    const QString word = compare.displaySummary().section(' ', 0, 0).toUpper();
    picker.setQuery(word);
    EXPECT_TRUE(picker.filteredSkills().contains(compare));
    picker.setQuery("   ");
    EXPECT_EQ(picker.filteredSkills().size(), BuiltInSkills::all().size());
    picker.setQuery("no skill is called this");
    EXPECT_TRUE(picker.filteredSkills().isEmpty());
    EXPECT_EQ(picker.previewedSkill(), compare); // search does not change the preview
    picker.setQuery("");

    const QString file = dir.filePath("mine/SKILL.md");
    put(file, "---\nname: Haiku\ndescription: Answers in haiku\n---\nAlways answer in a haiku.\n");
    picker.chooseLocation = [&] { return file; };
    picker.importSkill();
    ASSERT_TRUE(picker.pending());
    EXPECT_TRUE(library.imported().isEmpty()); // nothing stored before the confirmation
    EXPECT_EQ(picker.previewedSkill()->name, "Haiku");
    picker.confirmImport();
    ASSERT_EQ(library.imported().size(), 1);
    EXPECT_FALSE(picker.pending());
    EXPECT_EQ(picker.selectedID(), library.imported().first().id);
    picker.applyPreviewed();
    ASSERT_EQ(applied.size(), 1);
    EXPECT_EQ(applied.first().name, "Haiku");

    // A broken file shows its error and keeps nothing pending.
    put(dir.filePath("broken/SKILL.md"), "no front matter");
    picker.chooseLocation = [&] { return dir.filePath("broken/SKILL.md"); };
    picker.importSkill();
    EXPECT_FALSE(picker.pending());
    EXPECT_FALSE(picker.messageLabel()->text().isEmpty());

    // Removing the highlighted imported skill moves the highlight to the first built-in one.
    picker.confirmRemove = [] { return true; };
    picker.removePreviewed();
    EXPECT_TRUE(library.imported().isEmpty());
    EXPECT_EQ(picker.selectedID(), BuiltInSkills::all().first().id);
}
