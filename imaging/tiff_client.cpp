/*
 * Gives libtiff handlers that store errors in a caller's string and discard warnings, and
 * callbacks that do nothing for closing and mapping.
 */
#include "imaging/tiff_client.h"

#include "imaging/bitmap.h"

#include <cstdarg>
#include <cstdio>

namespace qv {

namespace {

// `user` is the string registered below, so it must outlive every use of the options' handlers.
// Each error replaces the one before, and text beyond 511 characters is cut.
int KeepError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    *static_cast<std::string*>(user) =
        module != nullptr && *module != '\0' ? std::string(module) + ": " + text : text;
    // A nonzero result tells libtiff the message is dealt with, so its global handler does not
    // print it too.
    return 1;
}

int DropWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

} // namespace

TiffOptionsPtr TiffOptionsKeepingErrors(std::string* error) {
    TiffOptionsPtr options(TIFFOpenOptionsAlloc());
    if (!options)
        throw EImageError("Out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), KeepError, error);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), DropWarning, nullptr);
    return options;
}

int TiffNoClose(thandle_t) {
    return 0;
}

// Zero says that mapping is not available, and libtiff then uses the read procedure.
int TiffNoMap(thandle_t, void**, toff_t*) {
    return 0;
}

void TiffNoUnmap(thandle_t, void*, toff_t) {}

} // namespace qv
