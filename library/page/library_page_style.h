#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

class QAbstractButton;
class QAction;
class QFrame;
class QLabel;
class QWidget;

namespace tessaron::LibraryPageStyle {

// Workspace colours, following the application's light or dark palette.
QColor accent();
QColor surface(); // cards and panels
QColor well();    // behind images and content
QColor secondaryText();

// A hairline between parts of a page or window, in faint text colour.
QFrame *divider(QWidget *parent);

// Symbols come from the application's bundled set; a name the set lacks
// gives a null icon, and the callers below show a text glyph instead.
QIcon symbol(const QString &name, const QColor &color);
// The button shows the symbol before `text`, or `glyph` before it without one.
void setSymbol(QAbstractButton *button, const QString &name, const QString &glyph, const QString &text = {},
               const QColor &color = {});
void setSymbol(QAction *action, const QString &name, const QString &glyph, const QString &text);
// The label shows the symbol at `pixels`, or `glyph` without one.
void setSymbol(QLabel *label, const QString &name, const QString &glyph, int pixels, const QColor &color = {});

} // namespace tessaron::LibraryPageStyle
