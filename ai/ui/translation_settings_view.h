#pragma once

// The translation languages pane: primary and secondary target language (two
// user defaults) and, folded, the direction that results from them.

#include <QWidget>

class QComboBox;
class QLabel;
class QToolButton;

namespace tessaron {

class TranslationSettingsView : public QWidget {
    Q_OBJECT
  public:
    explicit TranslationSettingsView(QWidget *parent = nullptr);

    // The direction paragraph for the stored choices and the given system languages.
    static QString directionText(const QStringList &systemLanguages);

  private:
    void refresh();

    QComboBox *primary_ = nullptr;
    QComboBox *secondary_ = nullptr;
    QToolButton *rules_ = nullptr;
    QLabel *direction_ = nullptr;
};

} // namespace tessaron
