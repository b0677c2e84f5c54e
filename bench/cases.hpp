// The benchmark families of the program. I/O cases are named
// "<encoding>/<write|read>/<who>", with <who> one of the two names below, so
// that the summary can pair each of our cases with libsndfile's.
#pragma once

namespace subsynth::bench {

inline constexpr const char* ours = "subsynth";
inline constexpr const char* peer = "libsndfile";

void register_io_benchmarks();
void register_dsp_benchmarks();
void register_filter_benchmarks();
void register_wave_benchmarks();
void register_effect_benchmarks();

}  // namespace subsynth::bench
