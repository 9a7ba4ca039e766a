#pragma once

// Local text analyses that send nothing anywhere: up to six frequent words of
// a text, and where phone numbers, e-mail addresses, identity and bank card
// numbers and secret keys stand in it (ranges in UTF-16 units).

#include <QList>
#include <QString>
#include <QStringList>

namespace tessaron {

struct SensitiveHit {
    QString kind; // "手机号", "邮箱", "身份证", "银行卡", "密钥"
    QString text;
    qsizetype location = 0; // UTF-16 units
    qsizetype length = 0;

    bool operator==(const SensitiveHit &) const = default;
};

QStringList extractKeywords(const QString &text);
QList<SensitiveHit> scanSensitiveContent(const QString &text);
bool isValidCardNumber(const QString &text);

} // namespace tessaron
