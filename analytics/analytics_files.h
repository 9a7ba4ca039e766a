#pragma once

#include <QString>

namespace tessaron::analytics_files {

// Creates `folder` and its missing parents with mode 0700; folders that
// already exist keep their permissions. Throws core::FileError.
void createFolder(const QString &folder);

// Writes `data` atomically (temporary, fsync, rename) into a folder created
// as above and leaves the file at mode 0600. Throws core::FileError.
void writePrivateFile(const QString &path, const QByteArray &data);

} // namespace tessaron::analytics_files

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tessaron::analytics_files {

// One thread that runs submitted work strictly in submission order.
class SerialWorker {
  public:
    explicit SerialWorker(const char *name);
    ~SerialWorker(); // finishes queued work, then ends the thread

    SerialWorker(const SerialWorker &) = delete;
    SerialWorker &operator=(const SerialWorker &) = delete;

    void async(std::function<void()> work);
    void waitForIdle();

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace tessaron::analytics_files
