#pragma once

// The side panel of the studio page: everything about the open draft that is
// not its text, in three tabs. Materials: the draft's pictures (preview,
// insertion, removal after a confirmation) and its sources; assistant: quick
// compose and the way into the full AI writing dialog; settings: the template, the reading typeface and
// whether sources go into exported Markdown. It owns no draft data: every
// change goes through the studio model or the page's services.

#include "imaging/material_image_source.h"
#include "core/content_attachment.h"
#include "knowledge/store/content_draft.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tessaron {

class ContentStudioModel;
class StudioQuickCompose;

enum class StudioInspectorTab { materials, assistant, settings };

class StudioInspector : public QWidget {
    Q_OBJECT
  public:
    static constexpr int maximumWidth = 320;

    struct Services {
        // Reads an image file into the draft (the page's file chooser first).
        std::function<void()> addImage;
        // Opens the note a source came from.
        std::function<void(const QUuid &itemID)> openSource;
        // The page's AI writing: prepares the request and shows its confirmation.
        std::function<void()> moreWriting;
        // Before a picture is placed: the editor is shown rather than a rendered page.
        std::function<void()> showEditor;
        // Opens the AI settings page.
        std::function<void()> configureAI;
    };

    // `previewImages`: the large preview the draft's pictures open.
    StudioInspector(ContentStudioModel &model, Services services, MaterialImagePreviewOpener previewImages,
                    QWidget *parent = nullptr);

    // None shows the materials segment chosen and no content.
    const std::optional<StudioInspectorTab> &tab() const { return tab_; }
    void setTab(std::optional<StudioInspectorTab> tab);

    // The preview and the removal confirmation; both start as none.
    void preview(const ContentAttachment &attachment);
    void requestRemoval(const ContentAttachment &attachment);
    const std::optional<ContentAttachment> &pendingRemoval() const { return pendingRemoval_; }
    QMessageBox *removalAlert() const;
    // The confirmation's answer (the alert calls it; tests call it directly).
    void confirmRemoval(bool remove);
    void insertIntoBody(const ContentAttachment &attachment);

    QToolButton *closeButton() const { return close_; }
    QAbstractButton *tabButton(StudioInspectorTab tab) const;
    QWidget *tabContent(StudioInspectorTab tab) const;
    QPushButton *addImageButton() const { return addImage_; }
    QPushButton *moreWritingButton() const { return moreWriting_; }
    StudioQuickCompose *quickCompose() const { return quickCompose_; }
    QComboBox *typefacePicker() const { return typeface_; }
    QCheckBox *includeSourcesBox() const { return includeSources_; }
    QLabel *imageCountLabel() const { return imageCount_; }
    QLabel *substitutionNote() const { return substitution_; }

    // "[n] " and the title of a source row.
    static QString sourceRowLabel(int number, const QString &title);

  signals:
    void closeRequested();

  private:
    void refresh();
    void rebuildMaterials();
    void refreshSettings();
    bool locked() const;

    ContentStudioModel &model_;
    Services services_;
    MaterialImagePreviewOpener previewImages_;
    std::optional<StudioInspectorTab> tab_;
    std::optional<ContentAttachment> pendingRemoval_;
    QPointer<QMessageBox> removalAlert_;

    QToolButton *close_ = nullptr;
    QButtonGroup *tabs_ = nullptr;
    QStackedWidget *pages_ = nullptr;
    QWidget *materials_ = nullptr;
    QWidget *assistant_ = nullptr;
    QWidget *settings_ = nullptr;
    QWidget *materialsBody_ = nullptr;
    QVBoxLayout *materialsColumn_ = nullptr;
    QWidget *settingsBody_ = nullptr;
    QLabel *imageCount_ = nullptr;
    QPushButton *addImage_ = nullptr;
    QPushButton *moreWriting_ = nullptr;
    StudioQuickCompose *quickCompose_ = nullptr;
    QLabel *templateIcon_ = nullptr;
    QLabel *templateLabel_ = nullptr;
    QComboBox *typeface_ = nullptr;
    QLabel *substitution_ = nullptr;
    QCheckBox *includeSources_ = nullptr;
    // What the materials tab was last built from.
    struct MaterialsShown {
        QUuid draft;
        QList<ContentAttachment> media;
        QList<ContentSource> sources;
        bool locked = false, busy = false;
        bool operator==(const MaterialsShown &) const = default;
    };
    std::optional<MaterialsShown> materialsShown_;
    // What the settings tab shows; typing changes none of it.
    struct SettingsShown {
        std::optional<QUuid> draft;
        NoteTemplate noteTemplate{};
        NoteTypeface typeface{};
        bool includeSources = false, locked = false, busy = false;
        unsigned accent = 0;
        bool operator==(const SettingsShown &) const = default;
    };
    std::optional<SettingsShown> settingsShown_;
};

} // namespace tessaron
