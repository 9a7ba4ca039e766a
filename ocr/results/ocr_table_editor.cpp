#include "ocr/results/ocr_table_editor.h"

#include "localization/catalogs.h"
#include "localization/l10n.h"
#include "ocr/results/ocr_review_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {

// Return confirms a cell as in a spreadsheet: editing ends and the text stays
// one line; Shift+Return or Alt+Return is the way to a line break.
class CellKeys : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        auto *edit = qobject_cast<QPlainTextEdit *>(watched);
        if (!edit) return false;
        if (key->modifiers() & (Qt::ShiftModifier | Qt::AltModifier))
            edit->textCursor().insertText(QStringLiteral("\n"));
        else
            edit->clearFocus();
        return true;
    }
};

} // namespace

OCRTableEditor::OCRTableEditor(OCRTableDraft draft, QImage image, std::optional<OCRTableReview> review,
                               const OcrLines &lines, std::function<void(const QString &)> apply,
                               ImportAction importResult, std::function<void()> close, QWidget *parent)
    : QWidget(parent), draft_(std::move(draft)), apply_(std::move(apply)), importResult_(std::move(importResult)),
      close_(std::move(close)), image_(std::move(image)) {
    if (review) {
        QList<qsizetype> matches;
        for (qsizetype i = 0; i < draft_.tables.size(); ++i)
            if (draft_.tables[i].rows == review->rows) matches << i;
        if (matches.size() == 1) {
            evidenceTable_ = matches.front();
            for (const auto &line : lines) {
                if (!line.alternateNumber) continue;
                const auto cell = review->layout.cell(line.rect);
                if (!cell) continue;
                conflicts_[review->position(*cell)].push_back(line);
            }
        }
    }
    // 956 points less the always-shown scroll bar and the card's border, so
    // a table that fits is never cut by the scroll bar.
    const double available = 956 - style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 6;
    for (const auto &table : draft_.tables) columns_ << OCRTablePresentation::columns(table.rows, available);

    setAutoFillBackground(true);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 20);
    root->setSpacing(14);
    auto *title = new QLabel(L10n::capture(CaptureUIKey::ocr_tableEditor), this);
    QFont tf = title->font();
    tf.setPointSizeF(14);
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    auto *hint = new QLabel(L10n::capture(CaptureUIKey::ocr_tableEditHint), this);
    QFont small = hint->font();
    small.setPointSizeF(10);
    hint->setFont(small);
    hint->setForegroundRole(QPalette::PlaceholderText);
    root->addWidget(title);
    root->addWidget(hint);

    scroll_ = new QScrollArea(this);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(2, 2, 2, 2);
    stack->setSpacing(24);
    for (qsizetype t = 0; t < draft_.tables.size(); ++t) stack->addWidget(tableCard(t), 0, Qt::AlignLeft);
    stack->addStretch(1);
    scroll_->setWidget(content);
    scroll_->setWidgetResizable(true);
    root->addWidget(scroll_, 1);

    errorLabel_ = new QLabel(this);
    errorLabel_->setObjectName(QStringLiteral("tableEditor.error"));
    errorLabel_->setFont(small);
    errorLabel_->setStyleSheet(QStringLiteral("color: red;"));
    errorLabel_->hide();
    root->addWidget(errorLabel_);

    auto *row = new QHBoxLayout;
    auto *cancel = new QPushButton(L10n::knowledge(KnowledgeUIKey::shared_ai_action_cancel), this);
    cancel->setObjectName(QStringLiteral("tableEditor.cancel"));
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (close_) close_();
    });
    auto *importButton = new QPushButton(L10n::capture(CaptureUIKey::ocr_tableImport), this);
    importButton->setObjectName(QStringLiteral("tableEditor.import"));
    connect(importButton, &QPushButton::clicked, this, &OCRTableEditor::importTables);
    auto *applyButton = new QPushButton(L10n::capture(CaptureUIKey::ocr_tableApply), this);
    applyButton->setObjectName(QStringLiteral("tableEditor.apply"));
    applyButton->setDefault(true);
    connect(applyButton, &QPushButton::clicked, this, &OCRTableEditor::applyTables);
    row->addWidget(cancel);
    row->addStretch(1);
    row->addWidget(importButton);
    row->addWidget(applyButton);
    root->addLayout(row);
    buttons_ = {cancel, importButton, applyButton};
    setBusy(false);
}

