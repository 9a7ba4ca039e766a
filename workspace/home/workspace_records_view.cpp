#include "workspace/home/workspace_records_view.h"

#include "platform/user_defaults.h"
#include "core/continuation.h"
#include "core/json_coding.h"

#include "ai/ui/ai_request_preview.h"
#include "knowledge/store/workspace_snapshot.h"
#include "knowledge_pages/browser/knowledge_browser_view.h"
#include "workspace/home/workspace_home_types.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "knowledge_pages/review/knowledge_storage_notice.h"
#include "appearance/symbol_icon.h"
#include "workspace/workspace_navigation.h"
#include "appearance/theme.h"

#include "localization/count_text.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"

#include <QDateEdit>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

namespace {

class Dot : public QWidget {
  public:
    Dot(QColor color, QWidget *parent) : QWidget(parent), color_(color) { setFixedSize(5, 5); }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        p.drawEllipse(rect());
    }

  private:
    QColor color_;
};

// The summary card: a rounded accent wash behind its text.
class SummaryCard : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = WorkspaceTheme::current(ThemeColor::accent);
        fill.setAlphaF(0.06f);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        p.fillPath(path, fill);
    }
};

QDateTime localDay(const QDateTime &moment) {
    return moment.toLocalTime();
}
} // namespace

WorkspaceRecordsView::WorkspaceRecordsView(KnowledgeWorkspaceModel &model, WorkspaceNavigation &navigation,
                                           WorkspacePage page, NoteAssetLoader assets, const RichRenderers &renderers,
                                           MaterialImagePreviewOpener preview, KnowledgePageServices pages,
                                           KnowledgeReferenceHooks references, QWidget *parent)
    : QWidget(parent), model_(model), navigation_(navigation), page_(page), assets_(std::move(assets)),
      renderers_(renderers), imagePreview_(std::move(preview)), pages_(std::move(pages)),
      references_(std::move(references)) {
    setObjectName(QStringLiteral("workspace.records"));
    makeClient = [keys = pages_.keys] { return AIClientSnapshot::current(platform::UserDefaults::standard(), keys); };
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (page_ != WorkspacePage::timeline) {
        column->addWidget(new KnowledgeBrowserView(model_, navigation_, assets_, renderers_, imagePreview_, pages_,
                                                   references_, page_, this),
                          1);
        return;
    }
    buildTimeline();
}

WorkspaceRecordsView::~WorkspaceRecordsView() {
    if (summaryCancel_) summaryCancel_->store(true);
}

