#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ocr/engine.h"

namespace qv {

// The engines of one export: a worker borrows one for a page and gives it back, so that each
// worker thread reads page after page with an engine made once, and no more engines are made
// than workers read at the same time. The engines go with the pool.
class OcrEngines {
public:
    // Engines for `languages` (codes joined by '+'; none: orientation only). Throws EOcrError for a
    // language that is not installed; the engines themselves are made when first borrowed.
    explicit OcrEngines(std::string languages);
    ~OcrEngines();
    OcrEngines(const OcrEngines&) = delete;
    OcrEngines& operator=(const OcrEngines&) = delete;

    // An engine for as long as the lease lives.
    class Lease {
    public:
        Lease(OcrEngines& pool, std::unique_ptr<OcrEngine> engine)
            : pool_(&pool), engine_(std::move(engine)) {}
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        OcrEngine& operator*() const noexcept { return *engine_; }
        OcrEngine* operator->() const noexcept { return engine_.get(); }

    private:
        OcrEngines* pool_;
        std::unique_ptr<OcrEngine> engine_;
    };

    // An idle engine, or a new one when all are busy. Throws EOcrError when one cannot be made.
    Lease Borrow();

    // Engines made so far.
    int Made() const;

private:
    void GiveBack(std::unique_ptr<OcrEngine> engine);

    std::string languages_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<OcrEngine>> idle_;
    int made_ = 0;
};

} // namespace qv