OCRTableEditor::~OCRTableEditor() {
    for (const QMetaObject::Connection &watch : popoverWatches_) disconnect(watch);
}

QWidget *OCRTableEditor::tableCard(qsizetype index) {
    const auto &table = draft_.tables[index];
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("tableEditor.card"));
    card->setStyleSheet(QStringLiteral("QFrame#tableEditor\\.card { border: 1px solid palette(mid); border-radius: "
                                       "9px; background: palette(base); }"));
    auto *rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    QColor header = palette().color(QPalette::Highlight);
    header.setAlphaF(0.1f);
    QColor even = palette().color(QPalette::Text);
    even.setAlphaF(0.025f);
    for (int r = 0; r < table.rows.size(); ++r) {
        auto *rowWidget = new QWidget(card);
        rowWidget->setMinimumHeight(44);
        rowWidget->setAutoFillBackground(r == 0 || r % 2 == 0);
        QPalette pal = rowWidget->palette();
        pal.setColor(QPalette::Window, r == 0 ? header : even);
        rowWidget->setPalette(pal);
        auto *cells = new QHBoxLayout(rowWidget);
        cells->setContentsMargins(0, 0, 0, 0);
        cells->setSpacing(0);
        for (int c = 0; c < table.rows[r].size(); ++c) {
            const auto column = c < columns_[index].size() ? columns_[index][c] : OCRTablePresentation::Column{140};
            auto *holder = new QWidget(rowWidget);
            holder->setFixedWidth(int(column.width));
            auto *edit = new QPlainTextEdit(table.rows[r][c], holder);
            edit->installEventFilter(new CellKeys(edit));
            edit->setFrameShape(QFrame::NoFrame);
            edit->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
            edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            edit->document()->setDocumentMargin(0);
            QFont f = edit->font();
            f.setPointSizeF(12);
            f.setWeight(r == 0 ? QFont::DemiBold : QFont::Normal);
            edit->setFont(f);
            QTextOption option = edit->document()->defaultTextOption();
            option.setAlignment(column.numeric ? Qt::AlignRight : Qt::AlignLeft);
            edit->document()->setDefaultTextOption(option);
            edit->setAccessibleName(
                L10n::capture(CaptureUIKey::ocr_tableCell, {QString::number(r + 1), QString::number(c + 1)}));
            const auto grow = [edit] {
                const int lines = std::max(1, edit->document()->blockCount());
                edit->setFixedHeight(lines * edit->fontMetrics().lineSpacing() + 8);
            };
            grow();
            connect(edit, &QPlainTextEdit::textChanged, this, [this, edit, index, r, c, grow] {
                draft_.tables[index].rows[r][c] = edit->toPlainText();
                grow();
            });
            auto *holderLayout = new QHBoxLayout(holder);
            holderLayout->setContentsMargins(14, 12, 14, 12);
            holderLayout->addWidget(edit, 1, Qt::AlignTop);
            const OcrTableLayout::Cell address{r, c};
            if (evidenceTable_ == index && conflicts_.contains(address)) {
                auto *badge = new QToolButton(holder);
                badge->setObjectName(QStringLiteral("tableEditor.badge"));
                badge->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
                badge->setAutoRaise(true);
                badge->setAccessibleName(L10n::capture(CaptureUIKey::ocr_numberReadings));
                badge->setGeometry(int(column.width) - 22, 3, 18, 18);
                connect(badge, &QToolButton::clicked, this, [this, address] { openReadings(address); });
            }
            cells_[{index, r, c}] = edit;
            cells->addWidget(holder, 0, Qt::AlignTop);
        }
        cells->addStretch(1);
        rows->addWidget(rowWidget);
        if (r + 1 < table.rows.size()) {
            auto *line = new QFrame(card);
            line->setFrameShape(QFrame::HLine);
            line->setFixedHeight(1);
            line->setStyleSheet(QStringLiteral("color: palette(mid);"));
            rows->addWidget(line);
        }
    }
    return card;
}

