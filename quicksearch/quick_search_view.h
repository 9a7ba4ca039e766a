#pragma once

// The whole content of the quick search panel: the search field, the scope
// switch, the error line, the hits with their actions, the count footer and
// the message line, over one QuickSearchModel.

#include "quicksearch/quick_search_model.h"

#include <QWidget>

#include <memory>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace tessaron {

namespace core {
class ObserverToken;
}

class QuickSearchView : public QWidget {
    Q_OBJECT
  public:
    explicit QuickSearchView(std::unique_ptr<QuickSearchModel> model, QWidget *parent = nullptr);
    ~QuickSearchView() override;

    QuickSearchModel &model() { return *model_; }
    QLineEdit *searchField() const { return field_; }
    QListWidget *list() const { return list_; }
    // The selected hit's id, or empty.
    QString selection() const { return selection_; }
    // Focuses the field and loads the sources of the scope.
    void start();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void refresh();
    void refreshFolderLine();
    void rebuildRows();
    // Row widgets are made for the rows on screen only, as they scroll in.
    void makeVisibleRows();
    QWidget *makeRow(const QuickSearchHit &hit);
    void openSelectedOrFirst();
    void close();

    std::unique_ptr<QuickSearchModel> model_;
    QLineEdit *field_ = nullptr;
    QProgressBar *busy_ = nullptr;
    QButtonGroup *scopes_ = nullptr;
    QWidget *errorLine_ = nullptr;
    QLabel *errorText_ = nullptr;
    QStackedWidget *results_ = nullptr;
    QLabel *empty_ = nullptr;
    QListWidget *list_ = nullptr;
    QWidget *footer_ = nullptr;
    QLabel *count_ = nullptr;
    QPushButton *more_ = nullptr;
    QLabel *message_ = nullptr;
    QWidget *folderLine_ = nullptr;
    QPushButton *folderStart_ = nullptr;
    QPushButton *folderStop_ = nullptr;
    QProgressBar *folderProgress_ = nullptr;
    QLabel *folderStatus_ = nullptr;
    QString selection_;
    QStringList shownIDs_;
    int rowHeight_ = 0;
    std::unique_ptr<core::ObserverToken> libraryObserver_;
};

} // namespace tessaron
