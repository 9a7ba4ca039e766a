#pragma once

// Threads for the pieces of one job: work that never waits on other work.
// A job running on the global pool that splits itself and waits for its
// pieces must queue them here. Queued on the global pool, they would wait
// behind the very jobs that wait for them, and once every thread of that
// pool waits (two threads on a two-core machine) nothing runs again.

class QThreadPool;

namespace tessaron::core {

QThreadPool &leafPool();

// Held by a job of the global pool while it waits on something outside the
// process for long (a server's reply, a child program) or runs for minutes
// (a video export): the pool may start another thread meanwhile. Qt's own
// painting splits large fills into pieces on that pool and waits for them on
// the GUI thread, so with every pool thread taken by such jobs the windows
// would stop drawing until one of them ended. Nested holds lend one thread.
class PoolWait {
  public:
    PoolWait();
    ~PoolWait();
    PoolWait(const PoolWait &) = delete;
    PoolWait &operator=(const PoolWait &) = delete;

  private:
    QThreadPool *pool_ = nullptr;
};

// How many PoolWait holds have lent their thread now.
int lentPoolThreads();

} // namespace tessaron::core
