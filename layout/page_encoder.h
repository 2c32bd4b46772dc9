#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/threads.h"
#include "layout/page_image.h"

namespace qv {

// How the pages are written: made smaller, turned grey or black and white and encoded at the
// quality as `output` says (see EncodePageImage), for pages placed with `geometry`.
struct PageEncoding {
    PageGeometry geometry;
    OutputSettings output;
};

// Encodes page bitmaps as they are handed in, handing the results out strictly in the order
// they came. With more than one thread the pages are encoded by worker threads (each with its
// own encoder) while the caller goes on; the bytes of every page are the same whichever
// thread made them, so the file does not depend on the thread count. With one thread
// everything happens in Take().
class PageEncoder {
public:
    // A page's image: its bytes, what they are and the size they have.
    struct Encoded {
        std::vector<std::uint8_t> bytes;
        TPDFImageFormat format;
        PixelSize size;
    };

    // With `threads` < 2, or when no thread can be started, everything happens in Take().
    explicit PageEncoder(int threads, const ThreadStarter& start = {}, PageEncoding settings = {});
    ~PageEncoder();
    PageEncoder(const PageEncoder&) = delete;
    PageEncoder& operator=(const PageEncoder&) = delete;

    // Queues a page the caller keeps alive until the page has been taken.
    void Add(const TBGRABitmap& bitmap);
    // Queues a page whose pixels are released as soon as it is encoded, so that the next
    // decoded image can have the same memory.
    void Add(std::unique_ptr<TBGRABitmap> bitmap);

    // Pages added and not yet taken.
    std::size_t Pending() const;
    bool Threaded() const noexcept { return workers_ && workers_->Count() > 0; }

    // The image of the oldest page not yet taken, its bytes sized to fit. Waits for its
    // worker. Rethrows the page's encoding error.
    Encoded Take();

private:
    struct Slot {
        const TBGRABitmap* bitmap = nullptr;
        std::unique_ptr<TBGRABitmap> owned;
        bool claimed = false;
        bool done = false;
        Encoded result;
        std::exception_ptr error;
    };
    void Queue(Slot slot);
    void Work();
    void EncodePage(std::vector<std::uint8_t>& buffer, const TBGRABitmap& bitmap, Slot& slot) const;

    PageEncoding settings_;

    // Pages not yet taken, oldest first; slots_[i] is page taken_ + i.
    std::deque<Slot> slots_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;  // first page no worker has claimed
    std::size_t taken_ = 0; // pages handed out by Take()
    bool stopping_ = false;
    std::unique_ptr<WorkerThreads> workers_; // joined first, by the destructor

    // Used by Take() when there are no workers.
    std::vector<std::uint8_t> buffer_;
};

} // namespace qv
