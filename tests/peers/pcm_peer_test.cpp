// Linear-PCM files checked against libsndfile, both ways: what we write it
// reads as the same codes, and what it writes (in its own header layouts) we
// read as its samples.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <functional>
#include <vector>

#include "tests/peers/sndfile_peer.hpp"
#include "tests/support/temp_dir.hpp"
#include "wavio/quantize.hpp"
#include "wavio/wav.hpp"

namespace subsynth {
namespace {

using test::TempDir;

// A test signal that visits every region of the quantiser: a slow sweep from
// beyond -1 to beyond +1, then a few special values.
std::vector<double> sweep(std::size_t n, double phase) {
    std::vector<double> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        // One full sine period over the n samples. With a peak of 1.2, samples where the sine
        // exceeds about 0.833 in size lie beyond full scale.
        s[i] = 1.2 * std::sin(phase +
                              6.283185307179586 * static_cast<double>(i) / static_cast<double>(n));
    }
    // These overwrite the first three samples, so n must be at least 3. They put the exact end
    // points and zero in the signal whatever the phase.
    s[0] = -1.0;
    s[1] = 1.0;
    s[2] = 0.0;
    return s;
}

// One encoding with its channel count, in a form that lets both tests loop over mono and stereo
// alike: the two functions always take a left and a right vector, and the mono ones ignore the
// right.
struct PcmCase {
    const char* name;
    int subformat;
    int bits;
    int channels;
    // Our code for a sample, as libsndfile's 32-bit integer scale states it.
    std::function<int(double)> peer_code;
    std::function<WavStatus(const std::vector<double>&, const std::vector<double>&,
                            const std::filesystem::path&)>
        write;
    // Returns the kit's status and fills the vectors with the decoded channels. A mono case leaves
    // the second vector untouched.
    std::function<WavStatus(std::vector<double>&, std::vector<double>&,
                            const std::filesystem::path&)>
        read;
};

std::vector<PcmCase> pcm_cases() {
    // libsndfile puts a 16-bit code in the upper half of an int, so code 1 reads as 65536 and code
    // -32768 as the lowest int.
    const auto code16 = [](double s) { return quantize_pcm16(s) * 65536; };
    // Eight-bit WAV codes are unsigned with 128 as the zero level. Taking 128 off first centres
    // them: code 0 becomes -128 * 2^24, the lowest int, and code 255 becomes 127 * 2^24.
    const auto code8 = [](double s) { return (quantize_pcm8(s) - 128) * 16777216; };
    // These four helpers adapt the kit's typed functions to the common signatures. The inner
    // lambdas capture by copy because they are stored in the returned cases and outlive this call.
    const auto write_mono = [](auto writer, int bits) {
        return [=](const std::vector<double>& l, const std::vector<double>&,
                   const std::filesystem::path& p) {
            return writer(MonoSound{44100, bits, static_cast<std::int32_t>(l.size()), l}, p);
        };
    };
    const auto write_stereo = [](auto writer, int bits) {
        return [=](const std::vector<double>& l, const std::vector<double>& r,
                   const std::filesystem::path& p) {
            return writer(StereoSound{44100, bits, static_cast<std::int32_t>(l.size()), l, r}, p);
        };
    };
    const auto read_mono = [](auto reader) {
        return [=](std::vector<double>& l, std::vector<double>&, const std::filesystem::path& p) {
            MonoSound m;
            const WavStatus s = reader(m, p);
            // Copied whatever the status is, so callers must check the status before they use the
            // samples.
            l = m.samples;
            return s;
        };
    };
    const auto read_stereo = [](auto reader) {
        return [=](std::vector<double>& l, std::vector<double>& r, const std::filesystem::path& p) {
            StereoSound m;
            const WavStatus s = reader(m, p);
            l = m.left;
            r = m.right;
            return s;
        };
    };
    return {
        {"pcm16 mono", SF_FORMAT_PCM_16, 16, 1, code16, write_mono(write_wav_pcm16_mono, 16),
         read_mono(read_wav_pcm16_mono)},
        {"pcm16 stereo", SF_FORMAT_PCM_16, 16, 2, code16, write_stereo(write_wav_pcm16_stereo, 16),
         read_stereo(read_wav_pcm16_stereo)},
        {"pcm8 mono", SF_FORMAT_PCM_U8, 8, 1, code8, write_mono(write_wav_pcm8_mono, 8),
         read_mono(read_wav_pcm8_mono)},
        {"pcm8 stereo", SF_FORMAT_PCM_U8, 8, 2, code8, write_stereo(write_wav_pcm8_stereo, 8),
         read_stereo(read_wav_pcm8_stereo)},
    };
}

TEST(PcmPeer, LibsndfileReadsOurCodes) {
    TempDir dir;
    const auto path = dir / "ours.wav";
    // An odd length exercises the 8-bit mono pad byte.
    const std::vector<double> left = sweep(20001, 0.0);
    const std::vector<double> right = sweep(20001, 1.0);
    for (const PcmCase& e : pcm_cases()) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(e.write(left, right, path).ok());
        // Read on the 32-bit scale that peer_code uses; the default sample type would be short.
        const test::PeerSound<int> r = test::peer_read<int>(path, e.channels);
        EXPECT_EQ(r.info.format, SF_FORMAT_WAV | e.subformat);
        EXPECT_EQ(r.info.samplerate, 44100);
        // The 8-bit mono file has 20001 data bytes and then a pad byte, which must not count as
        // another frame. The check is fatal because the loop below indexes by our length.
        ASSERT_EQ(r.info.frames, static_cast<sf_count_t>(left.size()));
        for (std::size_t i = 0; i < left.size(); ++i) {
            ASSERT_EQ(r.samples[i * e.channels], e.peer_code(left[i])) << i;
            if (e.channels == 2) {
                ASSERT_EQ(r.samples[i * 2 + 1], e.peer_code(right[i])) << i;
            }
        }
    }
}

