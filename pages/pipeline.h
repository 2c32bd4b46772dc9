#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "imaging/threads.h"
#include "pdf/images.h"
#include "pdf/imagetext.h"

namespace qv {

// One page on its way through the pipeline: its JPEG file (or image of another kind) and
// size, or why it has none.
struct PipelinePage {
    std::vector<std::uint8_t> Jpeg; // reused from page to page: clear, then append
    // What Jpeg holds: an RGB JPEG unless set; a file kept as it came may have any colour
    // space.
    TPDFImageFormat Format;
    int Width = 0;
    int Height = 0;
    // The page was left out (a file that could not be read): the reason, for the caller.
    std::string Skipped;
    // The page was made from damaged data (a file only part of which could be read): the
    // reason, for the caller.
    std::string Damage;
    // The work failed; the consumer decides what that means.
    std::exception_ptr Error;
    // The words read off the image, for the PDF's text layer; empty without text recognition.
    TPDFImageText Text;
    // The quarter turns clockwise that put the page upright by its text (0 to 3).
    int UprightTurns = 0;
};

// Pages decoded, edited and encoded on a small pool of threads, handed to the consumer in
// their order on the calling thread. Memory is bounded: the workers run at most
// `pagesPerWorker` pages each (and two more) ahead of the consumer, and the JPEG buffers go
// back to the workers once consumed, so a long run reuses the same few buffers.
class PagePipeline {
public:
    // `threads` workers (0: one per core; 1: everything on the calling thread). Two pages per
    // worker suit pages that hold an encoded page each; pages that hold little can run
    // further ahead, so that no worker waits for the consumer behind one large photo.
    explicit PagePipeline(int threads, ThreadStarter start = {}, int pagesPerWorker = 2);

    // Calls produce(i, page) for i = 0 .. count - 1 (on the workers; it must not throw) and
    // consume(i, page) in order on the calling thread. An exception from consume, or
    // `cancel` becoming true, stops the run: no further page is consumed, the workers are
    // joined, and the exception (for cancel: none) goes to the caller. Returns whether the
    // run went to the end.
    bool Run(std::size_t count, const std::function<void(std::size_t, PipelinePage&)>& produce,
             const std::function<void(std::size_t, PipelinePage&)>& consume,
             const std::atomic<bool>* cancel = nullptr);

    // Workers the last Run() had (0: it ran on the calling thread).
    int WorkersUsed() const noexcept { return workersUsed_; }

private:
    int threads_;
    ThreadStarter start_;
    int pagesPerWorker_;
    int workersUsed_ = 0;
};

int ThreadCountFor(int requested);

} // namespace qv
