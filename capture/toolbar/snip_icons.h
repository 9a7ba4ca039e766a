#pragma once

// The toolbar's own icon set: small SVG drawings looked up by symbol name
// (no icon theme is guaranteed on Linux desktops).

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStringList>

namespace tessaron::SnipIcons {

// Every name of the set.
QStringList names();
bool contains(const QString &name);
// The SVG source of a symbol, drawn in `color`; empty for an unknown name.
QByteArray svg(const QString &name, const QColor &color);
// The icon in `color` (an empty icon for an unknown name).
QIcon icon(const QString &name, const QColor &color);

} // namespace tessaron::SnipIcons
