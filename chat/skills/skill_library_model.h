#pragma once

// The user's imported task skills in memory: loaded once from "skills.json"
// in "Corvane/skills", added and removed on the GUI thread, with a one-line
// outcome for the picker. A file that fails to load makes the library
// read-only for the rest of the process and is never rewritten.

#include "chat/skills/skill_store.h"

#include <QObject>

#include <optional>

namespace tessaron {

class SkillLibraryModel : public QObject {
    Q_OBJECT

  public:
    explicit SkillLibraryModel(const QString &directory, QObject *parent = nullptr);

    const QList<TaskSkill> &imported() const { return imported_; }
    bool readOnly() const { return readOnly_; }
    const QString &message() const { return message_; }
    void setMessage(const QString &text);
    const SkillStore &store() const { return store_; }

    // The skill to show selected (the new one, or the imported one of the
    // same revision), or none when nothing was added.
    std::optional<TaskSkill> add(const TaskSkill &skill);
    void remove(const TaskSkill &skill);

  signals:
    void changed();

  private:
    QList<TaskSkill> imported_;
    bool readOnly_ = false;
    QString message_;
    SkillStore store_;
};

} // namespace tessaron
