#pragma once

#include <string>

namespace qv {

// A codec library opened when a file of its format is first decoded, not at program start:
// loading libjxl (with libhwy) and libheif (with its plugins) costs start-up time that most
// runs never need, and a library that cannot run in an environment (libhwy's start-up code
// under Valgrind on some processors) then harms only the files that need it.
class SharedLibrary {
public:
    // Opens `soname`; throws EImageError naming `what` and the loader's reason on failure.
    // A library once opened stays for the life of the process (its codecs may keep threads
    // and thread-local state), so there is no closing.
    SharedLibrary(const char* soname, const char* what);
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The function `name`, typed as its header declares it; throws when it is missing.
    template <typename F> F* Symbol(const char* name) const {
        return reinterpret_cast<F*>(Address(name));
    }

private:
    void* Address(const char* name) const;

    void* handle_;
    std::string what_;
};

// The function of `library` with the codec header's name and type; decltype does not
// reference the symbol, so the program does not link the library.
#define QV_CODEC_FUNCTION(library, name) (library).Symbol<decltype(::name)>(#name)

} // namespace qv
