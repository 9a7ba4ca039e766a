#pragma once

// The AI connection settings pane: provider, region, endpoint, model and key
// of an AIConnectionModel, with model listing, connection test, save and key
// removal. Picks up settings saved elsewhere when it is shown again.

#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tessaron {

class AIConnectionModel;
class ModelCatalogCard;

class AIConnectionView : public QWidget {
    Q_OBJECT
  public:
    explicit AIConnectionView(AIConnectionModel *model, QWidget *parent = nullptr);
    AIConnectionModel *model() const { return model_; }
    // Asks before the stored key goes; true removes it. Shows the pane's
    // confirmation unless replaced.
    std::function<bool()> confirmRemoveKey;

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    void refresh();

    AIConnectionModel *model_;
    QLabel *active_ = nullptr;
    QComboBox *provider_ = nullptr;
    QLabel *regionLabel_ = nullptr;
    QComboBox *region_ = nullptr;
    QLabel *regionNote_ = nullptr;
    QLabel *baseLabel_ = nullptr;
    QLineEdit *base_ = nullptr;
    QLabel *fixedBase_ = nullptr;
    QLabel *fixedHint_ = nullptr;
    QComboBox *tool_ = nullptr;
    QLabel *toolLabel_ = nullptr;
    ModelCatalogCard *modelCard_ = nullptr;
    QLabel *keyLabel_ = nullptr;
    QLineEdit *key_ = nullptr;
    QLabel *agentInfo_ = nullptr;
    QLabel *status_ = nullptr;
    QPushButton *test_ = nullptr;
    QPushButton *save_ = nullptr;
    QPushButton *removeKey_ = nullptr;
    QPushButton *stop_ = nullptr;
    QLabel *ollamaDetail_ = nullptr;
    QLabel *capability_ = nullptr;
    QTimer *keyLookup_ = nullptr;
    bool refreshing_ = false;
};

} // namespace tessaron
