#include "workspace/home/yesterday_review_card.h"
#include "core/json_coding.h"

#include "ai/ai_provider_kind.h"
#include "ai/ui/ai_request_preview.h"
#include "workspace/home/workspace_home_types.h"
#include "workspace/home/yesterday_review_model.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include "localization/count_text.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {
QLabel *label(const QString &text, const QFont &font, QWidget *parent, LabelOptions options = {}) {
    return makeLabel(text, font, parent, std::move(options));
}

const QColor kOrange(0xE0, 0x7B, 0x00);

class Figures : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = WorkspaceTheme::current(ThemeColor::accent);
        fill.setAlphaF(0.045f);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 9, 9);
        p.fillPath(path, fill);
    }
};
} // namespace

YesterdayReviewCard::YesterdayReviewCard(YesterdayReviewModel &model,
                                         std::function<void(const YesterdayReview::Material &)> open,
                                         std::function<void(const QDateTime &)> timeline, QWidget *parent)
    : QWidget(parent), model_(model), open_(std::move(open)), timeline_(std::move(timeline)) {
    setObjectName(QStringLiteral("home.yesterdayReview"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(10, 10, 10, 10);
    column_->setSpacing(7);
    column_->setAlignment(Qt::AlignTop);
    connect(&model_, &YesterdayReviewModel::changed, this, &YesterdayReviewCard::rebuild);
    rebuild();
}

void YesterdayReviewCard::paintEvent(QPaintEvent *) {
    if (!column_->count()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(path, WorkspaceTheme::current(ThemeColor::surface));
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.08f);
    p.setPen(QPen(border, 0.5));
    p.drawPath(path);
}

void YesterdayReviewCard::analyze() {
    const std::optional<KnowledgeReviewRequest> request = model_.prepareAnalysis();
    if (!request) return;
    QPointer<YesterdayReviewModel> model(&model_);
    const KnowledgeReviewRequest confirmed = *request;
    preview_ = new AIRequestPreview(
        confirmed,
        [model, confirmed] {
            if (model) model->runAnalysis(confirmed);
        },
        [] {}, this);
    preview_->setAttribute(Qt::WA_DeleteOnClose);
    preview_->open();
}

void YesterdayReviewCard::stop() {
    model_.stopReview();
}

void YesterdayReviewCard::rebuild() {
    while (QLayoutItem *item = column_->takeAt(0)) {
        if (QWidget *w = item->widget()) w->deleteLater();
        if (QLayout *l = item->layout()) {
            while (QLayoutItem *inner = l->takeAt(0)) {
                if (QWidget *w = inner->widget()) w->deleteLater();
                delete inner;
            }
        }
        delete item;
    }
    const std::optional<YesterdayReview> &review = model_.review();
    const bool answered = model_.answer().has_value();
    if (answered && !hadAnswer_) expanded_ = true;
    hadAnswer_ = answered;
    if (!model_.ready() || !review || !review->hasSomethingToShow()) {
        update();
        return;
    }
    const QDateTime day = core::fromReferenceSeconds(review->day);

    auto *header = new QHBoxLayout();
    auto *badge = new QLabel(this);
    badge->setPixmap(symbolPixmap(QStringLiteral("clock.arrow.circlepath"), 14,
                                  WorkspaceTheme::current(ThemeColor::accent), devicePixelRatioF()));
    header->addWidget(badge);
    header->addWidget(label(L10n::shell(ShellUIKey::recap_title), AppFonts::emphasis(), this));
    header->addStretch(1);
    header->addWidget(label(L10n::interfaceFormatted(day.toLocalTime(), DateStyle::medium, DateStyle::none),
                            AppFonts::caption(), this, {.tone = TextTone::secondary}));
    auto *automatic = new QCheckBox(L10n::shell(ShellUIKey::recap_automatic), this);
    automatic->setFont(AppFonts::caption());
    automatic->setChecked(model_.automaticEnabled());
    connect(automatic, &QCheckBox::toggled, this, [this](bool on) { model_.setAutomatic(on); });
    header->addWidget(automatic);
    column_->addLayout(header);

    if (model_.analyzing()) {
        auto *row = new QHBoxLayout();
        auto *busy = new QProgressBar(this);
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedSize(36, 6);
        row->addWidget(busy);
        row->addWidget(label(L10n::shell(ShellUIKey::recap_generating), AppFonts::body(), this));
        auto *stopButton = new QPushButton(L10n::shell(ShellUIKey::shared_ai_action_stop), this);
        stopButton->setObjectName(QStringLiteral("recap.stop"));
        connect(stopButton, &QPushButton::clicked, this, &YesterdayReviewCard::stop);
        row->addWidget(stopButton);
        row->addStretch(1);
        column_->addLayout(row);
    }

    const std::vector<YesterdayReview::Material> analysis = review->requestMaterials();
    if (answered) {
        const YesterdayReviewAnswer &answer = *model_.answer();
        auto *overview = new QPushButton(this);
        overview->setFlat(true);
        overview->setObjectName(QStringLiteral("recap.overview"));
        QLabel *overviewText = label(answer.overview, AppFonts::body(), overview);
        overviewText->setWordWrap(true);
        auto *ol = new QHBoxLayout(overview);
        ol->setContentsMargins(0, 4, 0, 4);
        ol->addWidget(overviewText);
        overview->setMinimumHeight(28);
        connect(overview, &QPushButton::clicked, this, [this] {
            expanded_ = !expanded_;
            rebuild();
        });
        column_->addWidget(overview);
        if (expanded_)
            for (const YesterdayReviewAnswer::Highlight &highlight : answer.highlights) {
                auto match = std::find_if(analysis.begin(), analysis.end(),
                                          [&](const auto &m) { return m.sourceID() == highlight.source; });
                if (match == analysis.end()) continue;
                const YesterdayReview::Material material = *match;
                auto *button = new QPushButton(
                    symbolIcon(QStringLiteral("arrow.up.right"), WorkspaceTheme::current(ThemeColor::accent), 12),
                    highlight.text, this);
                button->setFlat(true);
                button->setFont(AppFonts::body());
                button->setToolTip(material.title);
                button->setStyleSheet(QStringLiteral("text-align: left;"));
                connect(button, &QPushButton::clicked, this, [this, material] { open_(material); });
                column_->addWidget(button);
            }
    }

    if (!review->materials.empty()) {
        auto *figures = new Figures(this);
        auto *fl = new QHBoxLayout(figures);
        fl->setContentsMargins(8, 8, 8, 8);
        fl->setSpacing(0);
        const std::pair<int, ShellUIKey> counts[] = {{review->addedCount(), ShellUIKey::recap_added},
                                                     {review->organizedCount(), ShellUIKey::recap_organized},
                                                     {review->pendingCount(), ShellUIKey::recap_pending}};
        for (const auto &[count, key] : counts) {
            auto *cell = new QVBoxLayout();
            cell->setSpacing(3);
            QFont figure = AppFonts::sectionTitle();
            cell->addWidget(label(QString::number(count), figure, figures));
            cell->addWidget(label(L10n::shell(key), AppFonts::caption(), figures, {.tone = TextTone::secondary}));
            fl->addLayout(cell, 1);
        }
        column_->addWidget(figures);
        if (!answered)
            for (const YesterdayReview::Material &material : review->previewMaterials()) {
                const QString action =
                    material.pending ? L10n::shell(ShellUIKey::recap_continue) : L10n::shell(ShellUIKey::recap_open);
                auto *row = new QPushButton(this);
                row->setFlat(true);
                row->setObjectName(QStringLiteral("recap.source.") + material.sourceID());
                row->setToolTip(material.title);
                auto *rl = new QHBoxLayout(row);
                rl->setContentsMargins(4, 3, 4, 3);
                rl->setSpacing(8);
                auto *icon = new QLabel(row);
                const QString symbol = material.pending ? QStringLiteral("tray")
                                       : material.destination == YesterdayReview::Material::Destination::library
                                           ? QStringLiteral("photo")
                                           : QStringLiteral("doc.text");
                icon->setPixmap(
                    symbolPixmap(symbol, 14, WorkspaceTheme::current(ThemeColor::accent), devicePixelRatioF()));
                icon->setFixedWidth(16);
                rl->addWidget(icon);
                QLabel *title = label(material.title, AppFonts::body(), row);
                title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                rl->addWidget(title, 1);
                rl->addWidget(label(action, AppFonts::caption(), row, {.tone = TextTone::secondary}));
                row->setMinimumHeight(26);
                connect(row, &QPushButton::clicked, this, [this, material] { open_(material); });
                column_->addWidget(row);
            }
    } else {
        column_->addWidget(
            label(L10n::count(ShellUIKey::recap_operations, review->activityCount), AppFonts::body(), this));
        QLabel *none =
            label(L10n::shell(ShellUIKey::recap_noMaterials), AppFonts::caption(), this, {.tone = TextTone::secondary});
        none->setWordWrap(true);
        column_->addWidget(none);
    }

    if (!model_.error().isEmpty()) {
        QLabel *error = label(model_.error(), AppFonts::caption(), this, {.ink = [] { return kOrange; }});
        error->setWordWrap(true);
        error->setToolTip(model_.error());
        column_->addWidget(error);
    }
    const QString status = model_.automaticStatus();
    if (!status.isEmpty()) {
        QLabel *line = label(status, AppFonts::caption(), this, {.tone = TextTone::secondary});
        line->setObjectName(QStringLiteral("recap.status"));
        line->setWordWrap(true);
        column_->addWidget(line);
    }
    if (!model_.cacheWarning().isEmpty()) {
        QLabel *warning = label(model_.cacheWarning(), AppFonts::caption(), this, {.ink = [] { return kOrange; }});
        warning->setObjectName(QStringLiteral("recap.cacheWarning"));
        warning->setWordWrap(true);
        column_->addWidget(warning);
    }

    auto *footer = new QHBoxLayout();
    auto *timelineButton = new QPushButton(L10n::shell(ShellUIKey::recap_timeline), this);
    timelineButton->setFlat(true);
    timelineButton->setFont(AppFonts::caption());
    connect(timelineButton, &QPushButton::clicked, this, [this, day] { timeline_(day); });
    footer->addWidget(timelineButton);
    footer->addStretch(1);
    // Without an AI service there is nothing to send a recap request to: the
    // card says so and leads to the AI settings instead of offering a request
    // that could only be refused.
    const bool noService = !answered && model_.provider && model_.provider() == AIProviderKind::off;
    if (!analysis.empty() && noService) {
        // The automatic recap may have said it already, in the error line.
        if (model_.error() != L10n::shell(ShellUIKey::recap_configure)) {
            QLabel *hint = label(L10n::shell(ShellUIKey::recap_configure), AppFonts::caption(), this,
                                 {.tone = TextTone::secondary});
            hint->setObjectName(QStringLiteral("recap.configureHint"));
            hint->setWordWrap(true);
            column_->addWidget(hint);
        }
        if (openAISettings_) {
            auto *configure = new QPushButton(L10n::shell(ShellUIKey::home_configure), this);
            configure->setObjectName(QStringLiteral("recap.configure"));
            configure->setFont(AppFonts::caption());
            connect(configure, &QPushButton::clicked, this, [this] { openAISettings_(); });
            footer->addWidget(configure);
        }
    } else if (!analysis.empty()) {
        // "Try Again" follows an attempt; before the first one the button says what it does.
        const bool attempted = !model_.error().isEmpty() || (model_.record() && model_.record()->attempts > 0);
        auto *summarize = new QPushButton(answered    ? L10n::shell(ShellUIKey::recap_regenerate)
                                          : attempted ? L10n::shell(ShellUIKey::recap_retry)
                                                      : L10n::shell(ShellUIKey::recap_summarize),
                                          this);
        summarize->setObjectName(QStringLiteral("recap.summarize"));
        summarize->setIcon(symbolIcon(QStringLiteral("sparkles"), WorkspaceTheme::current(ThemeColor::accent), 12));
        summarize->setFont(AppFonts::caption());
        summarize->setEnabled(!model_.refreshing() && !model_.analyzing());
        connect(summarize, &QPushButton::clicked, this, &YesterdayReviewCard::analyze);
        footer->addWidget(summarize);
    }
    column_->addLayout(footer);
    if (!analysis.empty() && !noService) {
        // The texts speak of the reviewed day's materials.
        const QString dayText = L10n::interfaceFormatted(day.toLocalTime(), DateStyle::medium, DateStyle::none);
        QLabel *scope = label(model_.automaticEnabled() ? L10n::shell(ShellUIKey::recap_autoScope, {dayText})
                                                        : L10n::shell(ShellUIKey::recap_aiScope, {dayText}),
                              AppFonts::caption(), this, {.tone = TextTone::secondary});
        scope->setWordWrap(true);
        column_->addWidget(scope);
    }
    update();
}

void YesterdayReviewCard::setOpenAISettings(std::function<void()> open) {
    openAISettings_ = std::move(open);
    rebuild();
}

AIRequestPreview *YesterdayReviewCard::preview() const {
    return preview_.data();
}

} // namespace tessaron
