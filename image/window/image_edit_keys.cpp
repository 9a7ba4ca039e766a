#include "image/window/image_edit_keys.h"

#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QObject>
#include <QWidget>

namespace tessaron::ImageEditKeys {

namespace {

QKeySequence pressed(const QKeyEvent &event) {
    return QKeySequence(QKeyCombination(event.modifiers() & ~Qt::KeypadModifier, Qt::Key(event.key())));
}

std::optional<QString> historyCommand(const QKeyEvent &event) {
    const QKeySequence keys = pressed(event);
    if (keys == QKeySequence(Qt::CTRL | Qt::Key_Z)) return QStringLiteral("undo");
    if (keys == QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)) return QStringLiteral("redo");
    return std::nullopt;
}

class HistoryKeys : public QObject {
  public:
    HistoryKeys(QWidget *field, std::function<void(const QString &)> perform)
        : QObject(field), perform_(std::move(perform)) {}

  protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return false;
        const std::optional<QString> name = historyCommand(*static_cast<QKeyEvent *>(event));
        if (!name) return false;
        // The override taken, the key comes here as a press instead of
        // going to a shortcut or the field's own undo.
        event->accept();
        if (event->type() == QEvent::KeyPress) perform_(*name);
        return true;
    }

  private:
    std::function<void(const QString &)> perform_;
};

} // namespace

std::optional<QString> command(const QKeyEvent &event) {
    if (std::optional<QString> history = historyCommand(event)) return history;
    const QKeySequence keys = pressed(event);
    if (keys == QKeySequence(Qt::CTRL | Qt::Key_C)) return QStringLiteral("copy");
    if (keys == QKeySequence(Qt::CTRL | Qt::Key_V)) return QStringLiteral("paste");
    return std::nullopt;
}

void giveHistoryKeysToDocument(QWidget *field, std::function<void(const QString &)> perform) {
    field->installEventFilter(new HistoryKeys(field, std::move(perform)));
}

} // namespace tessaron::ImageEditKeys
