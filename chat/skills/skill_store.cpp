#include "chat/skills/skill_store.h"

#include "core/exact_json.h"
#include "core/files.h"
#include "core/json_coding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <sys/stat.h>

namespace tessaron {

SkillStore::SkillStore(const QString &directory) : file_(QDir(directory).filePath(QStringLiteral("skills.json"))) {}

void SkillStore::check(const QList<TaskSkill> &skills) {
    if (skills.size() > recordLimit) throw SkillError(SkillError::capacity);
    QSet<QString> ids;
    for (const TaskSkill &s : skills) {
        if (ids.contains(s.id)) throw SkillError(SkillError::corrupt);
        ids.insert(s.id);
    }
    for (const TaskSkill &s : skills)
        if (s.isBuiltIn || s.id.startsWith(QStringLiteral("builtin."))) throw SkillError(SkillError::corrupt);
    for (const TaskSkill &s : skills) s.validate();
}

QByteArray SkillStore::encode(const QList<TaskSkill> &skills) {
    core::ExactJson array = core::ExactJson::array();
    for (const TaskSkill &s : skills) {
        core::ExactJson notes = core::ExactJson::array();
        for (const QString &note : s.compatibilityNotes) notes.append(note);
        array.append(core::ExactJson::object({{QStringLiteral("id"), s.id},
                                              {QStringLiteral("name"), s.name},
                                              {QStringLiteral("summary"), s.summary},
                                              {QStringLiteral("instructions"), s.instructions},
                                              {QStringLiteral("starter"), s.starter},
                                              {QStringLiteral("isBuiltIn"), s.isBuiltIn},
                                              {QStringLiteral("compatibilityNotes"), notes}}));
    }
    return core::writeExactJson(array);
}

QList<TaskSkill> SkillStore::load() const {
    // A link counts as its target.
    const QFileInfo info(file_);
    if (!info.exists()) return {};
    if (info.size() > byteLimit) throw SkillError(SkillError::corrupt);
    QFile file(file_);
    if (!file.open(QIODevice::ReadOnly))
        throw core::FileError(int(file.error()), QStringLiteral("cannot read %1").arg(file_));
    // Read no further than the limit even if the file grew after the size check.
    const QByteArray bytes = file.read(byteLimit + 1);
    if (bytes.size() > byteLimit) throw SkillError(SkillError::corrupt);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) throw core::JsonError(core::JsonError::Malformed, error.errorString());
    if (!document.isArray()) throw core::JsonError(core::JsonError::WrongType, QStringLiteral("skills"));
    QList<TaskSkill> skills;
    for (const QJsonValue &value : document.array()) {
        if (!value.isObject()) throw core::JsonError(core::JsonError::WrongType, QStringLiteral("skill"));
        skills.append(TaskSkill::fromJson(value.toObject()));
    }
    check(skills);
    return skills;
}

void SkillStore::save(const QList<TaskSkill> &skills) const {
    check(skills);
    const QByteArray bytes = encode(skills);
    if (bytes.size() > byteLimit) throw SkillError(SkillError::capacity);
    const QString folder = QFileInfo(file_).absolutePath();
    if (!QFileInfo::exists(folder)) core::ensurePrivateDirectory(folder);
    core::writeFileAtomically(file_, bytes, core::FileProtection::Private);
    if (::chmod(QFile::encodeName(file_).constData(), 0600) != 0)
        throw core::FileError(errno, QStringLiteral("cannot set the mode of %1").arg(file_));
}

} // namespace tessaron
