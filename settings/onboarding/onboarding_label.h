#pragma once

#include <QFont>
#include <QLabel>

namespace tessaron {

// A wrapping label of the first-run windows at a point size and weight,
// in the secondary colour when asked.
inline QLabel *onboardingLabel(const QString &text, QWidget *parent, double points = 12, bool secondary = false,
                               QFont::Weight weight = QFont::Normal) {
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(points);
    font.setWeight(weight);
    label->setFont(font);
    label->setWordWrap(true);
    if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace tessaron
