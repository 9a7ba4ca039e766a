#include "chat/skills/built_in_skills.h"
#include "chat/skills/skill_importer.h"
#include "localization/generated/skills_ui_key.h"
#include "localization/l10n.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonObject>
#include <QFile>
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
