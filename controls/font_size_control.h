#pragma once

#include <QComboBox>

#include <functional>
#include <optional>

namespace tessaron {

// An editable font-size field with common sizes; typed text is checked when
// editing ends, a bad entry beeps and shows the current size again.
class FontSizeControl : public QComboBox {
    Q_OBJECT
  public:
    FontSizeControl(double value, std::function<void(double)> applied, QWidget *parent = nullptr);

    double value() const { return value_; }
    // An update from the owner; the text is replaced only while not editing.
    void setValue(double value);

    // Trimmed, C-locale number, finite, 8...144.
    static std::optional<double> parsedSize(const QString &text);
    void commit(const QString &text);

  private:
    double value_;
    std::function<void(double)> applied_;
};

} // namespace tessaron
