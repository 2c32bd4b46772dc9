/*
 * Borrow() moves an engine out of the idle list or makes one, and the lease's destructor moves it
 * back. One mutex guards the list and the count. A lease keeps a plain pointer to its pool, so the
 * pool must outlive it.
 */
#include "ocr/engines.h"

namespace qv {

OcrEngines::OcrEngines(std::string languages) : languages_(std::move(languages)) {
    if (!languages_.empty())
        SplitOcrLanguages(languages_);
}

OcrEngines::~OcrEngines() = default;

// A lease that was moved from holds no engine and gives nothing back.
OcrEngines::Lease::~Lease() {
    if (engine_)
        pool_->GiveBack(std::move(engine_));
}

OcrEngines::Lease OcrEngines::Borrow() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            std::unique_ptr<OcrEngine> engine = std::move(idle_.back());
            idle_.pop_back();
            return Lease(*this, std::move(engine));
        }
    }
    // Loading the models takes a while; the other workers go on meanwhile.
    auto engine = std::make_unique<OcrEngine>(languages_);
    std::lock_guard lock(mutex_);
    ++made_;
    return Lease(*this, std::move(engine));
}

int OcrEngines::Made() const {
    std::lock_guard lock(mutex_);
    return made_;
}

void OcrEngines::GiveBack(std::unique_ptr<OcrEngine> engine) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(engine));
}

} // namespace qv
