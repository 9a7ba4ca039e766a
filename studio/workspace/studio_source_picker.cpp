#include "studio/workspace/studio_source_picker.h"

#include "knowledge_pages/knowledge_workspace_model.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "studio/documents/content_draft_model.h"
#include "studio/documents/content_export.h"
#include "studio/documents/note_template.h"
#include "studio/render/studio_document_view.h"
#include "studio/workspace/content_studio_model.h"
#include "core/continuation.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace tessaron {

namespace {

using K = KnowledgeUIKey;

constexpr int kItemIDRole = Qt::UserRole + 1;
constexpr int kDetailRole = Qt::UserRole + 2;

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

// Lays `text` out in `width` on at most `lines` lines, the last one elided.
QStringList wrapped(const QString &text, const QFont &font, int width, int lines) {
    QStringList out;
    const QString flat = QString(text).replace(u'\n', u' ');
    QTextLayout layout(flat, font);
    layout.beginLayout();
    while (out.size() < lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        const QString part = flat.mid(line.textStart(), line.textLength());
        if (out.size() == lines - 1 && line.textStart() + line.textLength() < flat.size()) {
            out << QFontMetrics(font).elidedText(flat.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        out << part.trimmed();
    }
    layout.endLayout();
    return out;
}

// One candidate: a checkbox with the title over the text, at most two lines
// each. A press anywhere on the row toggles it, as a labelled checkbox does.
class SourceRowDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int kIndicator = 16;
    static constexpr int kGap = 8;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const int width = std::max(120, option.rect.width() - kIndicator - kGap - 4);
        const QStringList title = wrapped(index.data(Qt::DisplayRole).toString(), AppFonts::Points::body(), width, 2);
        const QStringList text = wrapped(index.data(kDetailRole).toString(), AppFonts::Points::caption(), width, 2);
        const int height = 7 + int(title.size()) * QFontMetrics(AppFonts::Points::body()).height() + 4 +
                           int(text.size()) * QFontMetrics(AppFonts::Points::caption()).height() + 7;
        return {option.rect.width(), height + 6};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        painter->save();
        const bool enabled = index.flags().testFlag(Qt::ItemIsEnabled);
        const QRect rect = option.rect.adjusted(0, 3, 0, -3);
        if (option.state.testFlag(QStyle::State_HasFocus) && enabled)
            painter->fillRect(rect, withAlpha(option.palette.text().color(), 0.04));
        QStyleOptionButton box;
        box.rect = QRect(rect.left() + 2, rect.top() + 7, kIndicator, kIndicator);
        box.state = (enabled ? QStyle::State_Enabled : QStyle::State_None) |
                    (index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
        QWidget *widget = const_cast<QWidget *>(option.widget);
        QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, widget);
        const int left = box.rect.right() + kGap;
        const int width = std::max(120, rect.right() - left);
        QColor ink = option.palette.text().color();
        QColor secondary = WorkspaceTheme::current(ThemeColor::secondaryText);
        if (!enabled) {
            ink = withAlpha(ink, 0.4);
            secondary = withAlpha(secondary, 0.4);
        }
        int y = rect.top() + 7;
        painter->setFont(AppFonts::Points::body());
        painter->setPen(ink);
        const QFontMetrics bodyMetrics(AppFonts::Points::body());
        for (const QString &line :
             wrapped(index.data(Qt::DisplayRole).toString(), AppFonts::Points::body(), width, 2)) {
            painter->drawText(QPoint(left, y + bodyMetrics.ascent()), line);
            y += bodyMetrics.height();
        }
        y += 4;
        painter->setFont(AppFonts::Points::caption());
        painter->setPen(secondary);
        const QFontMetrics captionMetrics(AppFonts::Points::caption());
        for (const QString &line : wrapped(index.data(kDetailRole).toString(), AppFonts::Points::caption(), width, 2)) {
            painter->drawText(QPoint(left, y + captionMetrics.ascent()), line);
            y += captionMetrics.height();
        }
        painter->restore();
    }

    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override {
        if (!index.flags().testFlag(Qt::ItemIsEnabled)) return false;
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() != Qt::LeftButton || !option.rect.contains(mouse->position().toPoint())) return false;
            const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
            return model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        }
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) return true;
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key != Qt::Key_Space && key != Qt::Key_Select) return false;
            const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
            return model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        }
        return false;
    }
};

