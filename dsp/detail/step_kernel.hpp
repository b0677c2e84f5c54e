// The step and ramp residuals of the band-limited waves (dsp/waves.hpp),
// tabulated. Internal to the library; used by waves.cpp.
//
// Row i holds the residual at the 32 taps x = j - 16 + i / 64 (j = 0 .. 31)
// of an event i / 64 of a sample before the sample it is applied at; rows run
// from i = 0 to 64, so a fraction d in [0, 1] is read between rows
// floor(64 d) and the next. The step residual subtracts the naive step for the
// taps at or after the event (j >= 16), the ramp residual the naive ramp.
#pragma once

#include <array>
#include <cstddef>

namespace subsynth::detail {

inline constexpr int step_taps = 32;
inline constexpr int step_oversampling = 64;
inline constexpr int step_rows = step_oversampling + 1;
inline constexpr std::size_t step_entries = std::size_t{step_rows} * step_taps;

struct StepTables {
    // value[i * 32 + j], and the difference to the next row (rows 0 .. 63).
    std::array<double, step_entries> step{};
    std::array<double, step_entries> step_next{};
    std::array<double, step_entries> ramp{};
    std::array<double, step_entries> ramp_next{};
};

// The tables, built on the first call (once per process, safe from any thread).
const StepTables& step_tables();

}  // namespace subsynth::detail
