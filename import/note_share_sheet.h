#pragma once

// The sheet in which a note is shared as a styled article: progress while
// its draft is prepared, the error with a retry after a failure, then the
// article preview of the draft.

#include "import/article_share_style.h"
#include "knowledge/store/content_draft.h"

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace tessaron {

class NoteShareSheet : public QDialog {
    Q_OBJECT
  public:
    // Runs on a worker thread; `cancelled` turns true once the sheet no
    // longer waits for the result.
    using Load = std::function<ContentDraft(const std::atomic_bool &cancelled)>;
    // The studio's full preview of a draft with its share styles and export.
    using Preview = std::function<QWidget *(const ContentDraft &draft, std::optional<ArticleShareStyle> initialStyle,
                                            std::function<void()> close, QWidget *parent)>;

    // Without a preview the draft is shown as a read-only article with its images.
    NoteShareSheet(Load load, Preview preview, std::function<void()> close,
                   std::optional<ArticleShareStyle> initialStyle = {}, QWidget *parent = nullptr);
    ~NoteShareSheet() override;

    const std::optional<ContentDraft> &draft() const { return draft_; }
    // The preview of the loaded draft; none before.
    QWidget *preview() const { return preview_.data(); }
    const QString &error() const { return error_; }
    int retry() const { return retry_; }
    bool loading() const { return loading_; }
    QPushButton *retryButton() const { return retryButton_; }
    QPushButton *closeButton() const { return closeButton_; }

    // Loads again from the start (the retry button).
    void retryLoad();
    // Stops waiting for a load, calls the close action and dismisses the sheet.
    void dismiss();

    // Escape closes in every state; once the preview is shown it decides (it
    // refuses while it exports or imports).
    void reject() override;

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    void startLoading();
    void showDraft();
    void refresh();

    Load load_;
    Preview makePreview_;
    std::function<void()> close_;
    std::optional<ArticleShareStyle> initialStyle_;
    std::optional<ContentDraft> draft_;
    QString error_;
    int retry_ = 0;
    bool loading_ = false;
    bool started_ = false;
    quint64 generation_ = 0;
    std::shared_ptr<std::atomic_bool> cancelled_;

    QStackedWidget *stack_ = nullptr;
    QWidget *progressRow_ = nullptr;
    QWidget *failure_ = nullptr;
    QLabel *errorText_ = nullptr;
    QPushButton *retryButton_ = nullptr;
    QPushButton *closeButton_ = nullptr;
    QPointer<QWidget> preview_;
};

// The read-only article view the sheet shows when no studio preview is installed.
QWidget *makeArticlePreview(const ContentDraft &draft, std::function<void()> close, QWidget *parent);

} // namespace tessaron