// A template row as a selectable navigation row: the accent tint while
// chosen, a faint tint under the pointer and while pressed.
class TemplateRow : public QAbstractButton {
  public:
    TemplateRow(NoteTemplate noteTemplate, QWidget *parent) : QAbstractButton(parent), template_(noteTemplate) {
        setCheckable(true);
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(NoteTemplates::title(noteTemplate));
        setToolTip(NoteTemplates::detail(noteTemplate));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    // The column less its scroll bar, the padding, the symbol and the checkmark.
    static constexpr int kTextWidth = 220 - 16 - 18 - 32 - 24;

    QSize sizeHint() const override {
        const int lines =
            int(wrapped(NoteTemplates::detail(template_), AppFonts::Points::caption(), kTextWidth, 3).size());
        const int text = QFontMetrics(AppFonts::Points::body()).height() + 3 +
                         lines * QFontMetrics(AppFonts::Points::caption()).height();
        return {200, std::max(22, text) + 18};
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
        const QColor primary = palette().text().color();
        QColor fill = Qt::transparent;
        if (isChecked())
            fill = withAlpha(accent, isDown() ? 0.18 : 0.10);
        else if (isDown())
            fill = withAlpha(primary, 0.08);
        else if (underMouse())
            fill = withAlpha(primary, 0.04);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(shape, fill);
        const QRect inner = rect().adjusted(9, 9, -9, -9);
        QPixmap icon = symbolPixmap(NoteTemplates::symbol(template_), 16, accent, devicePixelRatioF());
        // Templates whose own symbol is not in the bundled set show a page.
        if (icon.isNull()) icon = symbolPixmap(QStringLiteral("doc.text"), 16, accent, devicePixelRatioF());
        if (!icon.isNull()) p.drawPixmap(QPoint(inner.left() + (22 - 16) / 2, inner.center().y() - 8), icon);
        const int left = inner.left() + 22 + 10;
        const int right = left + kTextWidth;
        const QFontMetrics bodyMetrics(AppFonts::Points::body());
        const QFontMetrics captionMetrics(AppFonts::Points::caption());
        p.setFont(AppFonts::Points::body());
        p.setPen(isChecked() ? accent : primary);
        p.drawText(QPoint(left, inner.top() + bodyMetrics.ascent()),
                   bodyMetrics.elidedText(NoteTemplates::title(template_), Qt::ElideRight, right - left));
        p.setFont(AppFonts::Points::caption());
        p.setPen(WorkspaceTheme::current(ThemeColor::secondaryText));
        int y = inner.top() + bodyMetrics.height() + 3;
        for (const QString &line :
             wrapped(NoteTemplates::detail(template_), AppFonts::Points::caption(), right - left, 3)) {
            p.drawText(QPoint(left, y + captionMetrics.ascent()), line);
            y += captionMetrics.height();
        }
        if (isChecked()) {
            const QPixmap check = symbolPixmap(QStringLiteral("checkmark"), 14, accent, devicePixelRatioF());
            if (!check.isNull()) p.drawPixmap(QPoint(inner.right() - 14, inner.center().y() - 7), check);
        }
    }

  private:
    NoteTemplate template_;
};

QLabel *caption(const QString &text, QWidget *parent) {
    return makeLabel(text, AppFonts::Points::caption(), parent, {.tone = TextTone::secondary, .wraps = true});
}

} // namespace

// MARK: - Template sample

StudioTemplateSample::StudioTemplateSample(NoteTemplate noteTemplate, QWidget *parent)
    : QWidget(parent), template_(noteTemplate) {
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    // The sample holds no pictures to preview.
    view_ = new StudioDocumentView({}, this);
    v->addWidget(view_);
    view_->setDocument(sampleHTML(noteTemplate));
}

QString StudioTemplateSample::sampleHTML(NoteTemplate noteTemplate) {
    QString html = ContentExport::html(NoteTemplates::sample(noteTemplate), false, {}, {}, std::nullopt, std::nullopt,
                                       DocumentPresentation::article);
    html.replace(QStringLiteral("</style>"),
                 QStringLiteral("article{padding:24px 20px}body{font-size:13px;line-height:1.85}h1,body[data-"
                                "template=xArticle] h1{font-size:23px}h2,body[data-template=xiaohongshu] "
                                "h2{font-size:16px;margin-top:22px}header{padding-bottom:18px;margin-bottom:20px}."
                                "eyebrow{font-size:9px;letter-spacing:1px}</style>"));
    return html;
}

void StudioTemplateSample::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void StudioTemplateSample::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withAlpha(palette().text().color(), 0.07), 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// MARK: - Picker

