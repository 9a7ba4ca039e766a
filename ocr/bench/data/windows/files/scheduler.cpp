#include <chrono>
#include <queue>
#include <vector>

// Runs each job once its start time has come, earliest first.
struct Job {
    std::chrono::steady_clock::time_point start;
    int id = 0;
    bool operator>(const Job &other) const { return start > other.start; }
};

class Scheduler {
  public:
    void add(Job job) { queue_.push(job); }

    std::vector<int> due(std::chrono::steady_clock::time_point now) {
        std::vector<int> ready;
        while (!queue_.empty() && queue_.top().start <= now) {
            ready.push_back(queue_.top().id);
            queue_.pop();
        }
        return ready;
    }

  private:
    std::priority_queue<Job, std::vector<Job>, std::greater<Job>> queue_;
};
