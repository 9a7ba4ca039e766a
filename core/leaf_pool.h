#pragma once

// Threads for the pieces of one job: work that never waits on other work.
// A job running on the global pool that splits itself and waits for its
// pieces must queue them here. Queued on the global pool, they would wait
// behind the very jobs that wait for them, and once every thread of that
// pool waits (two threads on a two-core machine) nothing runs again.

class QThreadPool;

namespace tessaron::core {

QThreadPool &leafPool();

} // namespace tessaron::core