StudioSourcePicker::StudioSourcePicker(KnowledgeWorkspaceModel &workspace, std::optional<KnowledgeDraft> seed,
                                       Create create, Cancel cancel, QWidget *parent)
    : QDialog(parent), workspace_(workspace), seed_(std::move(seed)), createAction_(std::move(create)),
      cancelAction_(std::move(cancel)) {
    setObjectName(QStringLiteral("studio.sourcePicker"));
    setWindowTitle(L10n::knowledge(K::source_chooseTitle));
    setFixedSize(900, 550);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, WorkspaceTheme::current(ThemeColor::canvas));
    pal.setColor(QPalette::Highlight, WorkspaceTheme::current(ThemeColor::accent));
    setPalette(pal);

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(22, 22, 22, 22);
    v->setSpacing(16);

    auto *header = new QHBoxLayout;
    header->addWidget(makeLabel(L10n::knowledge(K::source_chooseTitle), AppFonts::points(14, QFont::DemiBold), this));
    header->addStretch(1);
    header->addWidget(
        makeLabel(L10n::knowledge(K::source_limit), AppFonts::Points::body(), this, {.tone = TextTone::secondary}));
    v->addLayout(header);

    auto *body = new QHBoxLayout;
    body->setSpacing(16);

    // Sources.
    auto *sources = new QVBoxLayout;
    sources->setSpacing(10);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("studio.source.search"));
    search_->setPlaceholderText(L10n::knowledge(K::source_search));
    search_->setClearButtonEnabled(true);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString &text) {
        query_ = text;
        rebuildRows();
    });
    sources->addWidget(search_);
    rows_ = new QStandardItemModel(this);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("studio.source.list"));
    list_->setModel(rows_);
    list_->setItemDelegate(new SourceRowDelegate(list_));
    list_->setUniformItemSizes(false);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setResizeMode(QListView::Adjust);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->viewport()->setAutoFillBackground(false);
    connect(rows_, &QStandardItemModel::itemChanged, this, [this](QStandardItem *item) {
        if (refreshing_) return;
        setTicked(item->data(kItemIDRole).toUuid(), item->checkState() == Qt::Checked);
    });
    sources->addWidget(list_, 1);
    sources->addWidget(caption(L10n::knowledge(K::source_autoHint), this));
    body->addLayout(sources, 1);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: rgba(128,128,128,0.35);"));
    body->addWidget(divider);

    // Templates.
    auto *templatesColumn = new QWidget(this);
    templatesColumn->setFixedWidth(220);
    auto *templates = new QVBoxLayout(templatesColumn);
    templates->setContentsMargins(0, 0, 0, 0);
    templates->setSpacing(6);
    templates->addWidget(makeLabel(L10n::knowledge(K::source_outputFormat), AppFonts::Points::heading(), this));
    auto *scroll = new QScrollArea(templatesColumn);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *groups = new QWidget(scroll);
    groups->setAutoFillBackground(false);
    auto *groupList = new QVBoxLayout(groups);
    groupList->setContentsMargins(0, 0, 0, 0);
    groupList->setSpacing(4);
    for (const bool social : {true, false}) {
        QLabel *heading = caption(L10n::knowledge(social ? K::source_publishing : K::source_knowledgeWork), groups);
        heading->setContentsMargins(0, 6, 0, 0);
        groupList->addWidget(heading);
        for (NoteTemplate t : NoteTemplates::allCases()) {
            if (NoteTemplates::isSocial(t) != social) continue;
            auto *row = new TemplateRow(t, groups);
            row->setObjectName(QStringLiteral("studio.template.") + NoteTemplates::rawValue(t));
            row->installEventFilter(this);
            connect(row, &QAbstractButton::clicked, this, [this, t] { chooseTemplate(t); });
            templateButtons_[t] = row;
            groupList->addWidget(row);
        }
    }
    groupList->addStretch(1);
    scroll->setWidget(groups);
    scroll->viewport()->setAutoFillBackground(false);
    templates->addWidget(scroll, 1);
    body->addWidget(templatesColumn);

    // Preview.
    previewColumn_ = new QWidget(this);
    previewColumn_->setFixedWidth(252);
    auto *preview = new QVBoxLayout(previewColumn_);
    preview->setContentsMargins(0, 0, 0, 0);
    preview->setSpacing(10);
    auto *previewHeader = new QHBoxLayout;
    previewHeader->addWidget(makeLabel(L10n::knowledge(K::source_stylePreview), AppFonts::Points::heading(), this));
    previewHeader->addStretch(1);
    previewHeader->addWidget(caption(L10n::knowledge(K::source_sample), this));
    preview->addLayout(previewHeader);
    sample_ = new StudioTemplateSample(template_, previewColumn_);
    preview->addWidget(sample_, 1);
    preview->addWidget(caption(L10n::knowledge(K::source_previewHint), this));
    body->addWidget(previewColumn_);
    v->addLayout(body, 1);

    auto *actions = new QHBoxLayout;
    cancel_ = new QPushButton(L10n::knowledge(K::shared_ai_action_cancel), this);
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (cancelAction_) cancelAction_();
    });
    actions->addWidget(cancel_);
    hint_ = caption(L10n::knowledge(K::source_createHint), this);
    actions->addWidget(hint_, 1);
    actions->addStretch(1);
    create_ = new QPushButton(L10n::knowledge(K::source_create), this);
    create_->setObjectName(QStringLiteral("studio.source.create"));
    create_->setDefault(true);
    connect(create_, &QPushButton::clicked, this, &StudioSourcePicker::createDraft);
    actions->addWidget(create_);
    v->addLayout(actions);

    hoverTimer_ = new QTimer(this);
    hoverTimer_->setSingleShot(true);
    hoverTimer_->setInterval(hoverDelayMs);
    connect(hoverTimer_, &QTimer::timeout, this, [this] {
        if (!pendingHover_) return;
        const auto [t, over] = *pendingHover_;
        pendingHover_.reset();
        hovered_ = over ? std::optional<NoteTemplate>(t) : std::nullopt;
        showSample();
    });

    connect(&workspace_, &KnowledgeWorkspaceModel::snapshotChanged, this, &StudioSourcePicker::rebuildRows);
    rebuildRows();
    refreshTemplates();
}

