#pragma once

// A passage the user selected in another application, and the Markdown it is
// saved as: every Markdown character escaped, quoted line by line, with the
// source credited below.

#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

namespace tessaron {

namespace platform {
class AccessibilityBridge;
}

struct SelectedPassage {
    QString text;
    QString source; // the application's name, with " · " and its window's title when known; may be blank
    qint64 pid = 0;
    // Bounds of the selected text in X screen pixels (top-left origin); absent when the application gives none.
    std::optional<QRectF> bounds;
    bool boundsInWindow = false; // relative to the application's window, not the screen

    // The text selected in the process `pid` (AT-SPI, else the PRIMARY
    // selection when that process owns it), labelled with `appName`; `point`
    // is the pointer in X screen pixels. Blocking, within a budget of one
    // second: call it only on `bridge`'s thread.
    static std::optional<SelectedPassage> read(platform::AccessibilityBridge &bridge, qint64 pid,
                                               const QString &appName, QPointF point);

    // "App · Title": the window title's first 300 characters, without the
    // application's name where the title already carries it; the bare name
    // without a title.
    static QString sourceLabel(const QString &appName, const QString &windowTitle);

    // Not blank, at most 100,000 characters, no NUL.
    static bool isUsableText(const QString &text);
    // Throws WorkspaceError::invalidText for an unusable text.
    QString markdownQuote() const;
    // The first non-empty line (spaces count), cut to 60 characters.
    QString draftTitle() const;
};

// A backslash before each of \ ` * _ { } [ ] ( ) # + - . ! > | ~ $ < &.
QString markdownEscaped(const QString &text);

} // namespace tessaron