void WorkspaceRecordsView::buildTimeline() {
    auto *column = static_cast<QVBoxLayout *>(layout());
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(14, 0, 14, 8);
    row->setSpacing(12);
    const QPalette::ColorRole ink = QPalette::WindowText;
    previous_ = new QToolButton(header);
    previous_->setObjectName(QStringLiteral("records.previous"));
    previous_->setIcon(symbolIcon(QStringLiteral("chevron.left"), ink, 12));
    previous_->setToolTip(L10n::shell(ShellUIKey::timeline_previous));
    previous_->setAutoRaise(true);
    connect(previous_, &QToolButton::clicked, this, [this] { shiftDay(-1); });
    row->addWidget(previous_);
    date_ = new QDateEdit(header);
    date_->setObjectName(QStringLiteral("records.date"));
    date_->setCalendarPopup(true);
    date_->setAccessibleName(L10n::shell(ShellUIKey::timeline_date));
    date_->setFixedWidth(140);
    connect(date_, &QDateEdit::dateChanged, this, [this](QDate day) {
        if (day == localDay(navigation_.timelineDay()).date()) return;
        navigation_.setTimelineDay(QDateTime(day, QTime(12, 0)).toUTC());
    });
    row->addWidget(date_);
    next_ = new QToolButton(header);
    next_->setObjectName(QStringLiteral("records.next"));
    next_->setIcon(symbolIcon(QStringLiteral("chevron.right"), ink, 12));
    next_->setToolTip(L10n::shell(ShellUIKey::timeline_next));
    next_->setAutoRaise(true);
    connect(next_, &QToolButton::clicked, this, [this] { shiftDay(1); });
    row->addWidget(next_);
    auto *today = new QPushButton(L10n::shell(ShellUIKey::shared_image_date_today), header);
    connect(today, &QPushButton::clicked, this, &WorkspaceRecordsView::showToday);
    row->addWidget(today);
    auto *yesterday = new QPushButton(L10n::shell(ShellUIKey::shared_image_date_yesterday), header);
    connect(yesterday, &QPushButton::clicked, this, &WorkspaceRecordsView::showYesterday);
    row->addWidget(yesterday);
    row->addStretch(1);
    auto *busy = new QProgressBar(header);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(48, 8);
    spinner_ = busy;
    row->addWidget(busy);
    stop_ = new QPushButton(L10n::shell(ShellUIKey::shared_ai_action_stop), header);
    stop_->setObjectName(QStringLiteral("records.stop"));
    connect(stop_, &QPushButton::clicked, this, &WorkspaceRecordsView::stopReview);
    row->addWidget(stop_);
    review_ = new QPushButton(L10n::shell(ShellUIKey::timeline_aiReview), header);
    review_->setObjectName(QStringLiteral("records.aiReview"));
    connect(review_, &QPushButton::clicked, this, &WorkspaceRecordsView::prepareReview);
    row->addWidget(review_);
    column->addWidget(header);

    // Holds the migration backup notice while the model knows an old-format copy.
    notice_ = new QWidget(this);
    auto *noticeColumn = new QVBoxLayout(notice_);
    noticeColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(notice_);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    list_ = new QWidget();
    list_->setAutoFillBackground(false);
    rows_ = new QVBoxLayout(list_);
    rows_->setContentsMargins(14, 8, 14, 8);
    rows_->setSpacing(0);
    rows_->setAlignment(Qt::AlignTop);
    scroll->setWidget(list_);
    column->addWidget(scroll, 1);

    connect(&model_, &KnowledgeWorkspaceModel::snapshotChanged, this, &WorkspaceRecordsView::refresh);
    connect(&model_, &KnowledgeWorkspaceModel::libraryStateChanged, this, &WorkspaceRecordsView::refresh);
    connect(&navigation_, &WorkspaceNavigation::timelineDayChanged, this, [this] {
        resetReview();
        refresh();
    });
    refresh();
}

QList<ActivityEvent> WorkspaceRecordsView::events() const {
    return model_.snapshot().eventsOn(core::toReferenceSeconds(navigation_.timelineDay()), QTimeZone::systemTimeZone());
}

void WorkspaceRecordsView::shiftDay(int days) {
    const QDateTime local = localDay(navigation_.timelineDay());
    const QDate day = local.date().addDays(days);
    if (!day.isValid()) return;
    navigation_.setTimelineDay(QDateTime(day, local.time()).toUTC());
}

void WorkspaceRecordsView::showToday() {
    navigation_.setTimelineDay(QDateTime::currentDateTimeUtc());
}

void WorkspaceRecordsView::showYesterday() {
    const QDateTime now = QDateTime::currentDateTime();
    const QDate day = now.date().addDays(-1);
    navigation_.setTimelineDay(day.isValid() ? QDateTime(day, now.time()).toUTC() : now.toUTC());
}

void WorkspaceRecordsView::prepareReview() {
    QList<KnowledgeActivity> activity;
    for (const ActivityEvent &event : events())
        activity.append({core::fromReferenceSeconds(event.date).toLocalTime(), label(event.kind), event.title});
    try {
        request_ = KnowledgeReviewRequest::dayReview(navigation_.timelineDay().toLocalTime(), activity,
                                                     makeClient ? makeClient() : AIClientSnapshot());
    } catch (const std::exception &error) {
        model_.setStatus(L10n::describe(error));
        return;
    }
    const KnowledgeReviewRequest request = *request_;
    QPointer<WorkspaceRecordsView> self(this);
    preview_ = new AIRequestPreview(
        request,
        [self, request] {
            if (self) self->runReview(request);
        },
        [self] {
            if (self) self->request_.reset();
        },
        this);
    preview_->setAttribute(Qt::WA_DeleteOnClose);
    connect(preview_, &QDialog::finished, this, [self] {
        if (self) self->request_.reset();
    });
    preview_->open();
}

