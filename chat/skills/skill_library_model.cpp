#include "chat/skills/skill_library_model.h"

#include "chat/skills/built_in_skills.h"
#include "localization/generated/skills_ui_key.h"
#include "localization/l10n.h"

namespace tessaron {

SkillLibraryModel::SkillLibraryModel(const QString &directory, QObject *parent) : QObject(parent), store_(directory) {
    if (const std::optional<QString> error = BuiltInSkills::loadError()) message_ = *error;
    try {
        imported_ = store_.load();
    } catch (...) {
        // Whatever the cause, the file stays as it is and the user sees one reason.
        readOnly_ = true;
        const QString corrupt = *SkillError(SkillError::corrupt).errorDescription();
        message_ = message_.isEmpty() ? corrupt : message_ + QLatin1Char('\n') + corrupt;
    }
}

void SkillLibraryModel::setMessage(const QString &text) {
    message_ = text;
    emit changed();
}

std::optional<TaskSkill> SkillLibraryModel::add(const TaskSkill &skill) {
    if (readOnly_) return std::nullopt;
    const QString revision = skill.revision();
    for (const TaskSkill &existing : imported_)
        if (existing.revision() == revision) {
            setMessage(L10n::skills(SkillsUIKey::import_duplicate));
            return existing;
        }
    QList<TaskSkill> list = imported_;
    list.append(skill);
    try {
        store_.save(list);
    } catch (const std::exception &e) {
        setMessage(L10n::describe(e));
        return std::nullopt;
    }
    imported_ = list;
    setMessage(L10n::skills(SkillsUIKey::import_added));
    return skill;
}

void SkillLibraryModel::remove(const TaskSkill &skill) {
    if (readOnly_ || skill.isBuiltIn) return;
    QList<TaskSkill> list = imported_;
    list.removeIf([&](const TaskSkill &s) { return s.id == skill.id; });
    try {
        store_.save(list);
    } catch (const std::exception &e) {
        setMessage(L10n::describe(e));
        return;
    }
    imported_ = list;
    setMessage(L10n::skills(SkillsUIKey::remove_done));
}

} // namespace tessaron
