#pragma once

// The window of one screenshot action: the kind of text, the title, the
// actions offered for it, the input and the result side by side, and saving
// the result as a note. Open windows are kept in a registry the quit path
// asks before the application goes.

#include "ai/actions/screenshot_action_model.h"

#include <QUuid>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTextBrowser;

namespace tessaron {

class ScreenshotActionWindow : public QWidget {
    Q_OBJECT
  public:
    explicit ScreenshotActionWindow(std::unique_ptr<ScreenshotActionModel> model);
    ~ScreenshotActionWindow() override;

    // Builds the model and opens a new window, registered until it closes.
    static ScreenshotActionWindow *open(const AIClientSource &ai, const QString &text,
                                        const std::optional<QString> &original, const QImage &image,
                                        const QString &title);
    static const std::map<QUuid, ScreenshotActionWindow *> &openWindows();
    // Asks every open window in turn; false at the first that refuses.
    static bool canTerminate();
    static bool hasPendingWork();

    const QUuid &id() const { return id_; }
    ScreenshotActionModel &model() { return *model_; }
    // Brings the window forward and asks about unsaved work when there is some.
    bool shouldClose();
    // The question asked about unsaved work; true to discard (replaceable for tests).
    std::function<bool(QWidget *window)> confirmDiscard;

  protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

  private:
    void refresh();
    void showRendered(const QString &output);
    void rebuildActions();

    QUuid id_;
    std::unique_ptr<ScreenshotActionModel> model_;
    bool preview_ = true;
    // The output the preview shows or is reading: read again only when it changes.
    std::optional<QString> renderedOutput_;
    qint64 renderedGeneration_ = 0;
    bool closing_ = false;
    QComboBox *scene_;
    QLineEdit *title_;
    QLabel *service_;
    QLabel *truncated_;
    QHBoxLayout *actions_;
    QList<QPushButton *> actionButtons_;
    QComboBox *target_;
    QWidget *busyRow_;
    QLabel *notConfigured_;
    QPlainTextEdit *input_;
    QLabel *counter_;
    QCheckBox *previewBox_;
    QStackedWidget *resultStack_;
    QLabel *empty_;
    QTextBrowser *rendered_;
    QPlainTextEdit *output_;
    QLabel *sourceChanged_;
    QLabel *status_;
    QPushButton *close_;
    QPushButton *save_;
    ScreenshotScene shownScene_;
};

} // namespace tessaron
