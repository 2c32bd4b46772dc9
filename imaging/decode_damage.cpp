/*
 * Keeps a per-thread pointer to the innermost listener and stop scope, through which decoders
 * reach their caller. Constructors save the previous pointer and destructors restore it, so these
 * objects must end in reverse order, on the thread that made them.
 */
#include "imaging/decode_damage.h"

#include <utility>

namespace qv {

namespace {

thread_local DecodeDamageListener* listening = nullptr;
thread_local DecodeStopScope* stopping = nullptr;

} // namespace

DecodeDamageListener::DecodeDamageListener() noexcept : outer_(listening) {
    listening = this;
}

DecodeDamageListener::~DecodeDamageListener() {
    listening = outer_;
}

void ReportDecodeDamage(const char* what) {
    // The first report of a load stands for it.
    if (listening != nullptr && listening->damage_.empty())
        listening->damage_ = what;
}

DecodeStopScope::DecodeStopScope(std::stop_token stop) noexcept
    : outer_(stopping), stop_(std::move(stop)) {
    stopping = this;
}

DecodeStopScope::~DecodeStopScope() {
    stopping = outer_;
}

// Without a scope on this thread the answer is false.
bool DecodeStopRequested() noexcept {
    return stopping != nullptr && stopping->stop_.stop_requested();
}

} // namespace qv
