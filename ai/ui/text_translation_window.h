#pragma once

// A window in which the user translates a text with AI: the source on the
// left (editable), the translation on the right, the target on top, the AI
// service and the actions below. Every opening makes a new window; closing
// it cancels its run. The same view serves the image editor's translate tab,
// whose model carries an image that is recognised first.

#include "ai/translation/text_translation_model.h"

#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTextBrowser;
class QToolButton;

namespace tessaron {

class TextTranslationView : public QWidget {
    Q_OBJECT
  public:
    // `openAISettings` opens the workspace window on its AI page.
    TextTranslationView(TextTranslationModel &model, std::function<void()> openAISettings, QWidget *parent = nullptr);
    TextTranslationModel &model() { return model_; }
    QString serviceLabel() const { return serviceLabel_; }

  protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

  private:
    void refresh();

    TextTranslationModel &model_;
    QString serviceLabel_;
    QComboBox *target_;
    QPushButton *recognizeAgain_;
    QPlainTextEdit *source_;
    QLabel *resultHeading_;
    QPushButton *copy_;
    QTextBrowser *result_;
    QToolButton *partialToggle_;
    QPlainTextEdit *partialText_;
    QLabel *error_;
    QLabel *service_;
    QLabel *notice_;
    QWidget *busyRow_;
    QLabel *progress_;
    QWidget *idleRow_;
    QPushButton *translate_;
    bool shownOnce_ = false;
};

class TextTranslationWindow : public QWidget {
    Q_OBJECT
  public:
    TextTranslationWindow(std::unique_ptr<TextTranslationModel> model, std::function<void()> openAISettings);
    ~TextTranslationWindow() override;
    // Opens a new window for the text; `source` labels where it came from.
    static TextTranslationWindow *show(const QString &text, const QString &source, AIClientSource ai,
                                       std::function<void()> openAISettings);
    static const QList<TextTranslationWindow *> &openWindows();

    TextTranslationModel &model() { return *model_; }
    TextTranslationView &view() { return *view_; }

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    std::unique_ptr<TextTranslationModel> model_;
    TextTranslationView *view_;
};

} // namespace tessaron
