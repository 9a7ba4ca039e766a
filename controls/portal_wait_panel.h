#pragma once

// The small window a capture (or the recorder's choice) shows while the
// desktop's portal has not yet answered: what is awaited, and Cancel (also
// Esc) to stop waiting; once the wait has lasted, what may be wrong and Try
// Again.

#include <QWidget>

class QLabel;
class QPushButton;

namespace tessaron {

class PortalWaitPanel : public QWidget {
    Q_OBJECT
  public:
    explicit PortalWaitPanel(const QString &text);
    void setText(const QString &text);
    QString text() const;
    // A second sentence under the first, with Try Again beside Cancel; an
    // empty one takes both away.
    void offerRetry(const QString &hint);
    QString hint() const;

  signals:
    void cancelled();
    void retried();

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

  private:
    void fit();

    QLabel *label_;
    QLabel *hint_;
    QPushButton *retry_;
    QPushButton *cancel_;
};

} // namespace tessaron
