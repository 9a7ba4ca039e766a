#pragma once

// Choosing the task skill of the current conversation: a compact menu in the
// composer's control bar, and a picker sheet with search, a preview of the
// highlighted skill, import of a "SKILL.md" (preview first, then an explicit
// add) and removal of imported skills.

#include "chat/skills/task_skill.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tessaron {

class ChatModel;
class SkillLibraryModel;

class ChatSkillMenu : public QWidget {
    Q_OBJECT

  public:
    ChatSkillMenu(ChatModel &chat, SkillLibraryModel &library, std::function<void()> manage, QWidget *parent = nullptr);
    void refresh();
    QToolButton *button() const { return button_; }
    QToolButton *clearButton() const { return clear_; }
    // The entries as the menu shows them (null entries are dividers).
    QList<QAction *> entries() const;

  private:
    void rebuildMenu();

    ChatModel &chat_;
    SkillLibraryModel &library_;
    std::function<void()> manage_;
    QToolButton *button_;
    QToolButton *clear_;
};

class ChatSkillPicker : public QDialog {
    Q_OBJECT

  public:
    using Apply = std::function<void(const TaskSkill &)>;
    ChatSkillPicker(SkillLibraryModel &library, const std::optional<QString> &activeID, Apply apply,
                    QWidget *parent = nullptr);

    // The import panel and the removal alert; tests answer them themselves.
    std::function<QString()> chooseLocation;
    std::function<bool()> confirmRemove;

    QList<TaskSkill> allSkills() const;
    QList<TaskSkill> filteredSkills() const;
    std::optional<TaskSkill> previewedSkill() const;
    const QString &selectedID() const { return selectedID_; }
    void setSelectedID(const QString &id);
    void setQuery(const QString &query);
    const std::optional<TaskSkill> &pending() const { return pending_; }
    void importSkill();
    void confirmImport();
    void removePreviewed();
    void applyPreviewed();
    QListWidget *list() const { return list_; }
    QLabel *messageLabel() const { return message_; }

  private:
    void refresh();
    void rebuildList();
    void rebuildPreview();

    SkillLibraryModel &library_;
    Apply apply_;
    QString selectedID_;
    QString query_;
    std::optional<TaskSkill> pending_;
    QLineEdit *search_;
    QListWidget *list_;
    QLabel *count_;
    QWidget *preview_;
    QVBoxLayout *previewLayout_;
    QLabel *message_;
    QWidget *messageDivider_;
    QPushButton *import_;
};

} // namespace tessaron
