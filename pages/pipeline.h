#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <stop_token>
#include <string>
#include <utility>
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

// Pages decoded, edited and encoded as tasks on the process's executor, handed to the
// consumer in their order on the calling thread. Memory is bounded: at most `pagesPerWorker`
// pages per worker (and two more) are made ahead of the consumer, and the JPEG buffers go
// back to the next pages once consumed, so a long run reuses the same few buffers. A calling
// thread that runs a task of the executor makes the page it needs next itself when no worker
// has begun it, and gives its core to the pages after while it waits.
class PagePipeline {
public:
    // `threads`: how many workers' worth of pages run ahead (0: one per core; 1: everything
    // on the calling thread). The more pages per worker, the less a worker waits for the
    // consumer behind one large photo, and the more pages wait to be consumed: a few suit
    // pages that hold an encoded image each (the export runs four), pages that hold little
    // can run far ahead.
    explicit PagePipeline(int threads, int pagesPerWorker = 2,
                          Executor& executor = Executor::Process());

    // Calls produce(i, page) for i = 0 .. count - 1 (on the workers; it must not throw) and
    // consume(i, page) in order on the calling thread. An exception from consume, or a stop
    // requested through `stop`, ends the run: no further page is consumed, the pages under
    // way are finished or dropped before it returns, and the exception (for a stop: none)
    // goes to the caller. Returns whether the run went to the end.
    bool Run(std::size_t count, const std::function<void(std::size_t, PipelinePage&)>& produce,
             const std::function<void(std::size_t, PipelinePage&)>& consume,
             std::stop_token stop = {});

    // What making page i costs, relative to the others (its file's size, say). The workers
    // then begin, of the pages posted ahead, the costliest not begun instead of the next: a
    // large photo starts as soon as it is posted, and the other workers make the small pages
    // around it instead of running out of pages while the consumer waits for it. Without it
    // the pages are begun in their order. Called on the calling thread.
    void BeginCostliestFirst(std::function<std::uint64_t(std::size_t i)> cost) {
        cost_ = std::move(cost);
    }

private:
    int threads_;
    int pagesPerWorker_;
    Executor& executor_;
    std::function<std::uint64_t(std::size_t)> cost_;
};

int ThreadCountFor(int requested);

} // namespace qv