QPlainTextEdit *OCRTableEditor::cellEditor(qsizetype table, int row, int column) const {
    return cells_.value({table, row, column}, nullptr);
}

void OCRTableEditor::setCell(qsizetype table, int row, int column, const QString &value) {
    if (QPlainTextEdit *edit = cellEditor(table, row, column)) edit->setPlainText(value);
}

void OCRTableEditor::openReadings(const OcrTableLayout::Cell &cell) {
    if (!evidenceTable_ || !conflicts_.contains(cell)) return;
    delete popover_;
    selectedCell_ = cell;
    auto *popover = new QFrame(this, Qt::Popup);
    popover->setObjectName(QStringLiteral("tableEditor.readings"));
    popover->setFrameShape(QFrame::StyledPanel);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(popover);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    const qsizetype table = *evidenceTable_;
    const QString current = draft_.tables[table].rows[cell.row][cell.column];
    for (const OcrLine &line : conflicts_[cell]) {
        const QRect crop = image_.isNull() ? QRect() : ocrLineZoomRect(line.rect, image_.size());
        if (!crop.isEmpty()) {
            auto *picture = new QLabel(popover);
            picture->setPixmap(
                QPixmap::fromImage(image_.copy(crop).scaled(240, 75, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            layout->addWidget(picture);
        }
        auto *row = new QHBoxLayout;
        for (const QString &reading : {line.text, *line.alternateNumber}) {
            auto *b = new QPushButton(reading, popover);
            b->setObjectName(QStringLiteral("tableEditor.reading"));
            b->setEnabled(chooseReading(reading, line, current).has_value());
            connect(b, &QPushButton::clicked, this,
                    [this, reading, line, table, cell] { choose(reading, line, table, cell.row, cell.column); });
            row->addWidget(b);
        }
        layout->addLayout(row);
    }
    popoverWatches_.append(connect(popover, &QObject::destroyed, this, [this, popover] {
        if (popover_ == popover) {
            popover_ = nullptr;
            selectedCell_.reset();
        }
    }));
    popover_ = popover;
    if (QPlainTextEdit *edit = cellEditor(table, cell.row, cell.column))
        popover->move(edit->mapToGlobal(QPoint(edit->width(), 0)));
    popover->show();
}

void OCRTableEditor::choose(const QString &candidate, const OcrLine &line, qsizetype table, int row, int column) {
    if (table < 0 || table >= draft_.tables.size()) return;
    const auto result = chooseReading(candidate, line, draft_.tables[table].rows[row][column]);
    if (!result) return;
    setCell(table, row, column, *result);
    draft_.tables[table].rows[row][column] = *result;
    selectedCell_.reset();
    if (popover_) {
        QWidget *p = popover_;
        popover_ = nullptr;
        p->close();
    }
}

void OCRTableEditor::applyTables() {
    if (apply_) apply_(draft_.markdown());
    if (close_) close_();
}

void OCRTableEditor::setBusy(bool busy) {
    busy_ = busy;
    scroll_->setEnabled(!busy);
    for (QPushButton *b : buttons_) b->setEnabled(!busy);
    // Without a knowledge folder to import into, importing is not offered.
    if (!importResult_) buttons_[1]->setEnabled(false);
}

void OCRTableEditor::importTables() {
    if (busy_ || !importResult_) return;
    error_.clear();
    errorLabel_->hide();
    setBusy(true);
    const QString markdown = draft_.markdown();
    QPointer<OCRTableEditor> self(this);
    importResult_(markdown, [self, markdown](std::optional<QString> error) {
        if (!self) return;
        if (!error) {
            if (self->apply_) self->apply_(markdown);
            self->setBusy(false);
            if (self->close_) self->close_();
            return;
        }
        self->error_ = *error;
        self->errorLabel_->setText(*error);
        self->errorLabel_->show();
        self->setBusy(false);
    });
}

} // namespace tessaron
