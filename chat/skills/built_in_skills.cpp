#include "chat/skills/built_in_skills.h"

#include "chat/skills/skill_importer.h"
#include "localization/generated/skills_ui_key.h"
#include "localization/l10n.h"
#include "platform/app_paths.h"

#include <QFileInfo>

#include <mutex>

namespace tessaron {

namespace {

struct Cached {
    QList<TaskSkill> skills;
    bool failed = false;
};

const Cached &cached() {
    static Cached result;
    static std::once_flag once;
    std::call_once(once, [] {
        const auto folder = BuiltInSkills::resourceDirectory();
        try {
            if (!folder) throw SkillError(SkillError::unreadable);
            result.skills = BuiltInSkills::load(*folder);
        } catch (const std::exception &) {
            result.failed = true;
        }
    });
    return result;
}

} // namespace

std::optional<QString> BuiltInSkills::resourceDirectory() {
    const QString folder = platform::resourcePath(QStringLiteral("Tessaron_SkillCore.bundle/BuiltInSkills"));
    if (QFileInfo(folder).isDir()) return folder;
    return std::nullopt;
}

QList<TaskSkill> BuiltInSkills::load(const QString &folder) {
    QList<TaskSkill> skills;
    for (const char *name : {"organize", "compare", "guide", "rewrite"}) {
        TaskSkill skill = SkillImporter::read(folder + QLatin1Char('/') + QLatin1String(name));
        skill.id = QStringLiteral("builtin.") + QLatin1String(name);
        skill.isBuiltIn = true;
        skill.compatibilityNotes.clear();
        skill.validate();
        skills.append(skill);
    }
    return skills;
}

const QList<TaskSkill> &BuiltInSkills::all() {
    return cached().skills;
}

std::optional<QString> BuiltInSkills::loadError() {
    if (!cached().failed) return std::nullopt;
    return L10n::skills(SkillsUIKey::error_builtin);
}

} // namespace tessaron
