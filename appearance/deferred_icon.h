#pragma once

// An icon made when it is first drawn or measured: icons of buttons that are
// hidden, of closed menus and of pages not shown cost nothing until then.

#include <QIcon>

#include <functional>

namespace tessaron {

// `make` runs once, on the first paint or size asked of the icon or of a
// copy of it. `null` is what isNull() answers before that (a null icon takes
// no room in a button).
QIcon deferredIcon(std::function<QIcon()> make, bool null = false);

} // namespace tessaron
