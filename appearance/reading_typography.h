#pragma once

#include "appearance/note_typography_cases.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace tessaron {

namespace platform {
class UserDefaults;
}

namespace NoteTypefaces {
const std::vector<NoteTypeface> &allCases();
QString rawValue(NoteTypeface t);
std::optional<NoteTypeface> fromRawValue(const QString &raw);
QString title(NoteTypeface t);
// PostScript name of a handwriting typeface's font; empty for system and song.
QString fontName(NoteTypeface t);
// The typeface really used: handwriting ones only when their font is bundled.
NoteTypeface resolved(NoteTypeface t);
std::vector<NoteTypeface> available();
QFont font(NoteTypeface t, double size);
} // namespace NoteTypefaces

namespace NoteInks {
const std::vector<NoteInk> &allCases();
QString rawValue(NoteInk ink);
std::optional<NoteInk> fromRawValue(const QString &raw);
// `automatic` is the palette's text colour; the others fixed, lightened in dark mode.
QColor color(NoteInk ink, bool dark);
} // namespace NoteInks

// The user's reading typography for notes and AI answers, kept in three
// user defaults and read back normalised.
class KnowledgeTypography {
  public:
    struct Value {
        NoteTypeface typeface = NoteTypeface::song;
        double size = 12;
        NoteInk ink = NoteInk::automatic;
        friend bool operator==(const Value &, const Value &) = default;
    };

    explicit KnowledgeTypography(platform::UserDefaults &defaults);
    KnowledgeTypography();

    Value value() const;
    void setValue(const Value &value);

    // 12...24; NaN and the infinities give 12.
    static double normalisedSize(double size);

  private:
    platform::UserDefaults &defaults_;
};

// The "Aa" button with its popover: typeface, size, sample and reset.
class DocumentTypographyButton : public QWidget {
    Q_OBJECT
  public:
    DocumentTypographyButton(KnowledgeTypography::Value value, QString scope, bool inkEditable = false,
                             QWidget *parent = nullptr);

    KnowledgeTypography::Value value() const { return value_; }
    void setValue(const KnowledgeTypography::Value &value);
    // The popover (created on first open); for tests and screenshots.
    QWidget *popover() const { return popover_; }
    void openPopover();
    void reset();

  signals:
    void valueChanged(const KnowledgeTypography::Value &value);

  private:
    void buildPopover();
    void refresh();

    KnowledgeTypography::Value value_;
    QString scope_;
    QToolButton *button_ = nullptr;
    QWidget *popover_ = nullptr;
    QComboBox *typefacePicker_ = nullptr;
    QLabel *substitution_ = nullptr;
    QSpinBox *sizeStepper_ = nullptr;
    QLabel *sample_ = nullptr;
    QPushButton *resetButton_ = nullptr;
};

} // namespace tessaron