StudioSourcePicker::~StudioSourcePicker() = default;

QList<KnowledgeDraft> StudioSourcePicker::candidates(const QList<KnowledgeDraft> &drafts,
                                                     const std::optional<KnowledgeDraft> &seed) {
    QList<KnowledgeDraft> kept;
    for (const KnowledgeDraft &item : drafts) {
        if (item.noteReadError || item.state == KnowledgeDraft::State::skipped) continue;
        if (item.text.isEmpty() && item.isTextOnly()) continue;
        kept.append(item);
    }
    if (seed && !seed->noteReadError) {
        const bool listed =
            std::any_of(kept.cbegin(), kept.cend(), [&](const KnowledgeDraft &d) { return d.id == seed->id; });
        if (!listed) kept.prepend(*seed);
    }
    return kept;
}

QList<KnowledgeDraft> StudioSourcePicker::visibleCandidates(const QList<KnowledgeDraft> &candidates,
                                                            const QString &query) {
    if (query.isEmpty()) return candidates;
    QList<KnowledgeDraft> visible;
    for (const KnowledgeDraft &item : candidates)
        if ((item.title + item.project + item.text).contains(query, Qt::CaseInsensitive)) visible.append(item);
    return visible;
}

QList<ContentSource> StudioSourcePicker::chosenSources(const QList<KnowledgeDraft> &candidates,
                                                       const QSet<QUuid> &selected) {
    QList<ContentSource> sources;
    for (const KnowledgeDraft &item : candidates)
        if (selected.contains(item.id)) sources.append(ContentDrafts::source(item));
    return sources;
}

void StudioSourcePicker::rebuildRows() {
    refreshing_ = true;
    rows_->clear();
    const QList<KnowledgeDraft> all = candidates(workspace_.snapshot().drafts, seed_);
    for (const KnowledgeDraft &item : visibleCandidates(all, query_)) {
        auto *row = new QStandardItem(item.title);
        row->setData(item.id, kItemIDRole);
        row->setData(item.text.isEmpty() ? L10n::knowledge(K::source_images) : item.text, kDetailRole);
        row->setCheckable(true);
        row->setEditable(false);
        row->setAccessibleText(item.title);
        rows_->appendRow(row);
    }
    refreshing_ = false;
    refreshRowStates();
}

void StudioSourcePicker::refreshRowStates() {
    refreshing_ = true;
    const bool full = selected_.size() >= limit;
    for (int r = 0; r < rows_->rowCount(); ++r) {
        QStandardItem *row = rows_->item(r);
        const bool on = selected_.contains(row->data(kItemIDRole).toUuid());
        if ((row->checkState() == Qt::Checked) != on) row->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        Qt::ItemFlags flags = Qt::ItemIsUserCheckable;
        if (!full || on) flags |= Qt::ItemIsEnabled;
        if (row->flags() != flags) row->setFlags(flags);
    }
    refreshing_ = false;
    refreshCreate();
}

void StudioSourcePicker::refreshCreate() {
    // Ticks only of items that are no longer candidates would make a draft
    // from nothing: create waits for one that still is.
    const QList<KnowledgeDraft> all = candidates(workspace_.snapshot().drafts, seed_);
    const bool any =
        std::any_of(all.cbegin(), all.cend(), [&](const KnowledgeDraft &d) { return selected_.contains(d.id); });
    create_->setEnabled(any && !working_);
}

