#pragma once

namespace qv {

// Whether the passes take their AVX2 code. Chosen once, from the processor and from
// QV_NO_AVX2 in the environment at start (which selects the plain code, so that its results
// can be checked on any machine); no pass looks anything up again.
bool UseAvx2() noexcept;

// Switches the vector code off, or back on where the processor has it (tests of both paths).
void SetUseAvx2(bool on) noexcept;

} // namespace qv
