#include "image/board/step_guide_ai_view.h"

#include "core/text.h"
#include "image/board/step_guide_session.h"
#include "image/image_editor/image_editor_model.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "appearance/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tessaron {

namespace {
QString text(ImageUIKey key) {
    return L10n::image(key);
}
} // namespace

StepGuideAIView::StepGuideAIView(std::shared_ptr<StepGuideSession> session, ImageEditorModel *editor, QWidget *parent)
    : QDialog(parent), session_(std::move(session)), editor_(editor) {
    setObjectName(QStringLiteral("image.guide.sheet"));
    setWindowTitle(text(ImageUIKey::guide_ai));
    resize(680, 620);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    column->addWidget(makeLabel(text(ImageUIKey::guide_ai), AppFonts::points(14, QFont::DemiBold), this));
    column->addWidget(makeLabel(session_->client().displayName(), AppFonts::points(10), this,
                                {TextTone::secondary, false, true, true}));
    column->addWidget(
        makeLabel(text(ImageUIKey::guide_aiHint), AppFonts::points(10), this, {TextTone::secondary, true, true}));
    requirements_ = new QPlainTextEdit(this);
    requirements_->setObjectName(QStringLiteral("image.guide.request"));
    requirements_->setPlaceholderText(text(ImageUIKey::guide_request));
    requirements_->setFixedHeight(QFontMetrics(requirements_->font()).lineSpacing() * 4 + 12);
    connect(requirements_, &QPlainTextEdit::textChanged, this,
            [this] { session_->setInstructions(requirements_->toPlainText()); });
    column->addWidget(requirements_);
    auto *controls = new QHBoxLayout;
    generate_ = new QPushButton(text(ImageUIKey::guide_generate), this);
    generate_->setObjectName(QStringLiteral("image.guide.generate"));
    cancel_ = new QPushButton(text(ImageUIKey::guide_cancel), this);
    message_ = makeLabel(QString(), AppFonts::points(10), this, {TextTone::secondary, true, true});
    controls->addWidget(generate_);
    controls->addWidget(cancel_);
    controls->addWidget(message_, 1);
    column->addLayout(controls);
    connect(generate_, &QPushButton::clicked, this, [this] { session_->generate(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { session_->cancel(); });
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    cardBox_ = new QWidget(scroll);
    cards_ = new QVBoxLayout(cardBox_);
    cards_->setSpacing(16);
    cards_->addStretch(1);
    scroll->setWidget(cardBox_);
    column->addWidget(scroll, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto *close = new QPushButton(text(ImageUIKey::guide_close), this);
    applyAll_ = new QPushButton(text(ImageUIKey::guide_apply), this);
    applyAll_->setObjectName(QStringLiteral("image.guide.apply"));
    applyAll_->setDefault(true);
    bottom->addWidget(close);
    bottom->addWidget(applyAll_);
    column->addLayout(bottom);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(applyAll_, &QPushButton::clicked, this, [this] {
        std::vector<StepGuideSuggestion> open;
        for (const StepGuideSuggestion &s : session_->suggestions())
            if (!session_->applied().count(s.id)) open.push_back(s);
        session_->apply(*editor_, open);
    });
    // However the sheet closes, the run ends with it.
    connect(this, &QDialog::finished, this, [this] { session_->cancel(); });
    connect(session_.get(), &StepGuideSession::changed, this, &StepGuideAIView::refresh);
    refresh();
}

StepGuideAIView::~StepGuideAIView() {
    session_->cancel();
}

void StepGuideAIView::refresh() {
    const bool busy = session_->busy();
    requirements_->setReadOnly(busy);
    generate_->setVisible(!busy);
    generate_->setEnabled(core::graphemes(session_->instructions()).size() <= StepGuideSession::requirementLimit);
    cancel_->setVisible(busy);
    message_->setText(session_->message());
    const auto &suggestions = session_->suggestions();
    applyAll_->setEnabled(!busy && !suggestions.empty() && session_->applied().size() < suggestions.size());
    while (cards_->count() > 1) {
        QLayoutItem *item = cards_->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (size_t i = 0; i < suggestions.size(); ++i) {
        const StepGuideSuggestion s = suggestions[i];
        auto *card = new QWidget(cardBox_);
        card->setObjectName(QStringLiteral("image.guide.card"));
        auto *lines = new QVBoxLayout(card);
        lines->setContentsMargins(14, 14, 14, 14);
        lines->setSpacing(8);
        // Suggestions are shown as plain text: a reply never becomes markup.
        lines->addWidget(makeLabel(QString::number(i + 1) + QStringLiteral(". ") + s.title,
                                   AppFonts::points(12.5, QFont::Medium), card, {TextTone::primary, true, true}));
        lines->addWidget(makeLabel(s.caption, AppFonts::points(12), card, {TextTone::primary, true, true, true}));
        auto *apply = new QPushButton(text(ImageUIKey::guide_applyOne), card);
        apply->setEnabled(!busy && !session_->applied().count(s.id));
        connect(apply, &QPushButton::clicked, this, [this, s] { session_->apply(*editor_, {s}); });
        lines->addWidget(apply, 0, Qt::AlignLeft);
        cards_->insertWidget(cards_->count() - 1, card);
    }
}

} // namespace tessaron
