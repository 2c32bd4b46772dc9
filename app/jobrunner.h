#pragma once

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace qv {

// Thrown by a job's work when it sees that it was cancelled; the runner reports the job as
// cancelled rather than failed.
struct EJobCancelled {};

struct TJobState;

// What a job's work, running on its own thread, sees of the window: whether to stop, and a
// way to hand results back to the window's thread.
class TJobControl {
public:
    explicit TJobControl(std::shared_ptr<TJobState> state);

    bool Cancelled() const noexcept;
    // Throws EJobCancelled once the job is cancelled.
    void CheckCancelled() const;
    // For work that stops, or wakes from a wait, when the job is cancelled.
    std::stop_token StopToken() const noexcept;
    // Runs `step` on the window's thread after every step posted before it. Steps posted
    // after the job was cancelled or ended never run.
    void Post(std::function<void()> step) const;
    void Progress(int done, int total) const;
    // The work reads no window data from here on, so a cancel need not wait for it: the job
    // ends at once and the work finishes unseen.
    void ReleaseWindowData() const;

private:
    std::shared_ptr<TJobState> state_;
};

struct TJob {
    // Runs as a task on the process's executor.
    std::function<void(TJobControl&)> work;
    // Runs on the window's thread after every step the work posted: with the error the work
    // raised (null when it ended normally) and whether it was cancelled.
    std::function<void(std::exception_ptr error, bool cancelled)> finished;
    // The work holds no window data from its start (it reads only what it was given).
    bool detached = false;
    // What the user waits to see (a preview): queued before other work.
    bool urgent = false;
};

// Runs the window's long work, one job at a time, on the process's executor. The window's
// thread only starts a job, takes the results it posts and learns when it ends, so it keeps
// painting and answering input meanwhile.
class TJobRunner : public QObject {
    Q_OBJECT

public:
    explicit TJobRunner(QObject* parent = nullptr);
    // Cancels the running job and waits until no work of this runner's runs.
    ~TJobRunner() override;

    bool Busy() const noexcept { return current_ != nullptr; }
    void Start(TJob job);
    // Asks the running job to stop. A job that no longer reads window data ends at once;
    // otherwise it ends when its work returns, which it does at its next check.
    void Cancel();

signals:
    void Started();
    void ProgressChanged(int done, int total);
    void Finished();

private:
    friend class TJobControl;
    // A step of a job for the window's thread, or the end of its work.
    struct TQueued {
        std::shared_ptr<TJobState> state;
        std::function<void()> step;
        bool end = false;
        std::exception_ptr error;
    };
    // From any thread: `queued` runs on the window's thread after everything queued before.
    void Queue(TQueued queued);
    Q_INVOKABLE void RunQueued();
    void Ended(const std::shared_ptr<TJobState>& state, std::exception_ptr error);
    void Finish(const std::shared_ptr<TJobState>& state, std::exception_ptr error, bool cancelled);

    std::shared_ptr<TJobState> current_;
    std::mutex queueMutex_;
    std::deque<TQueued> queue_;
    // Works started and not yet returned; the destructor waits for none.
    int working_ = 0;
    std::condition_variable workEnded_;
};

struct TJobState {
    TJobRunner* runner = nullptr;
    std::stop_source stop;
    std::atomic<bool> holdsWindowData{true};
    std::function<void(std::exception_ptr, bool)> finished;
};

} // namespace qv