TEST(PcmPeer, WeReadLibsndfilesFilesInItsLayouts) {
    TempDir dir;
    const auto path = dir / "peer.wav";
    // How libsndfile lays out the header around the same samples; each layout is tried with each
    // encoding.
    struct Layout {
        const char* name;
        int container;
        bool strings;
    };
    const Layout layouts[] = {
        {"plain WAV", SF_FORMAT_WAV, false},
        {"WAV with LIST strings", SF_FORMAT_WAV, true},
        {"extensible WAV (fmt of 40 bytes)", SF_FORMAT_WAVEX, false},
    };
    for (const PcmCase& e : pcm_cases()) {
        // Every code of the width, interleaved over the channels.
        const int codes = e.bits == 16 ? 65536 : 256;
        const int shift = e.bits == 16 ? 16 : 24;
        std::vector<int> interleaved;
        // The multiplier is odd and the number of codes a power of two, so each run of that many
        // indices visits every code once. In 16 bits, index 1 gives 7919 - 32768 = -24849. In
        // stereo the left channel gets the even codes and the right the odd ones. The largest
        // product, 131071 * 7919, still fits an int.
        for (int i = 0; i < codes * e.channels; ++i) {
            const int code = (i * 7919) % codes - codes / 2;  // a permutation of the codes
            // Moves the code to the top of the int, where libsndfile takes it from. The shift is
            // done on an unsigned value so that negative codes shift as plain bits: the 8-bit code
            // -1 becomes 0xFF000000.
            interleaved.push_back(static_cast<int>(static_cast<unsigned>(code) << shift));
        }
        for (const Layout& l : layouts) {
            SCOPED_TRACE(std::string(e.name) + ", " + l.name);
            test::peer_write(
                path, e.subformat, 32000, interleaved,
                {.container = l.container, .channels = e.channels, .strings = l.strings});
            // Declared inside the loop, so samples from an earlier layout can't pass for this
            // one's.
            std::vector<double> left, right;
            const WavStatus status = e.read(left, right, path);
            ASSERT_TRUE(status.ok()) << describe(status);
            ASSERT_EQ(left.size(), interleaved.size() / e.channels);
            for (std::size_t i = 0; i < left.size(); ++i) {
                const double scale = e.bits == 16 ? 32768.0 : 128.0;
                // Shifting back down keeps the sign and recovers the code. The scale is a power of
                // two, so exact equality is fair: the 8-bit code 111 must read as 0.8671875 and
                // -128 as -1.0.
                ASSERT_EQ(left[i], (interleaved[i * e.channels] >> shift) / scale) << i;
                if (e.channels == 2) {
                    ASSERT_EQ(right[i], (interleaved[i * 2 + 1] >> shift) / scale) << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace subsynth
