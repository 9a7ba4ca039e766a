#pragma once

// The sheet a new studio draft starts from: the knowledge items that can
// serve as material (up to 16 ticked, filtered by a search), the ten
// templates in two groups and a live sample page of the template chosen or
// under the pointer. It writes nothing and never closes itself: the
// presenter gets the choice through `create` and closes it.

#include "knowledge/store/content_draft.h"
#include "knowledge/store/knowledge_draft.h"

#include <QDialog>
#include <QList>
#include <QSet>
#include <QUuid>

#include <functional>
#include <map>
#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStandardItemModel;
class QTimer;
class QAbstractButton;

namespace tessaron {

class ContentStudioModel;
class KnowledgeWorkspaceModel;
class StudioDocumentView;

// The compact sample page of one template.
class StudioTemplateSample : public QWidget {
    Q_OBJECT
  public:
    explicit StudioTemplateSample(NoteTemplate noteTemplate, QWidget *parent = nullptr);
    NoteTemplate noteTemplate() const { return template_; }
    StudioDocumentView *documentView() const { return view_; }
    // The template's sample draft as its export page with the compact overrides.
    static QString sampleHTML(NoteTemplate noteTemplate);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    NoteTemplate template_;
    StudioDocumentView *view_ = nullptr;
};

class StudioSourcePicker : public QDialog {
    Q_OBJECT
  public:
    static constexpr int limit = 16;
    static constexpr int hoverDelayMs = 120;

    using Create = std::function<void(NoteTemplate, const QList<ContentSource> &)>;
    using Cancel = std::function<void()>;

    StudioSourcePicker(KnowledgeWorkspaceModel &workspace, std::optional<KnowledgeDraft> seed, Create create,
                       Cancel cancel, QWidget *parent = nullptr);
    ~StudioSourcePicker() override;

    // Items that can be material: no note read error, not skipped, and with
    // text unless they hold pictures; the seed in front when it is not among them.
    static QList<KnowledgeDraft> candidates(const QList<KnowledgeDraft> &drafts,
                                            const std::optional<KnowledgeDraft> &seed);
    // Title, project and text joined without separators contain the query
    // as typed, ignoring case.
    static QList<KnowledgeDraft> visibleCandidates(const QList<KnowledgeDraft> &candidates, const QString &query);
    // The ticked candidates in candidate order, as sources.
    static QList<ContentSource> chosenSources(const QList<KnowledgeDraft> &candidates, const QSet<QUuid> &selected);

    void setActions(Create create, Cancel cancel) {
        createAction_ = std::move(create);
        cancelAction_ = std::move(cancel);
    }

    const QSet<QUuid> &selected() const { return selected_; }
    void setTicked(const QUuid &id, bool on);
    NoteTemplate noteTemplate() const { return template_; }
    void chooseTemplate(NoteTemplate noteTemplate);
    std::optional<NoteTemplate> hovered() const { return hovered_; }
    NoteTemplate previewTemplate() const { return hovered_.value_or(template_); }
    void hoverChanged(NoteTemplate noteTemplate, bool over);
    void createDraft();

    QLineEdit *searchField() const { return search_; }
    QListView *sourceList() const { return list_; }
    QStandardItemModel *sourceRows() const { return rows_; }
    QPushButton *createButton() const { return create_; }
    QPushButton *cancelButton() const { return cancel_; }
    QAbstractButton *templateButton(NoteTemplate noteTemplate) const;
    StudioTemplateSample *sample() const { return sample_; }
    // The row of an item among the visible candidates (-1 when hidden).
    int rowOf(const QUuid &id) const;
    // While the presenter makes the draft the sheet waits; a failure is
    // shown in place of the hint, since the studio's own status line may be
    // out of sight.
    void setWorking(bool working);
    void showFailure(const QString &message);
    QLabel *hintLabel() const { return hint_; }

  public slots:
    void reject() override;

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void rebuildRows();
    void refreshRowStates();
    void refreshCreate();
    void refreshTemplates();
    void showSample();

    KnowledgeWorkspaceModel &workspace_;
    std::optional<KnowledgeDraft> seed_;
    Create createAction_;
    Cancel cancelAction_;
    QSet<QUuid> selected_;
    NoteTemplate template_ = NoteTemplate::knowledgeCard;
    QString query_;
    std::optional<NoteTemplate> hovered_;
    std::optional<std::pair<NoteTemplate, bool>> pendingHover_;
    QTimer *hoverTimer_ = nullptr;
    bool refreshing_ = false;

    QLineEdit *search_ = nullptr;
    QListView *list_ = nullptr;
    QStandardItemModel *rows_ = nullptr;
    QPushButton *create_ = nullptr;
    QPushButton *cancel_ = nullptr;
    QLabel *hint_ = nullptr;
    bool working_ = false;
    std::map<NoteTemplate, QAbstractButton *> templateButtons_;
    QWidget *previewColumn_ = nullptr;
    StudioTemplateSample *sample_ = nullptr;
};

// Presents the picker as a window-modal sheet over `parent`. Create makes the
// draft in the studio from the refreshed material and closes the sheet only
// when that succeeded, then runs `created`; cancel closes it.
StudioSourcePicker *presentStudioSourcePicker(QWidget *parent, ContentStudioModel &studio,
                                              KnowledgeWorkspaceModel &workspace, std::optional<KnowledgeDraft> seed,
                                              std::function<void()> created);

} // namespace tessaron
