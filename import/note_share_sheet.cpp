#include "import/note_share_sheet.h"
#include "markdown/reading_document.h"

#include "appearance/theme.h"

#include "knowledge/notes/vault_error.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <QApplication>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHash>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tessaron {

namespace {

QString text(KnowledgeUIKey key) {
    return L10n::knowledge(key);
}

// The workspace page background: cool light grey, or dark slate.
QColor pageBackground(const QPalette &palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? QColor(0x29, 0x2C, 0x2F)
                                                              : QColor::fromRgbF(0.96f, 0.97f, 0.975f);
}

QSize sheetSize() {
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) return {1160, 800};
    const QRect visible = screen->availableGeometry();
    return {std::clamp(visible.width() - 72, 620, 1160), std::clamp(visible.height() - 100, 440, 800)};
}

} // namespace

NoteShareSheet::NoteShareSheet(Load load, Preview preview, std::function<void()> close,
                               std::optional<ArticleShareStyle> initialStyle, QWidget *parent)
    : QDialog(parent), load_(std::move(load)), makePreview_(std::move(preview)), close_(std::move(close)),
      initialStyle_(initialStyle) {
    setWindowModality(Qt::WindowModal);
    setFixedSize(sheetSize());
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, pageBackground(palette));
    setPalette(palette);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_);

    auto *waiting = new QWidget(stack_);
    auto *column = new QVBoxLayout(waiting);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(16);
    column->addStretch();

    progressRow_ = new QWidget(waiting);
    auto *progress = new QVBoxLayout(progressRow_);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(8);
    auto *bar = new QProgressBar(progressRow_);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(160);
    progress->addWidget(bar, 0, Qt::AlignHCenter);
    auto *preparing = new QLabel(text(KnowledgeUIKey::share_preparing), progressRow_);
    preparing->setAlignment(Qt::AlignHCenter);
    progress->addWidget(preparing);
    column->addWidget(progressRow_);

    failure_ = new QWidget(waiting);
    auto *failed = new QVBoxLayout(failure_);
    failed->setContentsMargins(0, 0, 0, 0);
    failed->setSpacing(16);
    auto *headline = new QHBoxLayout;
    headline->addStretch();
    auto *symbol = new QLabel(failure_);
    symbol->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    headline->addWidget(symbol);
    auto *unavailable = new QLabel(text(KnowledgeUIKey::share_unavailable), failure_);
    unavailable->setFont(AppFonts::Points::heading());
    headline->addWidget(unavailable);
    headline->addStretch();
    failed->addLayout(headline);
    errorText_ = new QLabel(failure_);
    errorText_->setFont(AppFonts::Points::caption());
    errorText_->setForegroundRole(QPalette::PlaceholderText);
    errorText_->setAlignment(Qt::AlignHCenter);
    errorText_->setWordWrap(true);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failed->addWidget(errorText_);
    retryButton_ = new QPushButton(text(KnowledgeUIKey::shared_ai_action_retry), failure_);
    connect(retryButton_, &QPushButton::clicked, this, &NoteShareSheet::retryLoad);
    failed->addWidget(retryButton_, 0, Qt::AlignHCenter);
    column->addWidget(failure_);

    closeButton_ = new QPushButton(text(KnowledgeUIKey::action_close), waiting);
    closeButton_->setAutoDefault(false);
    connect(closeButton_, &QPushButton::clicked, this, &NoteShareSheet::dismiss);
    column->addWidget(closeButton_, 0, Qt::AlignHCenter);
    column->addStretch();
    stack_->addWidget(waiting);
    refresh();
}

NoteShareSheet::~NoteShareSheet() {
    if (cancelled_) cancelled_->store(true);
}

void NoteShareSheet::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (started_) return;
    started_ = true;
    startLoading();
}

void NoteShareSheet::retryLoad() {
    if (draft_ || loading_) return;
    ++retry_;
    startLoading();
}

