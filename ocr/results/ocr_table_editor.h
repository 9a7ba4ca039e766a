#pragma once

#include "ocr/engines/ocr_line.h"
#include "ocr/table/ocr_table_draft.h"
#include "ocr/table/ocr_table_presentation.h"

#include <QImage>
#include <QMap>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

namespace tessaron {

// Every pipe table of a result as an editable grid. Cells of the recognised
// table whose number was read two ways carry a badge that offers both
// readings beside the image.
class OCRTableEditor : public QWidget {
    Q_OBJECT
  public:
    // Imports the text; calls back with none on success or the error's text.
    using ImportAction = std::function<void(const QString &, std::function<void(std::optional<QString>)>)>;

    OCRTableEditor(OCRTableDraft draft, QImage image, std::optional<OCRTableReview> review, const OcrLines &lines,
                   std::function<void(const QString &)> apply, ImportAction importResult, std::function<void()> close,
                   QWidget *parent = nullptr);
    // The popover is a child: QWidget deletes it after this class's members are
    // gone, so its destruction must no longer reach them.
    ~OCRTableEditor() override;

    void applyTables();
    void importTables();
    void choose(const QString &candidate, const OcrLine &line, qsizetype table, int row, int column);
    // Edits one cell as typing would.
    void setCell(qsizetype table, int row, int column, const QString &value);

    const OCRTableDraft &draft() const { return draft_; }
    std::optional<qsizetype> evidenceTable() const { return evidenceTable_; }
    const QMap<OcrTableLayout::Cell, OcrLines> &conflicts() const { return conflicts_; }
    const QList<QList<OCRTablePresentation::Column>> &columns() const { return columns_; }
    std::optional<OcrTableLayout::Cell> selectedCell() const { return selectedCell_; }
    void openReadings(const OcrTableLayout::Cell &cell);
    bool busy() const { return busy_; }
    QString error() const { return error_; }
    QPlainTextEdit *cellEditor(qsizetype table, int row, int column) const;

  private:
    void setBusy(bool busy);
    QWidget *tableCard(qsizetype index);

    OCRTableDraft draft_;
    std::function<void(const QString &)> apply_;
    ImportAction importResult_;
    std::function<void()> close_;
    QImage image_;
    std::optional<qsizetype> evidenceTable_;
    QMap<OcrTableLayout::Cell, OcrLines> conflicts_;
    std::optional<OcrTableLayout::Cell> selectedCell_;
    QList<QList<OCRTablePresentation::Column>> columns_;
    bool busy_ = false;
    QString error_;

    QScrollArea *scroll_ = nullptr;
    QLabel *errorLabel_ = nullptr;
    QList<QPushButton *> buttons_;
    QMap<std::tuple<qsizetype, int, int>, QPlainTextEdit *> cells_;
    QWidget *popover_ = nullptr;
    // Every popover's destroyed handler, cut in the destructor: a popover still
    // alive then (the shown one or one closing) is deleted with the children
    // after this object's own part is gone.
    QList<QMetaObject::Connection> popoverWatches_;
};

} // namespace tessaron
