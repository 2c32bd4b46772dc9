#pragma once

#include <stdexcept>
#include <stop_token>
#include <string>

namespace qv {

// What a decoder met and read past without failing: the picture is made, but not all of it
// comes from the file (a JPEG that ends early is grey below the data it holds). The loader's
// result is the bitmap alone, so a decoder tells the listener of the thread it runs on; a
// caller that wants to know listens while it loads. Listeners nest: the innermost one hears.
class DecodeDamageListener {
public:
    DecodeDamageListener() noexcept;
    ~DecodeDamageListener();
    DecodeDamageListener(const DecodeDamageListener&) = delete;
    DecodeDamageListener& operator=(const DecodeDamageListener&) = delete;

    // What the decodes on this thread reported since the listener began; empty for none.
    const std::string& Damage() const noexcept { return damage_; }

private:
    friend void ReportDecodeDamage(const char* what);

    DecodeDamageListener* outer_;
    std::string damage_;
};

// Tells this thread's listener, if any, that the picture just made is damaged, and how.
// Called outside the codec library's frames, since it may allocate.
void ReportDecodeDamage(const char* what);

// Lets a caller stop the decodes of its thread when their result is no longer wanted (a
// preview of a page the user has left): while a scope is alive, a decoder that looks (the
// JPEG decoder, between rows) ends with EDecodeStopped once `stop` is requested. Scopes nest
// like listeners.
class DecodeStopScope {
public:
    explicit DecodeStopScope(std::stop_token stop) noexcept;
    ~DecodeStopScope();
    DecodeStopScope(const DecodeStopScope&) = delete;
    DecodeStopScope& operator=(const DecodeStopScope&) = delete;

private:
    friend bool DecodeStopRequested() noexcept;

    DecodeStopScope* outer_;
    std::stop_token stop_;
};

// Whether this thread's innermost scope asks its decodes to stop.
bool DecodeStopRequested() noexcept;

class EDecodeStopped : public std::runtime_error {
public:
    EDecodeStopped() : std::runtime_error("The decode is stopped") {}
};

// The damage of a JPEG whose data ends before its picture does.
inline constexpr const char* JpegEndsEarly = "only part of the image could be read";

} // namespace qv
