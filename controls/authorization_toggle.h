#pragma once

#include <QCheckBox>

namespace tessaron {

// The look of consent switches: a large tick box with its label, clickable
// as a whole, drawn at half opacity while disabled. Assistive technologies
// see a standard check box.
class AuthorizationToggle : public QCheckBox {
  public:
    explicit AuthorizationToggle(const QString &label, QWidget *parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
};

} // namespace tessaron
