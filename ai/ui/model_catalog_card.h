#pragma once

// The model card of the connection pane: the selected model, the fetch
// button, a search over the built-in catalogue or the server's list, one row
// per model (non-text models listed but not selectable) and a free field.

#include "ai/ai_model_list.h"

#include <QFrame>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;

namespace tessaron {

class AIConnectionModel;

class ModelCatalogCard : public QFrame {
    Q_OBJECT

  public:
    explicit ModelCatalogCard(AIConnectionModel *model, QWidget *parent = nullptr);
    void refresh();
    // Clears the search and closes the free field (the pane does it when the provider or region changes).
    void resetViewState();

    // The options whose id, name and detail joined contain the query (case-insensitive, not trimmed).
    static QList<AIModelOption> filtered(const QList<AIModelOption> &options, const QString &query);

  private:
    AIConnectionModel *model_;
    QLabel *selected_;
    QPushButton *fetch_;
    QLineEdit *query_;
    QToolButton *source_;
    QListWidget *list_;
    QLabel *count_;
    QPushButton *customToggle_;
    QLineEdit *custom_;
    bool customOpen_ = false;
    bool refreshing_ = false;
};

} // namespace tessaron
