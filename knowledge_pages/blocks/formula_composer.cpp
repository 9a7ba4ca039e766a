#include "knowledge_pages/blocks/formula_composer.h"

#include "core/continuation.h"
#include "knowledge/markdown/math_content.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "knowledge_pages/blocks/math_image_renderer.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tessaron {

namespace {

using K = KnowledgeUIKey;
QString kt(K key) {
    return L10n::knowledge(key);
}

bool isDark(const QWidget *w) {
    return w->palette().color(QPalette::Window).lightness() < 128;
}

MathContent::Expression expression(const QString &tex, bool display) {
    MathContent::Expression e;
    e.source = tex;
    e.display = display;
    return e;
}

} // namespace

FormulaComposer::FormulaComposer(const QString &seed, MathImageRenderer &renderer, QWidget *parent)
    : QDialog(parent), renderer_(renderer) {
    setObjectName(QStringLiteral("formula.composer"));
    setWindowTitle(kt(K::math_title));
    resize(640, 420);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto *title = new QLabel(kt(K::math_title), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(14);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);

    editor_ = new QPlainTextEdit(this);
    editor_->setObjectName(QStringLiteral("formula.source"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(12);
    editor_->setFont(mono);
    editor_->setPlaceholderText(QStringLiteral("e^{i\\pi} + 1 = 0"));
    editor_->setMaximumHeight(120);
    column->addWidget(editor_);

    auto *scroll = new QScrollArea(this);
    scroll->setAlignment(Qt::AlignCenter);
    scroll->setWidgetResizable(true);
    picture_ = new QLabel;
    picture_->setAlignment(Qt::AlignCenter);
    scroll->setWidget(picture_);
    column->addWidget(scroll, 1);

    auto *footer = new QHBoxLayout;
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    status_->setForegroundRole(QPalette::PlaceholderText);
    footer->addWidget(status_, 1);
    auto *close = new QPushButton(kt(K::shared_ai_action_cancel), this);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    insertButton_ = new QPushButton(kt(K::math_insert), this);
    insertButton_->setObjectName(QStringLiteral("formula.insert"));
    insertButton_->setDefault(true);
    connect(insertButton_, &QPushButton::clicked, this, [this] {
        if (!canInsert()) return;
        if (insert) insert(insertionMarkdown());
        accept();
    });
    footer->addWidget(close);
    footer->addWidget(insertButton_);
    column->addLayout(footer);

    debounce_ = new QTimer(this);
    debounce_->setSingleShot(true);
    debounce_->setInterval(300);
    connect(debounce_, &QTimer::timeout, this, &FormulaComposer::renderNow);
    connect(editor_, &QPlainTextEdit::textChanged, this, &FormulaComposer::scheduleRender);

    // A selection that is exactly one formula is edited in place.
    const QString trimmed = seed.trimmed();
    const auto found = MathContent::expressions(trimmed);
    if (found.size() == 1 && found.first().location == 0 && found.first().length == trimmed.size()) {
        display_ = found.first().display;
        setTex(found.first().source.trimmed());
    } else {
        updateState();
    }
}

QString FormulaComposer::tex() const {
    return editor_->toPlainText().trimmed();
}

void FormulaComposer::setTex(const QString &tex) {
    editor_->setPlainText(tex);
}

MathContent::Expression FormulaComposer::written() const {
    // The inline form is line-joined as it will be written.
    QString source = tex();
    if (!display_) source.replace(u'\n', u' ');
    return expression(source, display_);
}

bool FormulaComposer::canInsert() const {
    return !rendering_ && picture_ok_ && renderedKey_ == written().key();
}

QString FormulaComposer::insertionMarkdown(const QString &tex, bool display) {
    const QString source = tex.trimmed();
    if (display) return QStringLiteral("\n\n$$\n") + source + QStringLiteral("\n$$\n\n");
    // An inline formula on one line; "\(" keeps a source with dollar signs or edge blanks intact.
    QString line = source;
    line.replace(u'\n', u' ');
    return QStringLiteral("\\(") + line + QStringLiteral("\\)");
}

QString FormulaComposer::insertionMarkdown() const {
    return insertionMarkdown(tex(), display());
}

void FormulaComposer::scheduleRender() {
    rendering_ = true;
    ++generation_;
    debounce_->start();
    updateState();
}

void FormulaComposer::renderNow() {
    const int generation = ++generation_;
    error_.clear();
    if (tex().isEmpty()) {
        rendering_ = false;
        picture_ok_ = false;
        return updateState();
    }
    const auto e = written();
    const bool dark = isDark(this);
    QPointer<FormulaComposer> self(this);
    auto apply = [self, e, dark, generation] {
        if (!self || generation != self->generation_) return;
        auto &images = self->renderer_;
        self->rendering_ = false;
        self->renderedKey_ = e.key();
        if (auto picture = images.image(e.key(), dark)) {
            self->picture_ok_ = true;
            self->picture_->setPixmap(QPixmap::fromImage(*picture));
        } else {
            self->picture_ok_ = false;
            self->picture_->clear();
            self->error_ = kt(K::math_failed);
        }
        self->updateState();
    };
    renderer_.render({e}, dark) | core::then(this, apply);
    updateState();
}

void FormulaComposer::updateState() {
    insertButton_->setEnabled(canInsert());
    status_->setText(!error_.isEmpty() ? error_ : rendering_ ? kt(K::diagram_rendering) : QString());
}

} // namespace tessaron
