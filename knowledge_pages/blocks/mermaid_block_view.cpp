#include "knowledge_pages/blocks/mermaid_block_view.h"

#include "appearance/theme.h"

#include "core/continuation.h"
#include "core/files.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "knowledge_pages/blocks/diagram_appearance.h"
#include "appearance/symbol_icon.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QFontDatabase>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {

QString knowledge(KnowledgeUIKey key) {
    return L10n::knowledge(key);
}

} // namespace

double MermaidBlockView::pictureHeight(double availableWidth, QSizeF size) {
    if (size.width() <= 0) return 120;
    const double scale = std::min(std::max(availableWidth - 28, 1.0) / size.width(), 1.0);
    return std::clamp(scale * size.height() + 28, 120.0, 360.0);
}

MermaidBlockView::MermaidBlockView(const QString &source, MermaidRenderer &renderer, QWidget *parent)
    : QWidget(parent), source_(source), renderer_(renderer) {
    setObjectName(QStringLiteral("knowledge.diagram.block"));
    dark_ = palette().color(QPalette::Window).lightness() < 128;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(12);
    auto *icon = new QLabel(header);
    icon->setPixmap(symbolPixmap(QStringLiteral("point.3.connected.trianglepath.dotted"), 14,
                                 palette().color(QPalette::PlaceholderText)));
    row->addWidget(icon);
    auto *title = new QLabel(mermaidDiagramTitle(source_), header);
    title->setFont(AppFonts::Points::body());
    title->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(title);
    row->addStretch();
    toggle_ = new QPushButton(header);
    toggle_->setFlat(true);
    connect(toggle_, &QPushButton::clicked, this, [this] { setShowingSource(!showingSource_); });
    row->addWidget(toggle_);
    auto *copy = new QPushButton(symbolIcon(QStringLiteral("doc.on.doc"), palette().color(QPalette::ButtonText)),
                                 knowledge(KnowledgeUIKey::diagram_copySource), header);
    copy->setFlat(true);
    connect(copy, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(source_); });
    row->addWidget(copy);
    enlarge_ = new QPushButton(
        symbolIcon(QStringLiteral("arrow.up.left.and.arrow.down.right"), palette().color(QPalette::ButtonText)),
        QString(), header);
    enlarge_->setFlat(true);
    enlarge_->setToolTip(knowledge(KnowledgeUIKey::diagram_enlarge));
    enlarge_->setAccessibleName(knowledge(KnowledgeUIKey::diagram_enlarge));
    connect(enlarge_, &QPushButton::clicked, this, &MermaidBlockView::openExpanded);
    row->addWidget(enlarge_);
    column->addWidget(header);

    body_ = new QStackedWidget(this);
    // Source (with the failure first when there is one).
    auto *sourcePage = new QWidget;
    auto *sourceColumn = new QVBoxLayout(sourcePage);
    sourceColumn->setContentsMargins(12, 12, 12, 12);
    errorLabel_ = new QLabel(sourcePage);
    errorLabel_->setFont(AppFonts::Points::caption());
    errorLabel_->setForegroundRole(QPalette::PlaceholderText);
    errorLabel_->setWordWrap(true);
    sourceColumn->addWidget(errorLabel_);
    auto *code = new QLabel(source_, sourcePage);
    code->setFont(AppFonts::points(12, QFont::Normal, true));
    code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *scroll = new QScrollArea(sourcePage);
    scroll->setWidget(code);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumHeight(60);
    sourceColumn->addWidget(scroll);
    body_->addWidget(sourcePage);
    // Placeholder.
    auto *placeholder = new QWidget;
    placeholder->setMinimumHeight(100);
    auto *waiting = new QHBoxLayout(placeholder);
    auto *rendering = new QLabel(knowledge(KnowledgeUIKey::diagram_rendering), placeholder);
    rendering->setFont(AppFonts::Points::caption());
    rendering->setForegroundRole(QPalette::PlaceholderText);
    waiting->addWidget(rendering, 0, Qt::AlignCenter);
    body_->addWidget(placeholder);
    // Picture.
    picture_ = new QLabel;
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setAutoFillBackground(true);
    picture_->setBackgroundRole(QPalette::Base);
    picture_->setCursor(Qt::PointingHandCursor);
    picture_->setToolTip(knowledge(KnowledgeUIKey::diagram_enlargeHint));
    picture_->setAccessibleName(knowledge(KnowledgeUIKey::diagram_accessibility));
    picture_->installEventFilter(this);
    body_->addWidget(picture_);
    column->addWidget(body_);
    updateBody();
    QTimer::singleShot(350, this, &MermaidBlockView::startRender);
}

