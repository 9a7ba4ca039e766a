#pragma once

#include "share/share_bundle.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace tessaron {

class ShareLanguage;

// The HTML pages the share server sends, built fresh for each response.
namespace SharePages {

// The one inline script of the pages; the list response's content security
// policy carries the hash of exactly these bytes.
extern const char *const countdownScript;
extern const char *const sharePageStyle;

QString escapeHTML(const QString &text);
QByteArray accessPage(const QString &prefix, const QString &error, const ShareLanguage &language);
QByteArray receiverPage(const QString &prefix, const QList<ShareBundle::Item> &items, const QDateTime &expires,
                        double remaining, const ShareLanguage &language);
QByteArray deniedPage(const QString &message, const QString &code, const ShareLanguage &language);
QString itemCard(const ShareBundle::Item &item, const QString &prefix, const ShareLanguage &language);
QString languageNavigation(const QString &prefix, const ShareLanguage &language);
QString sharePage(const ShareLanguage &language, const QString &bodyClass, const QString &navigation,
                  const QString &body);
// "'sha256-<base64>'" of the countdown script.
QByteArray countdownScriptHashSource();

} // namespace SharePages
} // namespace tessaron
