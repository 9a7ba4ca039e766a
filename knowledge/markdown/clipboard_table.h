#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Clipboard content as a Markdown pipe table: only simple rectangular
// tables of 2-250 rows and 2-40 columns; anything doubtful gives none so
// the editor pastes it the ordinary way.
namespace tessaron::ClipboardTable {

std::optional<QString> tsv(const QString &text);
std::optional<QString> html(const QString &html);
// Any rows; none only for no rows.
std::optional<QString> markdown(const QList<QStringList> &rows);

} // namespace tessaron::ClipboardTable
