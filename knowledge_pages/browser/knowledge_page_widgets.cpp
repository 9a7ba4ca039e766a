#include "knowledge_pages/browser/knowledge_page_widgets.h"

#include <QFrame>

namespace tessaron {

QFrame *knowledgeDivider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(128,128,128,0.4); border: none;"));
    return line;
}

} // namespace tessaron
