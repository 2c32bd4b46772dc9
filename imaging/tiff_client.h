#pragma once

// What every libtiff client of ours shares: the library's messages are kept, not printed,
// and its handles are owned.

#include <memory>
#include <string>
#include <tiffio.h>

namespace qv {

struct TiffCloser {
    void operator()(TIFF* tif) const noexcept { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

struct TiffOptionsFree {
    void operator()(TIFFOpenOptions* options) const noexcept { TIFFOpenOptionsFree(options); }
};
using TiffOptionsPtr = std::unique_ptr<TIFFOpenOptions, TiffOptionsFree>;

// New open options whose errors go to `*error` ("module: text") and whose warnings are
// dropped: damaged files often give many, and none of them stops the work. Throws
// EImageError("Out of memory") when libtiff cannot allocate them.
TiffOptionsPtr TiffOptionsKeepingErrors(std::string* error);

// Client procedures for memory files that are never closed or mapped by libtiff.
int TiffNoClose(thandle_t);
int TiffNoMap(thandle_t, void**, toff_t*);
void TiffNoUnmap(thandle_t, void*, toff_t);

} // namespace qv
