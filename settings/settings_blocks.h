#pragma once

// The blocks every settings page is built from, so all pages share one look:
// a titled rounded box of rows, one labelled row with its control, the line
// between rows, and the toggle and detail rows of the pages.

#include "platform/settings_schema.h"

#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace tessaron {

// The three shared colours, following the appearance.
namespace SettingsStyle {
QColor panel();
QColor hairline();
QColor secondaryText();
} // namespace SettingsStyle

// The frame of every settings page: the content padded 14 points in a column
// at most 760 points wide that hugs the leading edge. The wheel scrolls the
// page: a choice box, a number field or a slider inside it takes the wheel
// only while it has the keyboard focus, and a wheel turn gives it none.
class SettingsPageColumn : public QWidget {
  public:
    static constexpr int maximumWidth = 760;
    explicit SettingsPageColumn(QWidget *parent = nullptr);
    // Puts `content` (a page made elsewhere) into a new frame.
    static SettingsPageColumn *around(QWidget *content);
    // The property that marks a page whose controls leave the wheel to it.
    static constexpr const char *wheelScrollsProperty = "tessaron.settings.wheelScrollsPage";

    QWidget *column() const { return column_; }
    QVBoxLayout *content() const { return content_; }

  private:
    QWidget *column_ = nullptr;
    QVBoxLayout *content_ = nullptr;
};

// A heading (when shown), a rounded panel holding the rows, and a footer.
class SettingsGroup : public QWidget {
  public:
    SettingsGroup(const QString &title, bool showsTitle = true, QWidget *parent = nullptr);

    // The rows go here, stacked with no spacing.
    QVBoxLayout *content() const { return content_; }
    void addRow(QWidget *row);
    // Text under the box; an empty text shows no footer.
    void setFooter(const QString &text);
    QLabel *heading() const { return heading_; }
    QWidget *box() const { return box_; }
    QLabel *footer() const { return footer_; }

  private:
    QLabel *heading_ = nullptr;
    QWidget *box_ = nullptr;
    QVBoxLayout *content_ = nullptr;
    QLabel *footer_ = nullptr;
};

// The title (and the detail when not empty) on the leading side, the control on the trailing side.
class SettingsRow : public QWidget {
  public:
    SettingsRow(const QString &title, const QString &detail, QWidget *control, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return title_; }
    QLabel *detailLabel() const { return detail_; }
    QWidget *control() const { return control_; }

  private:
    QLabel *title_ = nullptr;
    QLabel *detail_ = nullptr;
    QWidget *control_ = nullptr;
};

// The line between rows: 12 points of inset at 0.6 opacity; the pages' own row
// divider uses 16 points and 0.5.
class SettingsDivider : public QWidget {
  public:
    // `bothSides` false: indented on the leading side only.
    explicit SettingsDivider(QWidget *parent = nullptr, int inset = 12, double opacity = 0.6, bool bothSides = true);
    static SettingsDivider *row(QWidget *parent) { return new SettingsDivider(parent, 16, 0.5); }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    int inset_;
    double opacity_;
    bool bothSides_;
};

// A title with its wrapping detail (shown only when not empty).
class SettingsDetailRow : public QWidget {
  public:
    SettingsDetailRow(const QString &title, const QString &detail, QWidget *parent = nullptr);
    QLabel *detailLabel() const { return detail_; }

  private:
    QLabel *detail_ = nullptr;
};

// A switch with a detail row as its label, bound to a Boolean user default: the
// stored value (or `fallback`) is read once; only the user's changes write it.
class SettingsToggleRow : public QWidget {
  public:
    SettingsToggleRow(const QString &title, const QString &detail, const platform::Setting<bool> &setting,
                      QWidget *parent = nullptr);

    QCheckBox *toggle() const { return toggle_; }
    bool isOn() const;
    // Called after each change by the user, once the key is written.
    void onChange(std::function<void(bool)> handler) { changed_ = std::move(handler); }

  private:
    QCheckBox *toggle_ = nullptr;
    std::function<void(bool)> changed_;
};

} // namespace tessaron
