#pragma once

#include <QString>
#include <QUuid>

namespace tessaron {

// A one-shot request to insert text at the editor's caret, for the draft
// that was current when it was made. A fresh id tells a new request from
// one already applied.
struct StudioTextInsertion {
    QUuid id;
    QUuid draftID;
    QString text;
    bool operator==(const StudioTextInsertion &) const = default;
};

} // namespace tessaron
