#pragma once

// Symbols by the names the views use ("magnifyingglass", "photo.on.rectangle"),
// drawn from the bundled SVG set (share/tessaron/Symbols, with symbols.json
// mapping names to files) in a colour of the caller's choice. No icon theme
// is guaranteed on Linux, so every view takes its symbols from here.

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace tessaron {

// The symbol at `pixels` logical pixels in `color`; a null pixmap for an unknown name.
QPixmap symbolPixmap(const QString &name, int pixels, const QColor &color, double devicePixelRatio = 1.0);
QIcon symbolIcon(const QString &name, const QColor &color, int pixels = 16);
// The symbol in a role of the application's palette, read again whenever it
// is drawn, so it follows a switch between light and dark.
QIcon symbolIcon(const QString &name, QPalette::ColorRole role, int pixels = 16);
// Reads the symbol's drawing on a worker, and with `pixels` draws it at that
// size and twice it, so that its first showing does not on the GUI thread;
// icons made by symbolIcon() are read and drawn so already.
void readSymbolAhead(const QString &name, int pixels = 0);
// Whether the set has a symbol of that name.
bool hasSymbol(const QString &name);
// The names views asked to draw that the set lacks, in the order first asked:
// such a button shows no icon, so tests check that none are asked for.
QStringList unknownSymbolsAsked();

} // namespace tessaron
