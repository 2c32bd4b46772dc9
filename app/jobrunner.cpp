#include "app/jobrunner.h"

#include <stdexcept>
#include <utility>

namespace qv {

TJobControl::TJobControl(std::shared_ptr<TJobState> state) : state_(std::move(state)) {}

bool TJobControl::Cancelled() const noexcept {
    return state_->cancelled.load();
}

void TJobControl::CheckCancelled() const {
    if (Cancelled())
        throw EJobCancelled{};
}

const std::atomic<bool>* TJobControl::CancelFlag() const noexcept {
    return &state_->cancelled;
}

void TJobControl::Post(std::function<void()> step) const {
    // The runner outlives every worker thread (its destructor joins them), so it can be
    // reached from here; a step that arrives after its job is over is dropped.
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
        current_->cancelled = true;
    current_.reset();
    for (auto& [id, thread] : threads_)
        thread.join();
}

void TJobRunner::Start(TJob job) {
    if (current_)
        throw std::logic_error("A job is running already");
    auto state = std::make_shared<TJobState>();
    state->id = nextId_++;
    state->runner = this;
    state->holdsWindowData = !job.detached;
    state->finished = std::move(job.finished);
    // A thread that cannot be started throws here, before the job counts as running.
    threads_.emplace(state->id, std::thread([state, work = std::move(job.work)] {
                         TJobControl control(state);
                         std::exception_ptr error;
                         try {
                             work(control);
                         } catch (const EJobCancelled&) {
                         } catch (...) {
                             error = std::current_exception();
                         }
                         state->runner->Queue({state, {}, true, error});
                     }));
    current_ = state;
    emit Started();
}

void TJobRunner::Cancel() {
    if (!current_)
        return;
    const std::shared_ptr<TJobState> state = current_;
    state->cancelled = true;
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
    else if (current_ == queued.state && !queued.state->cancelled)
        queued.step();
}

void TJobRunner::Ended(const std::shared_ptr<TJobState>& state, std::exception_ptr error) {
    ended_[state->id] = true;
    JoinEnded();
    if (current_ == state)
        Finish(state, error, state->cancelled);
}

void TJobRunner::Finish(const std::shared_ptr<TJobState>& state, std::exception_ptr error,
                        bool cancelled) {
    current_.reset();
    emit Finished();
    if (state->finished)
        state->finished(error, cancelled);
}

// A thread whose end was posted has nothing left to do but return.
void TJobRunner::JoinEnded() {
    for (auto it = ended_.begin(); it != ended_.end();) {
        threads_.at(it->first).join();
        threads_.erase(it->first);
        it = ended_.erase(it);
    }
}

} // namespace qv
