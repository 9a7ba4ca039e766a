#pragma once

// The four skills that come with the application, read once per process from
// "Tessaron_SkillCore.bundle/BuiltInSkills" in the resources.

#include "chat/skills/task_skill.h"

#include <QList>
#include <QString>

#include <optional>

namespace tessaron {

class BuiltInSkills {
  public:
    static std::optional<QString> resourceDirectory();
    // Throws the first SkillError; no partial list.
    static QList<TaskSkill> load(const QString &folder);
    static const QList<TaskSkill> &all();
    static std::optional<QString> loadError();
};

} // namespace tessaron
