#include "knowledge_pages/browser/knowledge_trash_view.h"

#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

using namespace tessaron;

namespace {

class FakeTrash : public KnowledgeTrashModel {
  public:
    bool isBusy = false;
    QList<Entry> list;
    QStringList deleted, restored;
    int reloads = 0;
    bool busy() const override { return isBusy; }
    QString status() const override { return QStringLiteral("status line"); }
    QList<Entry> entries() const override { return list; }
    QList<std::pair<QString, QString>> issues() const override { return {{"broken.json", "unreadable"}}; }
    void reload() override { ++reloads; }
    void restore(const QString &id) override { restored << id; }
    void deletePermanently(const QStringList &ids) override { deleted << ids; }
};

TEST(KnowledgeTrashView, RestoresDeletesAndKeepsItsWindowWhileBusy) {
    FakeTrash model;
    model.list = {{"a", "First", 10, false}, {"b", "Second", 20, true}};
    KnowledgeTrashView view(model);
    EXPECT_EQ(model.reloads, 1);
    int asked = 0;
    view.confirm = [&](int count) {
        asked = count;
        return true;
    };
    // Emptying deletes exactly what was listed when the button was pressed.
    const QList<QPushButton *> buttons = view.findChildren<QPushButton *>();
    QPushButton *empty = nullptr;
    for (QPushButton *b : buttons)
        if (b->styleSheet().contains("220,50,47") && b->parentWidget() == &view) empty = b;
    ASSERT_TRUE(empty);
    empty->click();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(model.deleted, (QStringList{"a", "b"}));
    // A started deletion offers no restore; its destructive button retries the cleanup.
    int restoreButtons = 0;
    for (QPushButton *b : view.findChildren<QPushButton *>())
        if (b->parentWidget() != &view && !b->styleSheet().contains("220,50,47")) {
            ++restoreButtons;
            b->click();
        }
    EXPECT_EQ(restoreButtons, 1);
    EXPECT_EQ(model.restored, QStringList{"a"});
    // Cancelling the confirmation deletes nothing.
    model.deleted.clear();
    view.confirm = [](int) { return false; };
    view.confirmDeletion({"a"});
    EXPECT_TRUE(model.deleted.isEmpty());
    // Busy: everything is disabled and the window stays.
    model.isBusy = true;
    emit model.changed();
    for (QPushButton *b : view.findChildren<QPushButton *>()) EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    view.show();
    view.reject();
    EXPECT_TRUE(view.isVisible());
    model.isBusy = false;
    emit model.changed();
    view.reject();
    EXPECT_FALSE(view.isVisible());
}

TEST(KnowledgeTrashView, EmptyTrashShowsItsTextAndDisablesEmptying) {
    FakeTrash model;
    KnowledgeTrashView view(model);
    bool emptyShown = false;
    for (QLabel *l : view.findChildren<QLabel *>())
        if (!l->isHidden() && l->text() == L10n::knowledge(KnowledgeUIKey::deletion_empty)) emptyShown = true;
    EXPECT_TRUE(emptyShown);
    for (QPushButton *b : view.findChildren<QPushButton *>())
        if (b->styleSheet().contains("220,50,47")) {
            EXPECT_FALSE(b->isEnabled());
        }
}

} // namespace
