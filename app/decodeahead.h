#pragma once

#include "imaging/bitmap.h"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv {

// Decodes the files of one add on worker threads, a few ahead of the one the page list asks
// for, and hands the results over in the list's order. The page list still takes every file
// through its own add command, so counting, failures and the store limit stay its own.
class DecodeAhead {
public:
    DecodeAhead(std::vector<std::string> paths, int threads,
                std::function<TBGRABitmap(const std::string&)> load);
    // Waits for the files being decoded; the rest are not decoded.
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    // The next path's bitmap, or its decoding error rethrown. A path out of the announced
    // order is decoded on the calling thread.
    TBGRABitmap Take(const std::string& path);

private:
    struct Slot {
        bool done = false;
        TBGRABitmap bitmap;
        std::exception_ptr error;
    };

    void Work();

    std::vector<std::string> paths_;
    std::vector<Slot> slots_;
    std::function<TBGRABitmap(const std::string&)> load_;
    std::size_t window_;
    std::size_t taken_ = 0;
    std::size_t next_ = 0;
    bool stop_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> workers_;
};

} // namespace qv