void WorkspaceRecordsView::runReview(const KnowledgeReviewRequest &confirmed) {
    // A copy first: the caller may hand in the request this view holds.
    const KnowledgeReviewRequest request = confirmed;
    request_.reset();
    if (preview_) preview_->close();
    analyzing_ = true;
    summary_.clear();
    const QUuid token = QUuid::createUuid();
    summaryToken_ = token;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    summaryCancel_ = cancelled;
    refresh();
    QPointer<WorkspaceRecordsView> self(this);
    QtConcurrent::run([request, cancelled] {
        return request.client.complete(request.system, request.user, std::nullopt,
                                       [cancelled] { return cancelled->load(); });
    }) | core::then(this, [self, token, cancelled, request](const QString &answer) {
        if (!self || self->summaryToken_ != token) return;
        if (!cancelled->load()) {
            self->summary_ = answer;
            self->summaryLabel_ = request.client.displayName();
        }
        self->analyzing_ = false;
        self->refresh();
    }) | core::onFailed(this, [self, token, cancelled](const std::exception &error) {
        if (!self || self->summaryToken_ != token) return;
        if (!cancelled->load()) self->model_.setStatus(L10n::describe(error));
        self->analyzing_ = false;
        self->refresh();
    });
}

void WorkspaceRecordsView::stopReview() {
    if (summaryCancel_) summaryCancel_->store(true);
    analyzing_ = false;
    if (review_) refresh();
}

void WorkspaceRecordsView::resetReview() {
    if (summaryCancel_) summaryCancel_->store(true);
    summaryToken_ = QUuid::createUuid();
    analyzing_ = false;
    summary_.clear();
}

void WorkspaceRecordsView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    model_.start();
}

void WorkspaceRecordsView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Leaving the page stops the review; its summary stays.
    if (summaryCancel_ && analyzing_) stopReview();
}

void WorkspaceRecordsView::refreshHeader() {
    const QDateTime local = localDay(navigation_.timelineDay());
    const QDate today = QDate::currentDate();
    date_->blockSignals(true);
    date_->setMaximumDate(today);
    date_->setDate(local.date());
    date_->blockSignals(false);
    next_->setEnabled(local.date() < today);
    spinner_->setVisible(analyzing_);
    stop_->setVisible(analyzing_);
    review_->setVisible(!analyzing_);
    const std::optional<QString> &legacy = model_.legacySnapshotPath();
    if (legacy != noticePath_) {
        noticePath_ = legacy;
        while (QLayoutItem *item = notice_->layout()->takeAt(0)) {
            if (QWidget *w = item->widget()) w->deleteLater();
            delete item;
        }
        if (legacy) notice_->layout()->addWidget(new KnowledgeMigrationBackupNotice(*legacy, notice_));
    }
    notice_->setVisible(legacy.has_value());
}

