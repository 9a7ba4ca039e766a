#pragma once

// The user's imported task skills in one file, "skills.json": a bare JSON
// array of skill records in import order. Every load reads the file and every
// save replaces it whole (atomically, 0600, in a 0700 folder).

#include "chat/skills/task_skill.h"

#include <QList>
#include <QString>

namespace tessaron {

class SkillStore {
  public:
    static constexpr qint64 byteLimit = 2'000'000;
    static constexpr int recordLimit = 50;

    explicit SkillStore(const QString &directory);
    const QString &file() const { return file_; }

    // A missing file is the empty list. Throws SkillError (corrupt, capacity,
    // invalid), core::FileError or core::JsonError.
    QList<TaskSkill> load() const;
    void save(const QList<TaskSkill> &skills) const;

    // Count, unique ids, nothing built in, each record valid; throws SkillError.
    static void check(const QList<TaskSkill> &skills);
    static QByteArray encode(const QList<TaskSkill> &skills);

  private:
    QString file_;
};

} // namespace tessaron
