#pragma once

// The small window a capture shows while the desktop's portal has not yet
// answered: what is awaited, and Cancel (also Esc) to stop waiting.

#include <QWidget>

class QLabel;

namespace tessaron {

class PortalWaitPanel : public QWidget {
    Q_OBJECT
  public:
    explicit PortalWaitPanel(const QString &text);
    void setText(const QString &text);
    QString text() const;

  signals:
    void cancelled();

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

  private:
    QLabel *label_;
};

} // namespace tessaron
