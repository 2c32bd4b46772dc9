#include "app/jobrunner.h"

#include "imaging/threads.h"

#include <stdexcept>
#include <utility>

namespace qv {

TJobControl::TJobControl(std::shared_ptr<TJobState> state) : state_(std::move(state)) {}

bool TJobControl::Cancelled() const noexcept {
    return state_->stop.stop_requested();
}

void TJobControl::CheckCancelled() const {
    if (Cancelled())
        throw EJobCancelled{};
}

std::stop_token TJobControl::StopToken() const noexcept {
    return state_->stop.get_token();
}

void TJobControl::Post(std::function<void()> step) const {
    // The runner outlives every work (its destructor waits for them), so it can be reached
    // from here; a step that arrives after its job is over is dropped.
    state_->runner->Queue({state_, std::move(step), false, nullptr});
}

void TJobControl::Progress(int done, int total) const {
    Post([runner = state_->runner, done, total] { emit runner->ProgressChanged(done, total); });
}

void TJobControl::ReleaseWindowData() const {
    state_->holdsWindowData = false;
}

TJobRunner::TJobRunner(QObject* parent) : QObject(parent) {}

TJobRunner::~TJobRunner() {
    if (current_)
        current_->stop.request_stop();
    current_.reset();
    std::unique_lock lock(queueMutex_);
    workEnded_.wait(lock, [this] { return working_ == 0; });
}

void TJobRunner::Start(TJob job) {
    if (current_)
        throw std::logic_error("A job is running already");
    auto state = std::make_shared<TJobState>();
    state->runner = this;
    state->holdsWindowData = !job.detached;
    state->finished = std::move(job.finished);
    {
        std::lock_guard lock(queueMutex_);
        ++working_;
    }
    Executor::Process().Post(
        [state, work = std::move(job.work)] {
            TJobControl control(state);
            std::exception_ptr error;
            try {
                // A job cancelled before a worker took it (a preview already left) does
                // nothing.
                control.CheckCancelled();
                work(control);
            } catch (const EJobCancelled&) {
            } catch (...) {
                error = std::current_exception();
            }
            TJobRunner* runner = state->runner;
            runner->Queue({state, {}, true, error});
            // Last: from here on the runner may be gone.
            std::lock_guard lock(runner->queueMutex_);
            --runner->working_;
            runner->workEnded_.notify_all();
        },
        job.urgent ? Executor::Priority::Urgent : Executor::Priority::Normal);
    current_ = state;
    emit Started();
}

void TJobRunner::Cancel() {
    if (!current_)
        return;
    const std::shared_ptr<TJobState> state = current_;
    state->stop.request_stop();
    if (!state->holdsWindowData)
        Finish(state, nullptr, true);
}

void TJobRunner::Queue(TQueued queued) {
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(std::move(queued));
    }
    // One call per entry, without data of its own: what passes between the threads is in the
    // queue, under its lock.
    QMetaObject::invokeMethod(this, "RunQueued", Qt::QueuedConnection);
}

void TJobRunner::RunQueued() {
    TQueued queued;
    {
        std::lock_guard lock(queueMutex_);
        if (queue_.empty())
            return;
        queued = std::move(queue_.front());
        queue_.pop_front();
    }
    if (queued.end)
        Ended(queued.state, queued.error);
    else if (current_ == queued.state && !queued.state->stop.stop_requested())
        queued.step();
}

void TJobRunner::Ended(const std::shared_ptr<TJobState>& state, std::exception_ptr error) {
    if (current_ == state)
        Finish(state, error, state->stop.stop_requested());
}

void TJobRunner::Finish(const std::shared_ptr<TJobState>& state, std::exception_ptr error,
                        bool cancelled) {
    current_.reset();
    emit Finished();
    if (state->finished)
        state->finished(error, cancelled);
}

} // namespace qv
