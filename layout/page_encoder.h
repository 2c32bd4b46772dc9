#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/jpeg_encode.h"

namespace qv {

// Encodes a run of page bitmaps as JPEG, handing the results out strictly in page order.
// With more than one thread the pages are encoded ahead by worker threads (each with its
// own encoder); the bytes of every page are the same whichever thread made them, so the
// file does not depend on the thread count. With one thread everything happens in Take().
class PageEncoder {
public:
    PageEncoder(std::span<const TBGRABitmap* const> pages, int threads);
    ~PageEncoder();
    PageEncoder(const PageEncoder&) = delete;
    PageEncoder& operator=(const PageEncoder&) = delete;

    // The JPEG file of page `index`, sized to fit. Pages must be taken in order from 0.
    // Rethrows the page's encoding error.
    std::vector<std::uint8_t> Take(std::size_t index);

private:
    struct Slot {
        bool done = false;
        std::vector<std::uint8_t> bytes;
        std::exception_ptr error;
    };
    void Work();
    static void EncodePage(JpegEncoder& encoder, std::vector<std::uint8_t>& buffer,
                           const TBGRABitmap& bitmap, Slot& slot);

    std::span<const TBGRABitmap* const> pages_;
    std::vector<Slot> slots_;
    std::size_t lookAhead_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;  // first page no worker has claimed
    std::size_t taken_ = 0; // pages handed out by Take()
    bool stopping_ = false;
    std::vector<std::thread> workers_;

    // Used by Take() when there are no workers.
    JpegEncoder encoder_;
    std::vector<std::uint8_t> buffer_;
};

} // namespace qv
