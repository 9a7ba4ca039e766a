#pragma once

// Reads one "SKILL.md" (a strict small front matter and a Markdown body) into
// a validated task skill; refuses links, other kinds of file and sizes over
// 64 KiB before reading.

#include "chat/skills/task_skill.h"

#include <QByteArray>
#include <QString>

namespace tessaron {

class SkillImporter {
  public:
    static constexpr qint64 byteLimit = 65'536;
    // A "SKILL.md" file, or a folder holding one. Throws SkillError.
    static TaskSkill read(const QString &location);
    static TaskSkill decode(const QByteArray &bytes);
};

} // namespace tessaron
