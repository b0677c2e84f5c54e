// The multiples of pi that the filter designs and the oscillator are built on.
//
// Each is the double nearest to its exact value, written out by its digits. The
// coefficients of every filter design and the oscillator's kernel are formed
// from these very doubles, so the written sounds depend on each of them.
#pragma once

namespace subsynth {

// pi, 2 pi, 4 pi^2 and 8 pi^2: each the double nearest to its value.
inline constexpr double pi = 3.141592653589793;
inline constexpr double two_pi = 6.283185307179586;
inline constexpr double four_pi_squared = 39.47841760435743;
inline constexpr double eight_pi_squared = 78.95683520871486;

}  // namespace subsynth
