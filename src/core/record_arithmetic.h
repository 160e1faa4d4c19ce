// The record's formulas over an extended-precision type: Extended in the program; the tests run
// SoftExtended and HardExtended side by side to show that they give the same bits.
#pragma once

#include <cstdint>
#include <string>

#include "extended.h"

namespace zelvora {

// timeMs is the time with penalty, above 0.
template <class X>
float KmhIn(std::int32_t distance, std::int64_t timeMs);
template <class X>
float MphIn(float kmh);
template <class X>
float SecondsIn(std::int64_t timeMs);
template <class X>
std::string FormatFixedIn(const X& value, int precision, int decimals, char decimalSeparator);

}  // namespace zelvora
