/*
 * Opens a library at run time and looks up its functions by name, turning a failure of either step
 * into an EImageError that carries the loader's own message.
 */
#include "imaging/shared_library.h"

#include "imaging/bitmap.h"

#include <dlfcn.h>

namespace qv {

namespace {

// Reading dlerror() also clears it, so it is called once per failure and its result kept.
std::string LoaderReason() {
    const char* reason = dlerror();
    return reason != nullptr ? reason : "unknown reason";
}

} // namespace

// RTLD_NOW makes unresolved functions fail here rather than at their first call, and RTLD_LOCAL
// keeps the library's symbols out of the lookups of libraries loaded later.
SharedLibrary::SharedLibrary(const char* soname, const char* what)
    : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)), what_(what) {
    if (handle_ == nullptr)
        throw EImageError("The " + what_ + " library cannot be loaded: " + LoaderReason());
}

void* SharedLibrary::Address(const char* name) const {
    void* address = dlsym(handle_, name);
    if (address == nullptr)
        throw EImageError("The " + what_ + " library lacks " + name + ": " + LoaderReason());
    return address;
}

} // namespace qv
