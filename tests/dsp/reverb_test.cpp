// The reverb measured from its impulse response: the decay time from the
// energy decay curve (Schroeder's backward integration), the echo density
// after 100 ms, the correlation of the two channels, and no mode ringing above
// the spectrum's smooth envelope.
#include "dsp/reverb.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include "tests/support/periodogram.hpp"

namespace subsynth {
namespace {

constexpr int rate = 44100;

struct Response {
    std::vector<double> left;
    std::vector<double> right;
};

Response impulse_response(const ReverbSettings& settings, double seconds) {
    Reverb reverb;
    reverb_set(reverb, settings);
    EXPECT_TRUE(reverb_prepare(reverb, rate));
    const auto length = static_cast<std::size_t>(seconds * rate);
    Response r{std::vector<double>(length), std::vector<double>(length)};
    r.left[0] = 1.0;
    r.right[0] = 1.0;
    reverb_process(reverb, r.left, r.right);
    return r;
}

// RT60 from the energy decay curve of both channels: the backward integral of
// the squared response in dB, a least-squares line through it from -5 to
// -35 dB, extended to -60 dB.
double measured_rt60(const Response& r) {
    const std::size_t N = r.left.size();
    std::vector<double> edc(N);
    double sum = 0.0;
    for (std::size_t n = N; n-- > 0;) {
        sum += r.left[n] * r.left[n] + r.right[n] * r.right[n];
        edc[n] = sum;
    }
    double sx = 0.0;
    double sy = 0.0;
    double sxx = 0.0;
    double sxy = 0.0;
    double count = 0.0;
    for (std::size_t n = 0; n < N; ++n) {
        const double db = 10.0 * std::log10(edc[n] / edc[0]);
        if (db <= -5.0 && db >= -35.0) {
            const double t = static_cast<double>(n) / rate;
            sx += t;
            sy += db;
            sxx += t * t;
            sxy += t * db;
            count += 1.0;
        }
    }
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return -60.0 / slope;
}

TEST(Reverb, DecayTimeMeasuredFromTheEnergyDecayCurveIsTheSetting) {
    for (const double rt60 : {0.5, 2.0, 8.0}) {
        for (const double size : {0.5, 1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << rt60 << " s, size " << size);
            const Response r = impulse_response({rt60, 0.0, 0.0, size, 1.0}, 1.3 * rt60 + 0.3);
            EXPECT_NEAR(measured_rt60(r), rt60, 0.1 * rt60);
        }
    }
}

// Echoes per second in windows of 20 ms from 100 ms on: the peaks of |h| (a
// sample larger than both neighbours) within 20 dB of the window's largest.
TEST(Reverb, EchoDensityPassesAThousandASecondAfter100Ms) {
    for (const double size : {0.25, 1.0, 2.0}) {
        SCOPED_TRACE(size);
        const Response r = impulse_response({2.0, 0.0, 0.5, size, 1.0}, 0.6);
        const std::size_t window = rate / 50;
        for (const auto* h : {&r.left, &r.right}) {
            for (std::size_t start = rate / 10; start + window < h->size(); start += window) {
                double largest = 0.0;
                for (std::size_t n = start; n < start + window; ++n) {
                    largest = std::max(largest, std::fabs((*h)[n]));
                }
                int echoes = 0;
                for (std::size_t n = start; n < start + window; ++n) {
                    const double v = std::fabs((*h)[n]);
                    if (v > std::fabs((*h)[n - 1]) && v > std::fabs((*h)[n + 1]) &&
                        v >= 0.1 * largest) {
                        ++echoes;
                    }
                }
                EXPECT_GT(echoes * 50, 1000) << "window at " << start;
            }
        }
    }
}

TEST(Reverb, TheTwoChannelsAreNearlyUncorrelated) {
    for (const double damping : {0.0, 0.5, 1.0}) {
        for (const double size : {0.25, 1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << "damping " << damping << ", size " << size);
            const Response r = impulse_response({2.0, 20.0, damping, size, 1.0}, 3.0);
            double lr = 0.0;
            double ll = 0.0;
            double rr = 0.0;
            for (std::size_t n = 0; n < r.left.size(); ++n) {
                lr += r.left[n] * r.right[n];
                ll += r.left[n] * r.left[n];
                rr += r.right[n] * r.right[n];
            }
            EXPECT_LT(std::fabs(lr / std::sqrt(ll * rr)), 0.3);
        }
    }
}

// The late response's spectrum, each segment's power spectrum normalised to
// its own total so that the decay weighs no segment above another, averaged
// over the segments from 0.2 s on; its smooth envelope the mean over a third
// of an octave around each bin. A mode that rings on stands above it.
//
// At the default size and above; below it the lines hold fewer modes than
// the decay asks for (Jot's criterion: their total delay at least 0.15 of the
// RT60) and single modes stand out further (docs/effects.md).
TEST(Reverb, NoModeRingsMoreThan6DbAboveTheSmoothEnvelope) {
    struct Room {
        double size;
        double decay;
    };
    for (const double damping : {0.0, 0.5}) {
        for (const Room room : {Room{1.0, 2.0}, Room{1.0, 8.0}, Room{2.0, 2.0}, Room{2.0, 8.0}}) {
            SCOPED_TRACE(testing::Message() << "damping " << damping << ", size " << room.size
                                            << ", " << room.decay << " s");
            const Response r =
                impulse_response({room.decay, 0.0, damping, room.size, 1.0}, 0.2 + room.decay);
            constexpr std::size_t segment = 4096;
            std::vector<double> mean(segment / 2 + 1, 0.0);
            for (const auto* h : {&r.left, &r.right}) {
                for (std::size_t start = rate / 5; start + segment <= h->size(); start += segment) {
                    const std::vector<double> psd = test::averaged_periodogram(
                        std::span(*h).subspan(start, segment), segment, rate);
                    double total = 0.0;
                    for (const double p : psd) total += p;
                    for (std::size_t k = 0; k < psd.size(); ++k) mean[k] += psd[k] / total;
                }
            }
            const double bin = static_cast<double>(rate) / segment;
            double worst = 0.0;
            for (std::size_t k = 0; k < mean.size(); ++k) {
                const double f = static_cast<double>(k) * bin;
                if (f < 100.0 || f > 15000.0) continue;
                const auto low = static_cast<std::size_t>(f * std::pow(2.0, -1.0 / 6.0) / bin);
                const auto high = static_cast<std::size_t>(f * std::pow(2.0, 1.0 / 6.0) / bin) + 1;
                double envelope = 0.0;
                for (std::size_t j = low; j <= high; ++j) envelope += mean[j];
                envelope /= static_cast<double>(high - low + 1);
                worst = std::max(worst, mean[k] / envelope);
            }
            EXPECT_LT(10.0 * std::log10(worst), 6.0);
        }
    }
}

}  // namespace
}  // namespace subsynth