void StudioSourcePicker::setTicked(const QUuid &id, bool on) {
    if (on) {
        if (selected_.contains(id) || selected_.size() >= limit) return refreshRowStates();
        selected_.insert(id);
    } else {
        selected_.remove(id);
    }
    refreshRowStates();
}

int StudioSourcePicker::rowOf(const QUuid &id) const {
    for (int r = 0; r < rows_->rowCount(); ++r)
        if (rows_->item(r)->data(kItemIDRole).toUuid() == id) return r;
    return -1;
}

QAbstractButton *StudioSourcePicker::templateButton(NoteTemplate noteTemplate) const {
    const auto found = templateButtons_.find(noteTemplate);
    return found == templateButtons_.end() ? nullptr : found->second;
}

void StudioSourcePicker::chooseTemplate(NoteTemplate noteTemplate) {
    template_ = noteTemplate;
    refreshTemplates();
    showSample();
}

void StudioSourcePicker::refreshTemplates() {
    for (const auto &[t, button] : templateButtons_) button->setChecked(t == template_);
}

void StudioSourcePicker::hoverChanged(NoteTemplate noteTemplate, bool over) {
    // Only a row the pointer rests on reaches the sample.
    pendingHover_ = std::make_pair(noteTemplate, over);
    hoverTimer_->start();
}

void StudioSourcePicker::showSample() {
    const NoteTemplate shown = previewTemplate();
    if (sample_ && sample_->noteTemplate() == shown) return;
    auto *next = new StudioTemplateSample(shown, previewColumn_);
    auto *column = static_cast<QVBoxLayout *>(previewColumn_->layout());
    delete column->replaceWidget(sample_, next); // the layout hands back the old item
    sample_->deleteLater();
    sample_ = next;
    sample_->show();
}

void StudioSourcePicker::setWorking(bool working) {
    working_ = working;
    refreshCreate();
}

void StudioSourcePicker::showFailure(const QString &message) {
    hint_->setText(message.isEmpty() ? L10n::knowledge(K::source_createHint) : message);
}

void StudioSourcePicker::createDraft() {
    if (working_) return;
    const QList<ContentSource> sources = chosenSources(candidates(workspace_.snapshot().drafts, seed_), selected_);
    if (sources.isEmpty()) return;
    if (createAction_) createAction_(template_, sources);
}

void StudioSourcePicker::reject() {
    // Escape gives up, but the presenter closes the sheet.
    if (cancelAction_) cancelAction_();
}

void StudioSourcePicker::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) return;
    // A seed whose note cannot be read is no candidate: ticking it would
    // only count towards the limit and enable a create that passes nothing.
    if (seed_ && !seed_->noteReadError) {
        selected_ = {seed_->id};
        refreshRowStates();
    }
}

void StudioSourcePicker::hideEvent(QHideEvent *event) {
    hoverTimer_->stop();
    pendingHover_.reset();
    QDialog::hideEvent(event);
}

bool StudioSourcePicker::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        for (const auto &[t, button] : templateButtons_)
            if (button == watched) hoverChanged(t, event->type() == QEvent::Enter);
    }
    return QDialog::eventFilter(watched, event);
}

StudioSourcePicker *presentStudioSourcePicker(QWidget *parent, ContentStudioModel &studio,
                                              KnowledgeWorkspaceModel &workspace, std::optional<KnowledgeDraft> seed,
                                              std::function<void()> created) {
    auto *picker = new StudioSourcePicker(workspace, std::move(seed), {}, {}, parent ? parent->window() : nullptr);
    picker->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    QPointer<StudioSourcePicker> sheet(picker);
    ContentStudioModel *model = &studio;
    KnowledgeWorkspaceModel *knowledge = &workspace;
    auto create = [sheet, model, knowledge, created](NoteTemplate t, const QList<ContentSource> &sources) {
        if (!sheet) return;
        sheet->setWorking(true);
        sheet->showFailure(QString());
        model->insertDraftFromMaterial(t, sources, *knowledge) |
            core::then(sheet.data(), [sheet, model, created](bool ok) {
                if (!sheet) return;
                sheet->setWorking(false);
                if (!ok) return sheet->showFailure(model->status());
                // Hidden directly: closing would ask the sheet to cancel.
                sheet->hide();
                sheet->deleteLater();
                if (created) created();
            });
    };
    auto cancel = [sheet] {
        if (!sheet) return;
        sheet->hide();
        sheet->deleteLater();
    };
    picker->setActions(create, cancel);
    picker->show();
    return picker;
}

} // namespace tessaron
