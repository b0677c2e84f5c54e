// Seeded noise: see dsp/noise.hpp for the generator, the conversion and the
// pink sections.
#include "dsp/noise.hpp"

#include <bit>
#include <cstddef>

#include "dsp/detail/noise_parts.hpp"

namespace subsynth {
namespace {

// splitmix64: the state advanced by the golden-ratio increment, then mixed.
std::uint64_t splitmix64(std::uint64_t& state) {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30U)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27U)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31U);
}

using detail::pink_sections;
using detail::uniform_step;

}  // namespace

Random random_start(std::uint64_t seed) {
    Random random;
    for (std::uint64_t& word : random.s) {
        // The seed is a by-value copy that each call advances, so the four words come from
        // successive states.
        word = splitmix64(seed);
    }
    return random;
}

std::uint64_t random_next(Random& random) {
    std::array<std::uint64_t, 4>& s = random.s;
    const std::uint64_t result = std::rotl(s[1] * 5U, 7) * 9U;
    // Saved before s[1] changes below; the updates that follow read words already updated, so
    // their order fixes the sequence.
    const std::uint64_t t = s[1] << 17U;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = std::rotl(s[3], 45);
    return result;
}

double random_uniform(Random& random) {
    // The shift leaves 53 bits, which a double holds exactly; an output of 2^63 becomes 2^52 and
    // gives 0.0.
    return static_cast<double>(random_next(random) >> 11U) * uniform_step - 1.0;
}

WhiteNoise white_noise_start(std::uint64_t seed) { return {random_start(seed)}; }

void white_noise_run(WhiteNoise& noise, std::span<double> out) {
    // Works on a local copy, stored back after the loop, so consecutive calls continue one
    // sequence.
    Random random = noise.random;
    for (double& value : out) {
        value = random_uniform(random);
    }
    noise.random = random;
}

PinkNoise pink_noise_start(std::uint64_t seed) { return {random_start(seed), {}}; }

void pink_noise_run(PinkNoise& noise, std::span<double> out) {
    Random random = noise.random;
    std::array<double, 8> memory = noise.memory;
    for (double& value : out) {
        double u = random_uniform(random);
        for (std::size_t k = 0; k < pink_sections.size(); ++k) {
            // memory[k + 1] still holds this section's previous output, because the next section
            // overwrites it only on its own turn. From rest, a first input of 0.5 leaves every
            // section as 0.5.
            const double v =
                (u - pink_sections[k].zero * memory[k]) + pink_sections[k].pole * memory[k + 1];
            memory[k] = u;
            u = v;
        }
        // Kept before the gain, which must stay out of the last section's feedback.
        memory[7] = u;
        value = u * pink_noise_gain;
    }
    noise.random = random;
    noise.memory = memory;
}

}  // namespace subsynth
