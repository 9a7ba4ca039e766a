#include "controls/font_size_control.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <QApplication>
#include <QLineEdit>

#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace tessaron {

namespace {
QString formatted(double v) {
    return QString::asprintf("%g", v);
}
} // namespace

FontSizeControl::FontSizeControl(double value, std::function<void(double)> applied, QWidget *parent)
    : QComboBox(parent), value_(value), applied_(std::move(applied)) {
    setEditable(true);
    addItems({QStringLiteral("8"), QStringLiteral("10"), QStringLiteral("12"), QStringLiteral("14"),
              QStringLiteral("18"), QStringLiteral("24"), QStringLiteral("32"), QStringLiteral("48"),
              QStringLiteral("64"), QStringLiteral("96"), QStringLiteral("144")});
    setMaxVisibleItems(8);
    QFont f = font();
    f.setPointSize(12);
    setFont(f);
    setAccessibleName(L10n::capture(CaptureUIKey::font_size));
    setToolTip(L10n::capture(CaptureUIKey::font_sizeHelp));
    setInsertPolicy(QComboBox::NoInsert);
    setEditText(formatted(value_));
    connect(this, &QComboBox::textActivated, this, [this](const QString &text) { commit(text); });
    connect(lineEdit(), &QLineEdit::editingFinished, this, [this] { commit(lineEdit()->text()); });
}

void FontSizeControl::setValue(double value) {
    value_ = value;
    if (!lineEdit()->hasFocus()) setEditText(formatted(value_));
}

std::optional<double> FontSizeControl::parsedSize(const QString &text) {
    const QByteArray bytes = text.trimmed().toLatin1();
    if (bytes.isEmpty() || text.trimmed().size() != bytes.size()) return std::nullopt;
    char *end = nullptr;
    // Always the C locale's syntax: plain strtod follows LC_NUMERIC, which
    // would take "12,5" and refuse "12.5" under a German locale.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const double v = ::strtod_l(bytes.constData(), &end, cLocale);
    if (end != bytes.constData() + bytes.size()) return std::nullopt;
    if (!std::isfinite(v) || v < 8 || v > 144) return std::nullopt;
    return v;
}

void FontSizeControl::commit(const QString &text) {
    const auto size = parsedSize(text);
    if (!size) {
        setEditText(formatted(value_));
        QApplication::beep();
        return;
    }
    if (*size != value_ || std::isnan(value_)) {
        value_ = *size;
        if (applied_) applied_(*size);
    }
}

} // namespace tessaron
