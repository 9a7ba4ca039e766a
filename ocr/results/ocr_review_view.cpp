#include "ocr/results/ocr_review_view.h"

#include "localization/catalogs.h"
#include "localization/l10n.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace tessaron {

QRect ocrLineZoomRect(const QRectF &line, const QSize &image, const OcrLines &others) {
    double top = line.top() - 12, bottom = line.bottom() + 12;
    for (const OcrLine &other : others) {
        const QRectF &r = other.rect;
        // Only lines that share some of the strip's columns and lie wholly on
        // one side of the line's middle are neighbours (cells of its own row are not).
        if (r == line || r.right() <= line.left() - 16 || r.left() >= line.right() + 16) continue;
        const double middle = line.center().y();
        if (r.center().y() < line.top() && r.bottom() < middle) top = std::max(top, std::min(line.top(), r.bottom()));
        if (r.center().y() > line.bottom() && r.top() > middle)
            bottom = std::min(bottom, std::max(line.bottom(), r.top()));
    }
    const QRectF grown = QRectF(QPointF(line.left() - 16, top), QPointF(line.right() + 16, bottom))
                             .intersected(QRectF(QPointF(0, 0), QSizeF(image)));
    if (grown.isEmpty()) return {};
    const int x0 = int(std::floor(grown.left())), y0 = int(std::floor(grown.top()));
    const int x1 = int(std::ceil(grown.right())), y1 = int(std::ceil(grown.bottom()));
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

// The whole image scaled to fit, the selected line outlined in orange.
class OCRReviewView::ImagePane : public QWidget {
  public:
    explicit ImagePane(const QImage &image, QWidget *parent) : QWidget(parent), image_(image) {
        setMinimumSize(300, 200);
    }
    void setLine(std::optional<QRectF> rect) {
        line_ = rect;
        update();
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        if (image_.isNull()) return;
        QPainter p(this);
        const double scale = std::min(double(width()) / image_.width(), double(height()) / image_.height());
        const QSizeF size(image_.width() * scale, image_.height() * scale);
        const QPointF origin((width() - size.width()) / 2, (height() - size.height()) / 2);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(origin, size), image_);
        if (!line_) return;
        p.setPen(QPen(QColor(255, 149, 0), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(origin.x() + line_->left() * scale, origin.y() + line_->top() * scale,
                          std::max(line_->width() * scale, 2.0), std::max(line_->height() * scale, 2.0)));
    }

  private:
    QImage image_;
    std::optional<QRectF> line_;
};

OCRReviewView::OCRReviewView(QImage image, OcrLines lines, Apply apply, std::function<void()> close,
                             QMap<int, QString> edits, QWidget *parent)
    : QWidget(parent), image_(std::move(image)), lines_(std::move(lines)), apply_(std::move(apply)),
      close_(std::move(close)), edits_(std::move(edits)) {
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(16, 16, 16, 16);
    root->setSpacing(12);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(L10n::settings(SettingsUIKey::experience_ocrReview), this);
    QFont tf = title->font();
    tf.setPointSizeF(14);
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    auto *closeButton = new QPushButton(L10n::settings(SettingsUIKey::experience_close), this);
    closeButton->setObjectName(QStringLiteral("review.close"));
    connect(closeButton, &QPushButton::clicked, this, [this] {
        if (close_) close_();
    });
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(closeButton);
    root->addLayout(header);
    auto *detail = new QLabel(L10n::settings(SettingsUIKey::experience_ocrReviewDetail), this);
    QFont small = detail->font();
    small.setPointSizeF(10);
    detail->setFont(small);
    detail->setForegroundRole(QPalette::PlaceholderText);
    root->addWidget(detail);

    auto *split = new QSplitter(Qt::Horizontal, this);
    auto *left = new QWidget(split);
    left->setMinimumWidth(300);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(12);
    imagePane_ = new ImagePane(image_, left);
    zoom_ = new QLabel;
    zoom_->setContentsMargins(4, 4, 4, 4);
    zoomScroll_ = new QScrollArea(left);
    zoomScroll_->setWidget(zoom_);
    zoomScroll_->setFixedHeight(110);
    // Scroll bars only where the strip is larger than the pane, as scroll
    // indicators show.
    zoomScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    zoomScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    zoomScroll_->setAlignment(Qt::AlignCenter);
    zoomScroll_->setStyleSheet(QStringLiteral("QScrollArea { background: white; } QLabel { background: white; }"));
    leftLayout->addWidget(imagePane_, 1);
    leftLayout->addWidget(zoomScroll_);

    auto *right = new QWidget(split);
    right->setMinimumWidth(300);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(10);
    list_ = new QListWidget(right);
    list_->setObjectName(QStringLiteral("review.lines"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setWordWrap(false);
    list_->setTextElideMode(Qt::ElideRight);
    QFont listFont = list_->font();
    listFont.setPointSizeF(12);
    list_->setFont(listFont);
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row != selected_) select(row);
    });
    readings_ = new QWidget(right);
    readingButtons_ = new QHBoxLayout(readings_);
    readingButtons_->setContentsMargins(0, 0, 0, 0);
    editor_ = new QPlainTextEdit(right);
    editor_->setObjectName(QStringLiteral("review.editor"));
    editor_->setFixedHeight(80);
    QFont ef = editor_->font();
    ef.setPointSizeF(12);
    editor_->setFont(ef);
    editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid rgba(128,128,128,0.2); }"));
    auto *buttons = new QHBoxLayout;
    auto *applyButton = new QPushButton(L10n::settings(SettingsUIKey::experience_applyCorrection), right);
    applyButton->setObjectName(QStringLiteral("review.apply"));
    auto *copyButton = new QPushButton(L10n::settings(SettingsUIKey::experience_copyCorrection), right);
    copyButton->setObjectName(QStringLiteral("review.copy"));
    connect(applyButton, &QPushButton::clicked, this, &OCRReviewView::applyCorrection);
    connect(copyButton, &QPushButton::clicked, this, &OCRReviewView::copyCorrection);
    buttons->addWidget(applyButton);
    buttons->addWidget(copyButton);
    buttons->addStretch(1);
    messageLabel_ = new QLabel(right);
    messageLabel_->setObjectName(QStringLiteral("review.message"));
    messageLabel_->setFont(small);
    messageLabel_->setForegroundRole(QPalette::PlaceholderText);
    rightLayout->addWidget(list_, 1);
    rightLayout->addWidget(readings_);
    rightLayout->addWidget(editor_);
    rightLayout->addLayout(buttons);
    rightLayout->addWidget(messageLabel_);
    root->addWidget(split, 1);
    refresh();
}

