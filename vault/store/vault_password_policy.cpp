#include "vault/store/vault_password_policy.h"

#include "core/text.h"
#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"
#include "vault/store/vault_error.h"

#include <QSet>
#include <QStringList>

#include <algorithm>

namespace tessaron::vault::VaultPasswordPolicy {

namespace {

// Widely used passwords, in the normalised form (letters and digits, lower case).
const char *const kCommon[] = {"password123", "qwertyuiop", "1234567890",  "iloveyou123", "letmein123",
                               "welcome123",  "admin12345", "passw0rd123", "qwerty12345"};

QStringList characters(const QString &text) {
    QStringList out = core::graphemes(text);
    for (QString &c : out) c = c.normalized(QString::NormalizationForm_C);
    return out;
}

bool isPeriodic(const QStringList &c) {
    const qsizetype n = c.size();
    const qsizetype limit = n < 2 ? 1 : std::min<qsizetype>(4, n / 2);
    for (qsizetype p = 1; p <= limit; ++p) {
        if (n < 2 * p) continue;
        bool periodic = true;
        for (qsizetype i = p; i < n && periodic; ++i) periodic = c[i] == c[i % p];
        if (periodic) return true;
    }
    return false;
}

bool isCommon(const QString &password) {
    QString kept;
    for (const char32_t c : password.toUcs4()) {
        const auto category = QChar::category(c);
        if (QChar::isLetterOrNumber(c) || category == QChar::Mark_NonSpacing ||
            category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing)
            kept += QString::fromUcs4(&c, 1);
    }
    const QString normalised = kept.toLower();
    for (const char *entry : kCommon)
        if (normalised == QLatin1String(entry)) return true;
    return false;
}

bool isSymbol(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other:
        return true;
    default:
        return false;
    }
}

bool isForbidden(char32_t c) {
    if ((c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    switch (QChar::category(c)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_NotAssigned:
    case QChar::Other_Surrogate:
        return true;
    default:
        return QChar::isNonCharacter(c);
    }
}

} // namespace

Assessment assess(const QString &password) {
    Assessment a;
    if (password.toUtf8().size() > kMaximumUTF8Bytes) return a;
    const QStringList chars = characters(password);
    a.length = chars.size() >= kMinimumLength;
    a.permitted = true;
    for (const char32_t c : password.toUcs4()) {
        a.uppercase |= c >= U'A' && c <= U'Z';
        a.lowercase |= c >= U'a' && c <= U'z';
        a.digit |= c >= U'0' && c <= U'9';
        a.symbol |= isSymbol(c);
        if (isForbidden(c)) a.permitted = false;
    }
    const QSet<QString> distinct(chars.cbegin(), chars.cend());
    a.variety = !isPeriodic(chars) && distinct.size() >= 6 && !isCommon(password);
    return a;
}

void validate(const QString &password) {
    if (!assess(password).accepted()) throw VaultError(VaultError::weakPassword);
}

QString summary() {
    static const QString text = L10n::vault(VaultUIKey::error_passwordPolicy);
    return text;
}

} // namespace tessaron::vault::VaultPasswordPolicy
