#pragma once

// A passage the user selected in another application, and the Markdown it is
// saved as: every Markdown character escaped, quoted line by line, with the
// source credited below.

#include <QString>

namespace tessaron {

struct SelectedPassage {
    QString text;
    QString source; // the application's name; may be blank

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