MermaidBlockView::~MermaidBlockView() = default;

void MermaidBlockView::setShowingSource(bool on) {
    showingSource_ = on;
    updateBody();
}

void MermaidBlockView::setDark(bool dark) {
    if (dark == dark_) return;
    dark_ = dark;
    rendered_.reset();
    error_.clear();
    updateBody();
    QTimer::singleShot(350, this, &MermaidBlockView::startRender);
}

void MermaidBlockView::startRender() {
    const int generation = ++generation_;
    QPointer<MermaidBlockView> self(this);
    renderer_.render(source_, dark_) | core::then(this, [self, generation](QFuture<MermaidImage> f) {
        if (!self || generation != self->generation_) return; // the source or scheme changed meanwhile
        try {
            self->rendered_ = f.result();
        } catch (const std::exception &error) {
            self->error_ = L10n::describe(error);
        }
        self->updateBody();
    });
}

void MermaidBlockView::updateBody() {
    toggle_->setText(showingSource_ ? knowledge(KnowledgeUIKey::diagram_visual)
                                    : knowledge(KnowledgeUIKey::diagram_source));
    enlarge_->setEnabled(rendered_.has_value());
    errorLabel_->setVisible(!error_.isEmpty());
    errorLabel_->setText(error_);
    if (showingSource_ || !error_.isEmpty()) {
        body_->setCurrentIndex(0);
    } else if (!rendered_) {
        body_->setCurrentIndex(1);
    } else {
        const double height = pictureHeight(width(), rendered_->size);
        picture_->setFixedHeight(int(height));
        QImage image = MermaidRenderer::image(*rendered_);
        const QSizeF area(std::max(width() - 28.0, 1.0), std::max(height - 28.0, 1.0));
        const QSizeF shown = rendered_->size.scaled(area.boundedTo(rendered_->size), Qt::KeepAspectRatio);
        const double ratio = devicePixelRatioF();
        QPixmap pixmap =
            QPixmap::fromImage(image.scaled((shown * ratio).toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(ratio);
        picture_->setPixmap(pixmap);
        body_->setCurrentIndex(2);
    }
}

void MermaidBlockView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (rendered_ && !showingSource_ && error_.isEmpty()) updateBody();
}

void MermaidBlockView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.035);
    QColor stroke = palette().color(QPalette::WindowText);
    stroke.setAlphaF(0.08);
    painter.setPen(QPen(stroke, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
}

bool MermaidBlockView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == picture_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        openExpanded();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MermaidBlockView::openExpanded() {
    if (!rendered_) return;
    auto *sheet = new MermaidExpandedView(*rendered_, source_, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

MermaidExpandedView::MermaidExpandedView(const MermaidImage &rendered, const QString &source, QWidget *parent)
    : QDialog(parent), rendered_(rendered), source_(source) {
    setFixedSize(900, 620);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new QWidget(this);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(14);
    auto *title = new QLabel(mermaidDiagramTitle(source_), bar);
    QFont font;
    font.setPointSizeF(12.5);
    font.setWeight(QFont::Medium);
    title->setFont(font);
    row->addWidget(title);
    row->addStretch();
    const QColor ink = palette().color(QPalette::ButtonText);
    auto *zoomOut = new QToolButton(bar);
    zoomOut->setIcon(symbolIcon(QStringLiteral("minus.magnifyingglass"), ink));
    zoomOut->setToolTip(knowledge(KnowledgeUIKey::diagram_zoomOut));
    connect(zoomOut, &QToolButton::clicked, this, [this] { setZoom(std::max(zoom_ / 1.25, 0.25)); });
    auto *fit = new QPushButton(knowledge(KnowledgeUIKey::shared_image_shared_video_zoom_fit), bar);
    fit->setToolTip(knowledge(KnowledgeUIKey::diagram_fitHint));
    connect(fit, &QPushButton::clicked, this, [this] { setZoom(1); });
    auto *zoomIn = new QToolButton(bar);
    zoomIn->setIcon(symbolIcon(QStringLiteral("plus.magnifyingglass"), ink));
    zoomIn->setToolTip(knowledge(KnowledgeUIKey::diagram_zoomIn));
    connect(zoomIn, &QToolButton::clicked, this, [this] { setZoom(std::min(zoom_ * 1.25, 8.0)); });
    auto *copy = new QPushButton(knowledge(KnowledgeUIKey::shared_image_action_copy), bar);
    connect(copy, &QPushButton::clicked, this, &MermaidExpandedView::copyPicture);
    auto *more = new QToolButton(bar);
    more->setIcon(symbolIcon(QStringLiteral("ellipsis"), ink));
    more->setToolTip(knowledge(KnowledgeUIKey::diagram_more));
    more->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(more);
    connect(menu->addAction(knowledge(KnowledgeUIKey::diagram_copySource)), &QAction::triggered, this,
            &MermaidExpandedView::copySource);
    connect(menu->addAction(knowledge(KnowledgeUIKey::diagram_save)), &QAction::triggered, this, [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, QString(), knowledge(KnowledgeUIKey::diagram_filename) + QStringLiteral(".png"),
            QStringLiteral("PNG (*.png)"));
        if (!path.isEmpty()) saveTo(path);
    });
    more->setMenu(menu);
    auto *done = new QPushButton(knowledge(KnowledgeUIKey::action_done), bar);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    for (QWidget *w : std::initializer_list<QWidget *>{zoomOut, fit, zoomIn, copy, more, done}) row->addWidget(w);
    column->addWidget(bar);
    auto *scroll = new QScrollArea(this);
    scroll->setAlignment(Qt::AlignCenter);
    canvas_ = new QLabel;
    canvas_->setContentsMargins(24, 24, 24, 24);
    scroll->setWidget(canvas_);
    column->addWidget(scroll, 1);
    footer_ = new QLabel(knowledge(KnowledgeUIKey::diagram_fullHint), this);
    footer_->setContentsMargins(12, 12, 12, 12);
    footer_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(footer_);
    setZoom(1);
}

void MermaidExpandedView::setZoom(double zoom) {
    zoom_ = std::clamp(zoom, 0.25, 8.0);
    const QImage image = MermaidRenderer::image(rendered_);
    const QSize size = (rendered_.size * zoom_).toSize().expandedTo(QSize(1, 1));
    const double ratio = devicePixelRatioF();
    QPixmap pixmap = QPixmap::fromImage(image.scaled(size * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    canvas_->setPixmap(pixmap);
    canvas_->adjustSize();
}

void MermaidExpandedView::showStatus(const QString &text) {
    status_ = text;
    footer_->setText(text.isEmpty() ? knowledge(KnowledgeUIKey::diagram_fullHint) : text);
}

void MermaidExpandedView::copyPicture() {
    auto *data = new QMimeData;
    data->setData(QStringLiteral("image/png"), rendered_.png);
    QGuiApplication::clipboard()->setMimeData(data);
    showStatus(knowledge(KnowledgeUIKey::diagram_copied));
}

void MermaidExpandedView::copySource() {
    QGuiApplication::clipboard()->setText(source_);
    showStatus(knowledge(KnowledgeUIKey::diagram_sourceCopied));
}

void MermaidExpandedView::saveTo(const QString &path) {
    try {
        core::writeFileAtomically(path, rendered_.png);
        showStatus(knowledge(KnowledgeUIKey::diagram_saved));
    } catch (const std::exception &error) {
        showStatus(L10n::describe(error));
    }
}

} // namespace tessaron