std::optional<QString> OCRReviewView::editedText(int index) const {
    if (auto it = changes_.find(index); it != changes_.end()) return *it;
    if (auto it = edits_.find(index); it != edits_.end()) return *it;
    return std::nullopt;
}

QString OCRReviewView::shownText(int index) const {
    if (index < 0 || size_t(index) >= lines_.size()) return {};
    return editedText(index).value_or(lines_[size_t(index)].text);
}

bool OCRReviewView::isMarked(int index) const {
    return index >= 0 && size_t(index) < lines_.size() && !editedText(index) && lines_[size_t(index)].confidence < 0.65;
}

QString OCRReviewView::value() const {
    return editor_->toPlainText();
}

void OCRReviewView::setValue(const QString &value) {
    editor_->setPlainText(value);
}

void OCRReviewView::selectInitialLine() {
    std::optional<int> chosen;
    for (size_t i = 0; i < lines_.size() && !chosen; ++i)
        if (!editedText(int(i)) && lines_[i].alternateNumber) chosen = int(i);
    for (size_t i = 0; i < lines_.size() && !chosen; ++i)
        if (!editedText(int(i)) && lines_[i].confidence < 0.65) chosen = int(i);
    selected_ = chosen.value_or(0);
    setValue(lines_.empty() ? QString() : shownText(selected_));
    refresh();
}

void OCRReviewView::select(std::optional<int> index) {
    if (!index || *index < 0 || size_t(*index) >= lines_.size()) return;
    selected_ = *index;
    setValue(shownText(selected_));
    message_.clear();
    refresh();
}

void OCRReviewView::applyCorrection() {
    if (selected_ < 0 || size_t(selected_) >= lines_.size()) return;
    const QString text = value();
    if (apply_ && apply_(selected_, shownText(selected_), text)) {
        changes_[selected_] = text;
        message_ = L10n::settings(SettingsUIKey::experience_done);
    } else {
        message_ = L10n::settings(SettingsUIKey::experience_ocrAmbiguous);
    }
    refresh();
}

void OCRReviewView::copyCorrection() {
    QApplication::clipboard()->setText(value());
    message_ = L10n::capture(CaptureUIKey::ocr_copied);
    refresh();
}

QRect OCRReviewView::zoomRect() const {
    if (selected_ < 0 || size_t(selected_) >= lines_.size() || image_.isNull()) return {};
    return ocrLineZoomRect(lines_[size_t(selected_)].rect, image_.size(), lines_);
}

void OCRReviewView::refresh() {
    const QSignalBlocker block(list_);
    const QIcon mark = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    if (list_->count() != int(lines_.size())) {
        list_->clear();
        for (size_t i = 0; i < lines_.size(); ++i) list_->addItem(QString());
    }
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem *item = list_->item(i);
        QString text = shownText(i);
        text.replace(u'\n', u' ');
        item->setText(text);
        item->setIcon(isMarked(i) ? mark : QIcon());
    }
    const bool hasLine = selected_ >= 0 && size_t(selected_) < lines_.size();
    if (hasLine) list_->setCurrentRow(selected_);
    imagePane_->setLine(hasLine ? std::optional<QRectF>(lines_[size_t(selected_)].rect) : std::nullopt);
    const QRect zoom = zoomRect();
    zoomScroll_->setVisible(!zoom.isEmpty());
    if (!zoom.isEmpty()) {
        zoom_->setPixmap(QPixmap::fromImage(image_.copy(zoom)));
        zoom_->adjustSize();
    }
    while (QLayoutItem *item = readingButtons_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    readings_->setVisible(hasLine && lines_[size_t(selected_)].alternateNumber.has_value());
    if (readings_->isVisibleTo(this) || (hasLine && lines_[size_t(selected_)].alternateNumber)) {
        auto *label = new QLabel(L10n::capture(CaptureUIKey::ocr_numberReadings), readings_);
        label->setForegroundRole(QPalette::PlaceholderText);
        readingButtons_->addWidget(label);
        const OcrLine &line = lines_[size_t(selected_)];
        for (const QString &reading : {line.text, *line.alternateNumber}) {
            auto *b = new QPushButton(reading, readings_);
            b->setObjectName(QStringLiteral("review.reading"));
            b->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
            connect(b, &QPushButton::clicked, this, [this, reading] { setValue(reading); });
            readingButtons_->addWidget(b);
        }
        readingButtons_->addStretch(1);
    }
    messageLabel_->setText(message_);
    messageLabel_->setVisible(!message_.isEmpty());
}

} // namespace tessaron
