#pragma once

#include <QString>

class QFrame;
class QLabel;
class QWidget;

namespace tessaron {

// Small pieces the knowledge pages share: a caption in the secondary
// colour (wrapping when asked) and a one-pixel divider.
QLabel *knowledgeCaption(const QString &text, QWidget *parent, bool wrap = false);
QFrame *knowledgeDivider(QWidget *parent);

} // namespace tessaron
