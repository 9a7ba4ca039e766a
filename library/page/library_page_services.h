#pragma once

#include "library/pins/pin_window_stack.h"
#include "library/query/library_combine_loader.h"
#include "library/store/library_entry.h"

#include <QImage>
#include <QString>
#include <QUuid>

#include <functional>
#include <vector>

namespace tessaron {

// What the library page asks of later subsystems, handed to its constructor by
// the application; an action whose service is missing is disabled.
struct LibraryPageServices {
    // Adds the entry to the workspace's AI chat and switches to it.
    std::function<void(const LibraryEntry &)> chat;
    // Opens the entry in the image editor (its saved project, else its image).
    std::function<void(const LibraryEntry &)> openInEditor;
    // Collects the image as a knowledge item; `compose` opens the studio on it.
    std::function<void(const QImage &, const LibraryEntry &, bool compose)> collectImage;
    // Whether collectImage can open the studio (compose true): "create" is offered only then.
    bool composes = false;
    // Collects several images as one new knowledge item (the "write" action).
    std::function<void(const std::vector<QImage> &, const QString &title)> composeFromImages;
    // Opens the images as a new collage; false when nothing opened.
    std::function<bool(const LibraryCombineLoader::Loaded &)> openCollage;
    std::function<void(const LibraryEntries &)> share;
    std::function<void(const LibraryEntry &)> transferToVault;
    std::function<void()> openProjects;
    std::function<void(const QUuid &knowledgeID)> openKnowledgeItem;
    // The AI actions window for the entry's text and image.
    std::function<void(const LibraryEntry &, const QImage &)> screenshotActions;
    // What pins, copies and saves from the page report to.
    PinServices pins;
};

} // namespace tessaron
