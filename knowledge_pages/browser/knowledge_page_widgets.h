#pragma once

#include <QString>

class QFrame;
class QWidget;

namespace tessaron {

// The one-pixel divider the knowledge pages share.
QFrame *knowledgeDivider(QWidget *parent);

} // namespace tessaron
