#pragma once

// What a card's model reaches in later layers: the application builds the
// table once and every card window's model is made with it.

#include "controls/workspace_page.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessaron {

class AIKeyStore;
class AnalyticsClient;
class LibraryStore;
class ScheduledOcrProvider;

// One page handed to the local share.
struct CaptureCardShareItem {
    QUuid id;
    QString name;
    QByteArray png;
};

struct CaptureCardModelServices {
    // Replaces the local share's items; answers the share's status text when
    // it refuses them, nothing when they were taken.
    std::function<std::optional<QString>(const std::vector<CaptureCardShareItem> &)> share;
    // Where summaries, recognitions, drawings and exports are timed; none
    // records nothing.
    AnalyticsClient *analytics = nullptr;
    // Brings the workspace window forward on the page (the share after its
    // items were taken, the AI settings); none leaves the window alone.
    std::function<void(WorkspacePage)> showPage;
    // Where summaries read the provider's key; none leaves a cloud provider without one.
    std::shared_ptr<AIKeyStore> keys;
    // Where a card's image is saved to the gallery; none offers no such save.
    LibraryStore *library = nullptr;
    // Where a picture's text is recognised; none fails every recognition.
    ScheduledOcrProvider *ocr = nullptr;
};

} // namespace tessaron
