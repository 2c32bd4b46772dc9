/*
 * Keeps one process-wide switch between AVX2 and plain code, set at its first use and changeable
 * later, but never on where the processor lacks the instructions.
 */
#include "imaging/simd.h"

#include <atomic>
#include <cstdlib>

namespace qv {
namespace {

bool ProcessorHasAvx2() noexcept {
#if defined(__x86_64__)
    // FMA is a processor feature separate from AVX2, so both are asked for.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

std::atomic<bool>& Choice() noexcept {
    static std::atomic<bool> choice{ProcessorHasAvx2() && std::getenv("QV_NO_AVX2") == nullptr};
    return choice;
}

} // namespace

bool UseAvx2() noexcept {
    // The flag publishes no other data, so relaxed order is enough.
    return Choice().load(std::memory_order_relaxed);
}

void SetUseAvx2(bool on) noexcept {
    Choice().store(on && ProcessorHasAvx2(), std::memory_order_relaxed);
}

} // namespace qv
