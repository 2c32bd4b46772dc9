#pragma once

#include "imaging/loader.h"

#include <cstddef>
#include <cstdint>

// The format that the loader's fuzz target decodes an input as: its first byte picks the
// extension, the rest is the file. For replays that take some formats only.
qv::ImageFormat LoaderFuzzInputFormat(const std::uint8_t* data, std::size_t size);