void WorkspaceRecordsView::refresh() {
    if (!rows_) return;
    const QList<ActivityEvent> dayEvents = events();
    refreshHeader();
    review_->setEnabled(!dayEvents.isEmpty());
    while (QLayoutItem *item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!summary_.isEmpty()) {
        auto *card = new SummaryCard(list_);
        card->setObjectName(QStringLiteral("records.summary"));
        auto *v = new QVBoxLayout(card);
        v->setContentsMargins(14, 14, 14, 14);
        v->setSpacing(10);
        auto *title = new QHBoxLayout();
        auto *stars = new QLabel(card);
        stars->setPixmap(symbolPixmap(QStringLiteral("sparkles"), 13, WorkspaceTheme::current(ThemeColor::accent),
                                      devicePixelRatioF()));
        title->addWidget(stars);
        title->addWidget(makeLabel(L10n::shell(ShellUIKey::timeline_reviewScope), AppFonts::emphasis(), card, {}), 1);
        v->addLayout(title);
        QLabel *body = makeLabel(summary_, font(), card, {});
        body->setWordWrap(true);
        body->setTextInteractionFlags(Qt::TextSelectableByMouse);
        v->addWidget(body);
        v->addWidget(makeLabel(summaryLabel_, AppFonts::caption(), card, {.tone = TextTone::secondary}));
        rows_->addWidget(card);
        rows_->addSpacing(10);
    }
    if (dayEvents.isEmpty()) {
        auto *empty = new QWidget(list_);
        auto *v = new QVBoxLayout(empty);
        v->setContentsMargins(0, 80, 0, 80);
        v->setSpacing(14);
        auto *icon = new QLabel(empty);
        QColor tertiary = palette().color(QPalette::WindowText);
        tertiary.setAlphaF(0.35f);
        icon->setPixmap(symbolPixmap(QStringLiteral("clock"), 34, tertiary, devicePixelRatioF()));
        icon->setAlignment(Qt::AlignCenter);
        v->addWidget(icon);
        QLabel *title = makeLabel(L10n::shell(ShellUIKey::timeline_empty), AppFonts::emphasis(), empty, {});
        title->setAlignment(Qt::AlignCenter);
        v->addWidget(title);
        QLabel *started = makeLabel(
            L10n::shell(ShellUIKey::timeline_started,
                        {L10n::interfaceFormatted(core::fromReferenceSeconds(model_.snapshot().startedAt).toLocalTime(),
                                                  DateStyle::shortStyle, DateStyle::none)}),
            AppFonts::caption(), empty, {.tone = TextTone::secondary});
        started->setAlignment(Qt::AlignCenter);
        started->setWordWrap(true);
        started->setMaximumWidth(400);
        // Centred by stretches, not by an alignment flag: a wrapped label
        // placed with one keeps its one-line height and is cut.
        auto *centred = new QHBoxLayout;
        centred->addStretch(1);
        centred->addWidget(started, 100);
        centred->addStretch(1);
        v->addLayout(centred);
        rows_->addWidget(empty);
        return;
    }
    int collected = 0, archived = 0;
    for (const ActivityEvent &event : dayEvents) {
        if (event.kind == ActivityEvent::Kind::collected) ++collected;
        if (event.kind == ActivityEvent::Kind::archived) ++archived;
    }
    QLabel *totals = makeLabel(
        L10n::count(ShellUIKey::timeline_summary, dayEvents.size(),
                    {QString::number(dayEvents.size()), QString::number(collected), QString::number(archived)}),
        AppFonts::caption(), list_, {.tone = TextTone::secondary});
    totals->setObjectName(QStringLiteral("records.totals"));
    totals->setContentsMargins(0, 0, 0, 8);
    rows_->addWidget(totals);
    const QList<KnowledgeDraft> &drafts = model_.snapshot().drafts;
    for (const ActivityEvent &event : dayEvents) {
        auto *row = new QWidget(list_);
        row->setMinimumHeight(36);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);
        QLabel *time = makeLabel(L10n::interfaceFormatted(core::fromReferenceSeconds(event.date).toLocalTime(),
                                                          DateStyle::none, DateStyle::shortStyle),
                                 AppFonts::captionCode(), row, {.tone = TextTone::secondary});
        time->setMinimumWidth(48);
        h->addWidget(time);
        h->addWidget(new Dot(event.kind == ActivityEvent::Kind::archived ? QColor(0x34, 0xC7, 0x59)
                                                                         : WorkspaceTheme::current(ThemeColor::accent),
                             row));
        QLabel *kind = makeLabel(label(event.kind), AppFonts::caption(), row, {});
        kind->setFixedWidth(80);
        h->addWidget(kind);
        if (!event.title.isEmpty()) {
            QLabel *title = makeLabel(event.title, AppFonts::caption(), row, {.tone = TextTone::secondary});
            title->setMinimumWidth(40);
            title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            title->setToolTip(event.title);
            h->addWidget(title, 1);
        } else {
            h->addStretch(1);
        }
        if (event.draftID) {
            auto it = std::find_if(drafts.begin(), drafts.end(),
                                   [&](const KnowledgeDraft &d) { return d.id == *event.draftID; });
            if (it != drafts.end()) {
                const KnowledgeDraft draft = *it;
                auto *open = new QPushButton(draft.state == KnowledgeDraft::State::archived
                                                 ? L10n::shell(ShellUIKey::timeline_showNote)
                                                 : L10n::shell(ShellUIKey::timeline_viewSource),
                                             row);
                open->setFont(AppFonts::caption());
                connect(open, &QPushButton::clicked, this, [this, draft] { model_.openCapture(draft); });
                h->addWidget(open);
            }
        }
        rows_->addWidget(row);
        auto *line = new QFrame(list_);
        line->setFrameShape(QFrame::HLine);
        line->setFixedHeight(1);
        QPalette pal = line->palette();
        QColor hair = palette().color(QPalette::WindowText);
        hair.setAlphaF(0.1f);
        pal.setColor(QPalette::WindowText, hair);
        line->setPalette(pal);
        rows_->addWidget(line);
    }
}

AIRequestPreview *WorkspaceRecordsView::preview() const {
    return preview_.data();
}

} // namespace tessaron
