#include "imaging/decode_damage.h"

namespace qv {

namespace {

thread_local DecodeDamageListener* listening = nullptr;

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

} // namespace qv
