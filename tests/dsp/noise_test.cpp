// The generator, and white and pink noise measured: their levels and their
// spectra in octave bands from an averaged periodogram; the same bits for the
// same seed in any runs.
#include "dsp/noise.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <vector>

#include "tests/support/periodogram.hpp"

namespace subsynth {
namespace {

constexpr double rate = 44100.0;
constexpr std::size_t segment = 8192;
constexpr std::size_t skip = 44100;  // the pink sections' start from rest
constexpr std::size_t length = skip + 128 * segment;
const double white_rms = 1.0 / std::sqrt(3.0);

std::vector<double> white(std::uint64_t seed, std::size_t n) {
    WhiteNoise noise = white_noise_start(seed);
    std::vector<double> out(n);
    white_noise_run(noise, out);
    return out;
}

std::vector<double> pink(std::uint64_t seed, std::size_t n) {
    PinkNoise noise = pink_noise_start(seed);
    std::vector<double> out(n);
    pink_noise_run(noise, out);
    return out;
}

double rms(std::span<const double> x) {
    const double sum = std::inner_product(x.begin(), x.end(), x.begin(), 0.0);
    return std::sqrt(sum / static_cast<double>(x.size()));
}

// The generator's words are splitmix64's published first outputs from 0, and
// its outputs xoshiro256**'s from those words: the sequence is the stated
// algorithm's, whatever the platform.
TEST(Random, SeedZeroIsSplitmixWordsThroughXoshiro) {
    Random random = random_start(0);
    EXPECT_EQ(random.s,
              (std::array<std::uint64_t, 4>{0xe220a8397b1dcdafULL, 0x6e789e6aa1b965f4ULL,
                                            0x06c45d188009454fULL, 0xf88bb8a8724c81ecULL}));
    EXPECT_EQ(random_next(random), 0x99ec5f36cb75f2b4ULL);
    EXPECT_EQ(random_next(random), 0xbf6e1f784956452aULL);
    // The conversion: the top 53 bits times 2^-52, less 1.
    const double expected = static_cast<double>(0x1a5f849d4933e6e0ULL >> 11U) * 0x1p-52 - 1.0;
    EXPECT_EQ(random_uniform(random), expected);
}

TEST(WhiteNoise, UniformInRangeAtItsStatedLevel) {
    const std::vector<double> x = white(7, length);
    EXPECT_GE(*std::min_element(x.begin(), x.end()), -1.0);
    EXPECT_LT(*std::max_element(x.begin(), x.end()), 1.0);
    EXPECT_NEAR(rms(x) / white_rms, 1.0, 0.005);
    EXPECT_NEAR(std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size()), 0.0,
                0.002);
}

// Octave bands up to 20 kHz, each band's mean density against the flat density
// a variance of 1/3 spread over 0 .. rate / 2 gives.
TEST(WhiteNoise, FlatWithinOneDecibelInOctaveBands) {
    const std::vector<double> x = white(20260101, length);
    const std::vector<double> psd = test::averaged_periodogram(x, segment, rate);
    const double flat = (1.0 / 3.0) / (rate / 2.0);
    for (double high = 20000.0; high > 40.0; high /= 2.0) {
        const double level =
            10.0 * std::log10(test::band_density(psd, segment, rate, high / 2.0, high) / flat);
        EXPECT_NEAR(level, 0.0, 1.0) << "band up to " << high << " Hz";
    }
}

// Octave bands from 50 Hz to 10 kHz (the last shorter), each band's mean
// density against that of an exact 1/f density over the same band; the line's
// level is the bands' mean, its slope -3.01 dB per octave.
TEST(PinkNoise, ThreeDecibelsPerOctaveWithinOneDecibel) {
    const std::vector<double> x = pink(20260101, length);
    const std::vector<double> psd =
        test::averaged_periodogram(std::span(x).subspan(skip), segment, rate);
    std::vector<double> levels;
    for (double low = 50.0; low < 10000.0; low *= 2.0) {
        const double high = std::min(2.0 * low, 10000.0);
        const double one_over_f = std::log(high / low) / (high - low);
        levels.push_back(
            10.0 * std::log10(test::band_density(psd, segment, rate, low, high) / one_over_f));
    }
    const double mean =
        std::accumulate(levels.begin(), levels.end(), 0.0) / static_cast<double>(levels.size());
    for (std::size_t band = 0; band < levels.size(); ++band) {
        EXPECT_NEAR(levels[band], mean, 1.0) << "band from " << 50.0 * std::pow(2.0, band) << " Hz";
    }
    EXPECT_NEAR(rms(std::span(x).subspan(skip)) / white_rms, 1.0, 0.02);
}

TEST(Noise, SameSeedSameBitsInAnyRunsOtherSeedOtherBits) {
    using Make = std::function<std::vector<double>(std::uint64_t, std::size_t)>;
    struct Case {
        const char* name;
        Make whole;
        std::function<void(std::uint64_t, std::vector<double>&, std::size_t)> in_runs;
    };
    const auto cut = [](auto start, auto run) {
        return [start, run](std::uint64_t seed, std::vector<double>& out, std::size_t size) {
            auto noise = start(seed);
            for (std::size_t done = 0; done < out.size(); done += size) {
                run(noise, std::span(out).subspan(done, std::min(size, out.size() - done)));
            }
        };
    };
    const std::vector<Case> cases{
        {"white", white, cut(white_noise_start, white_noise_run)},
        {"pink", pink, cut(pink_noise_start, pink_noise_run)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> reference = c.whole(99, 20000);
        for (const std::size_t size : {1, 7, 64, 4096}) {
            std::vector<double> out(reference.size(), -7.0);
            c.in_runs(99, out, size);
            EXPECT_EQ(out, reference) << "runs of " << size;
        }
        const std::vector<double> other = c.whole(100, 20000);
        std::size_t same = 0;
        for (std::size_t n = 0; n < other.size(); ++n) same += other[n] == reference[n] ? 1 : 0;
        EXPECT_EQ(same, 0U);
    }
}

}  // namespace
}  // namespace subsynth
