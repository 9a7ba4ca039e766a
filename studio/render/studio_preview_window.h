#pragma once

// The rendered draft in a window of its own, with its export: the format
// (PNG, HTML, PDF), saving, copying the image, and sharing through a file
// (shown in the file manager, opened, or copied).

#include "knowledge/store/content_draft.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace tessaron {

class StudioDocumentView;
class StudioPreviewModel;

class StudioPreviewWindow : public QDialog {
    Q_OBJECT
  public:
    StudioPreviewWindow(const ContentDraft &draft, bool includeSources, QWidget *parent = nullptr);
    ~StudioPreviewWindow() override;

    StudioPreviewModel *model() const { return model_; }
    StudioDocumentView *documentView() const { return document_; }
    QPushButton *exportButton() const { return export_; }
    QToolButton *shareButton() const { return share_; }
    QLabel *statusLabel() const { return status_; }

  private:
    void refresh();

    ContentDraft draft_;
    StudioPreviewModel *model_ = nullptr;
    StudioDocumentView *document_ = nullptr;
    QComboBox *format_ = nullptr;
    QPushButton *export_ = nullptr;
    QPushButton *copy_ = nullptr;
    QToolButton *share_ = nullptr;
    QLabel *status_ = nullptr;
    QLabel *warning_ = nullptr;
};

} // namespace tessaron
