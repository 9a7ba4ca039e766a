#pragma once

// The image editor's editing keys have one owner, the editor model's
// commands: Ctrl+Z and Ctrl+Shift+Z step the document's history, Ctrl+C
// copies the finished picture and Ctrl+V pastes an image, whether the keys
// come through the application's Edit menu (as an EditCommandEvent to the
// focused view and its parents) or reach the window as a plain key press.
// Text fields bound to the document (the title, captions, notes) give the
// history keys to the document too: each change they make is one of its
// undo steps, so their own undo would leave field and document apart.

#include <QString>

#include <functional>
#include <optional>

class QKeyEvent;
class QWidget;

namespace tessaron::ImageEditKeys {

// "undo", "redo", "copy" or "paste" for the key that stands for it.
std::optional<QString> command(const QKeyEvent &event);

// Ctrl+Z and Ctrl+Shift+Z typed into `field` call `perform` with "undo" or
// "redo" instead of the field's own undo; every other key stays the field's.
void giveHistoryKeysToDocument(QWidget *field, std::function<void(const QString &)> perform);

} // namespace tessaron::ImageEditKeys