void NoteShareSheet::startLoading() {
    if (cancelled_) cancelled_->store(true);
    cancelled_ = std::make_shared<std::atomic_bool>(false);
    const quint64 generation = ++generation_;
    error_.clear();
    loading_ = true;
    refresh();

    auto *watcher = new QFutureWatcher<ContentDraft>(this);
    connect(watcher, &QFutureWatcher<ContentDraft>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != generation_ || cancelled_->load()) return; // dropped: closed or restarted
        loading_ = false;
        try {
            draft_ = watcher->result();
            showDraft();
        } catch (const OperationCancelled &) {
        } catch (const std::exception &e) {
            error_ = L10n::describe(e);
        } catch (...) {
            error_ = text(KnowledgeUIKey::share_unavailable);
        }
        refresh();
    });
    watcher->setFuture(QtConcurrent::run([load = load_, cancelled = cancelled_](QPromise<ContentDraft> &promise) {
        try {
            promise.addResult(load(*cancelled));
        } catch (...) {
            promise.setException(std::current_exception());
        }
    }));
}

void NoteShareSheet::showDraft() {
    setWindowTitle(draft_->title.isEmpty() ? text(KnowledgeUIKey::share_defaultTitle) : draft_->title);
    auto close = [this] { dismiss(); };
    QWidget *preview =
        makePreview_ ? makePreview_(*draft_, initialStyle_, close, stack_) : makeArticlePreview(*draft_, close, stack_);
    preview_ = preview;
    stack_->addWidget(preview);
    stack_->setCurrentWidget(preview);
}

void NoteShareSheet::refresh() {
    progressRow_->setVisible(error_.isEmpty());
    failure_->setVisible(!error_.isEmpty());
    errorText_->setText(error_);
}

void NoteShareSheet::dismiss() {
    if (cancelled_) cancelled_->store(true);
    loading_ = false;
    if (close_) close_();
    QDialog::reject();
}

void NoteShareSheet::reject() {
    if (auto *dialog = qobject_cast<QDialog *>(preview_.data()); dialog && dialog != this) return dialog->reject();
    dismiss();
}

QWidget *makeArticlePreview(const ContentDraft &draft, std::function<void()> close, QWidget *parent) {
    auto *page = new QWidget(parent);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(draft.title, page);
    title->setFont(AppFonts::points(16, QFont::DemiBold));
    title->setWordWrap(true);
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    header->addWidget(title, 1);
    auto *done = new QPushButton(text(KnowledgeUIKey::action_close), page);
    done->setAutoDefault(false);
    QObject::connect(done, &QPushButton::clicked, page, [close] {
        if (close) close();
    });
    header->addWidget(done, 0, Qt::AlignTop);
    column->addLayout(header);

    auto *article = new QTextBrowser(page);
    markdown::layOutInSteps(*article->document());
    article->setObjectName(QStringLiteral("articlePreview"));
    article->setOpenLinks(false);
    article->setFrameShape(QFrame::NoFrame);
    constexpr int widest = 720;
    QHash<QUrl, QImage> images;
    for (const ContentAttachment &attachment : draft.attachments.value_or(QList<ContentAttachment>())) {
        QImage image = QImage::fromData(attachment.png, "PNG");
        if (image.width() > widest) image = image.scaledToWidth(widest, Qt::SmoothTransformation);
        images.insert(QUrl(QStringLiteral("tovik-asset:") + attachment.id.toString(QUuid::WithoutBraces).toUpper()),
                      image);
    }
    // Setting the text clears added resources, so the pictures come from a provider.
    const auto pictures = [images](const QUrl &url) -> QVariant {
        const auto found = images.constFind(url);
        return found == images.constEnd() ? QVariant() : QVariant(*found);
    };
    article->document()->setResourceProvider(pictures);
    if (draft.body.size() <= markdown::readingAwayLimit) {
        markdown::setReadingMarkdown(*article->document(), draft.body);
        // The text went in before the browser's cursor and pushed it to the
        // end: shown, the sheet would open at the article's end.
        article->setTextCursor(QTextCursor(article->document()));
    } else {
        // A long body is read on a worker: the sheet opens at once.
        markdown::readReadingMarkdownAway(article, draft.body, QTextDocument::MarkdownDialectGitHub,
                                          [article, pictures](std::unique_ptr<QTextDocument> read) {
                                              read->setResourceProvider(pictures);
                                              read->setDefaultFont(article->document()->defaultFont());
                                              // Owned, as the first one, by the browser's text control.
                                              read->setParent(article->document()->parent());
                                              article->setDocument(read.release());
                                              markdown::layOutInSteps(*article->document());
                                          });
    }
    column->addWidget(article, 1);
    return page;
}

} // namespace tessaron
