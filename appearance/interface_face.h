#pragma once

// The desktop's interface font may name an alias ("Sans Serif") that is no
// family of the font database: then every size and weight asked for searches
// fontconfig's fallback list for the face the alias stands for.

class QThreadPool;

namespace tessaron::AppFonts {

// Finds on a worker of `pool` the face the application font stands for.
void findInterfaceFace(QThreadPool *pool);

// On the main thread before the first window: waits for that face, then
// makes the application font name it (the same face, so the same text).
// Without a search begun, or where the font names its face already, it
// changes nothing.
void useInterfaceFace();

} // namespace tessaron::AppFonts
