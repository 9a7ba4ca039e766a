#include "knowledge/ui/browser/knowledge_page_widgets.h"

#include "ui/theme.h"

#include <QFrame>
#include <QLabel>

namespace tessaron {

QLabel *knowledgeCaption(const QString &text, QWidget *parent, bool wrap) {
    auto *label = new QLabel(text, parent);
    label->setFont(AppFonts::caption());
    label->setWordWrap(wrap);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QFrame *knowledgeDivider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(128,128,128,0.4); border: none;"));
    return line;
}

} // namespace tessaron
