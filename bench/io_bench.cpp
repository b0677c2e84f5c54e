// Every WAV writer and reader of the library, each registered next to
// libsndfile doing the same work: the whole workload written to a file in /tmp
// (opened, filled and closed within the timed call), and the same file read
// back into freshly allocated arrays. Items are samples, so the stereo cases
// count two per frame.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "bench/cases.hpp"
#include "bench/workload.hpp"
#include "wavio/detail/codec.hpp"
#include "wavio/detail/ima_coder.hpp"
#include "wavio/quantize.hpp"
#include "wavio/wav.hpp"

namespace subsynth::bench {
namespace {

using MonoWriter = WavStatus (*)(const MonoSound&, const std::filesystem::path&);
using MonoReader = WavStatus (*)(MonoSound&, const std::filesystem::path&);
using StereoWriter = WavStatus (*)(const StereoSound&, const std::filesystem::path&);
using StereoReader = WavStatus (*)(StereoSound&, const std::filesystem::path&);

std::string temp_file(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("subsynth-bench-" + name + ".wav")).string();
}

// Each timed write creates its file afresh. Truncating the previous one
// instead would make the file system flush it to disk at close (ext4 does so
// for a file truncated and rewritten), which times the disk, not the writer.
void remove_untimed(benchmark::State& state, const std::string& path) {
    state.PauseTiming();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    state.ResumeTiming();
}

void count_samples(benchmark::State& state, std::size_t channels) {
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(length * channels));
}

template <class Sound, class Writer>
void ours_write(benchmark::State& state, const Sound& sound, Writer write,
                const std::string& path) {
    for (auto _ : state) {
        remove_untimed(state, path);
        if (const WavStatus s = write(sound, path); !s.ok()) {
            state.SkipWithError(describe(s).c_str());
            break;
        }
    }
}

template <class Sound, class Writer, class Reader>
void ours_read(benchmark::State& state, const Sound& sound, Writer write, Reader read,
               const std::string& path) {
    if (const WavStatus s = write(sound, path); !s.ok()) {
        state.SkipWithError(describe(s).c_str());
        return;
    }
    for (auto _ : state) {
        Sound back;
        if (const WavStatus s = read(back, path); !s.ok()) {
            state.SkipWithError(describe(s).c_str());
            break;
        }
        benchmark::DoNotOptimize(back);
    }
}

bool peer_write(benchmark::State& state, const std::string& path, int format, int channels,
                const std::vector<double>& frames) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        state.SkipWithError(sf_strerror(nullptr));
        return false;
    }
    const auto count = static_cast<sf_count_t>(frames.size() / static_cast<std::size_t>(channels));
    const sf_count_t written = sf_writef_double(f, frames.data(), count);
    sf_close(f);
    if (written != count) {
        state.SkipWithError("libsndfile wrote fewer frames than it was given");
        return false;
    }
    return true;
}

void peer_writes(benchmark::State& state, int format, int channels,
                 const std::vector<double>& frames, const std::string& path) {
    for (auto _ : state) {
        remove_untimed(state, path);
        if (!peer_write(state, path, format, channels, frames)) {
            break;
        }
    }
}

void peer_reads(benchmark::State& state, int format, int channels,
                const std::vector<double>& frames, const std::string& path) {
    if (!peer_write(state, path, format, channels, frames)) {
        return;
    }
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        if (f == nullptr) {
            state.SkipWithError(sf_strerror(nullptr));
            break;
        }
        std::vector<double> back(static_cast<std::size_t>(info.frames * info.channels));
        const sf_count_t got = sf_readf_double(f, back.data(), info.frames);
        sf_close(f);
        if (got != info.frames) {
            state.SkipWithError("libsndfile read fewer frames than the file states");
            break;
        }
        benchmark::DoNotOptimize(back.data());
    }
}

// One encoding and channel layout: our writer and reader and libsndfile's, in the order write ours,
// write theirs, read ours, read theirs.
struct MonoCase {
    const char* name;
    MonoWriter write;
    MonoReader read;
    int peer_format;
};

struct StereoCase {
    const char* name;
    StereoWriter write;
    StereoReader read;
    int peer_format;
};

template <class F>
void add(const std::string& name, F&& fn) {
    benchmark::RegisterBenchmark(name.c_str(), std::forward<F>(fn))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void add_mono(const MonoCase& c) {
    const std::string base = c.name;
    const std::string ours_path = temp_file(base + "-ours");
    const std::string peer_path = temp_file(base + "-libsndfile");
    add(base + "/write/" + ours, [=](benchmark::State& s) {
        ours_write(s, mono_signal(), c.write, ours_path);
        count_samples(s, 1);
    });
    add(base + "/write/" + peer, [=](benchmark::State& s) {
        peer_writes(s, c.peer_format, 1, mono_signal().samples, peer_path);
        count_samples(s, 1);
    });
    add(base + "/read/" + ours, [=](benchmark::State& s) {
        ours_read(s, mono_signal(), c.write, c.read, ours_path);
        count_samples(s, 1);
    });
    add(base + "/read/" + peer, [=](benchmark::State& s) {
        peer_reads(s, c.peer_format, 1, mono_signal().samples, peer_path);
        count_samples(s, 1);
    });
}

void add_stereo(const StereoCase& c) {
    const std::string base = c.name;
    const std::string ours_path = temp_file(base + "-ours");
    const std::string peer_path = temp_file(base + "-libsndfile");
    add(base + "/write/" + ours, [=](benchmark::State& s) {
        ours_write(s, stereo_signal(), c.write, ours_path);
        count_samples(s, 2);
    });
    add(base + "/write/" + peer, [=](benchmark::State& s) {
        peer_writes(s, c.peer_format, 2, stereo_interleaved(), peer_path);
        count_samples(s, 2);
    });
    add(base + "/read/" + ours, [=](benchmark::State& s) {
        ours_read(s, stereo_signal(), c.write, c.read, ours_path);
        count_samples(s, 2);
    });
    add(base + "/read/" + peer, [=](benchmark::State& s) {
        peer_reads(s, c.peer_format, 2, stereo_interleaved(), peer_path);
        count_samples(s, 2);
    });
}

// A write over the file the previous one left: ours goes to a temporary that
// is flushed to the disk and renamed over it; libsndfile truncates the file and
// rewrites it in place, which ext4 flushes at the close on its own. The
// difference is the price of the stable replacement.
void add_replace() {
    const std::string ours_path = temp_file("replace-ours");
    const std::string peer_path = temp_file("replace-libsndfile");
    add(std::string("pcm16_mono/replace/") + ours, [=](benchmark::State& s) {
        for (auto _ : s) {
            if (const WavStatus st = write_wav_pcm16_mono(mono_signal(), ours_path); !st.ok()) {
                s.SkipWithError(describe(st).c_str());
                break;
            }
        }
        count_samples(s, 1);
    });
    add(std::string("pcm16_mono/replace/") + peer, [=](benchmark::State& s) {
        for (auto _ : s) {
            if (!peer_write(s, peer_path, SF_FORMAT_PCM_16, 1, mono_signal().samples)) {
                break;
            }
        }
        count_samples(s, 1);
    });
}

// The IMA ADPCM coder alone over the workload's 16-bit values, in memory: each
// code needs the predictor and step index the one before left, so this is the
// latency of the serial chain that bounds the writer, with no file, no
// quantisation and no block layout around it.
void add_ima_chain() {
    add("ima_adpcm_mono/coder_chain", [](benchmark::State& s) {
        std::vector<std::int16_t> values(length);
        quantize_pcm16_block(mono_signal().samples, values);
        for (auto _ : s) {
            ima::EncodeChain coder;
            unsigned sum = 0;
            for (const std::int16_t v : values) {
                sum += coder.encode(v);
            }
            benchmark::DoNotOptimize(sum);
        }
        count_samples(s, 1);
    });
}

// The IMA ADPCM block steps alone, in memory, as a stream runs them: the
// workload encoded and decoded 4,040 frames (eight blocks) a call, with no
// file around them. The encoding includes the quantiser; the decoding writes
// the doubles.
void add_ima_blocks(const std::string& layout, std::size_t channels) {
    constexpr std::size_t run = 8 * 505;
    const auto sound = [channels] {
        std::vector<std::span<const double>> arrays;
        if (channels == 1) {
            arrays.emplace_back(mono_signal().samples);
        } else {
            arrays.emplace_back(stereo_signal().left);
            arrays.emplace_back(stereo_signal().right);
        }
        return arrays;
    };
    const codec::Codec& ima = codec::codec_of(Encoding::ima_adpcm);
    const std::size_t unit_bytes = 256 * channels;
    const std::size_t units = (length + 504) / 505;
    add("ima_adpcm_" + layout + "/encode_blocks", [=, &ima](benchmark::State& s) {
        const auto arrays = sound();
        std::vector<std::uint8_t> bytes(units * unit_bytes);
        for (auto _ : s) {
            codec::EncodeState state;
            for (std::size_t at = 0; at < length; at += run) {
                const std::size_t n = std::min(run, length - at);
                std::array<std::span<const double>, codec::max_channels> views;
                for (std::size_t c = 0; c < channels; ++c) {
                    views[c] = arrays[c].subspan(at, n);
                }
                ima.encode(
                    state, std::span(views).first(channels),
                    std::span(bytes).subspan(at / 505 * unit_bytes, (n + 504) / 505 * unit_bytes));
            }
            benchmark::DoNotOptimize(bytes.data());
        }
        count_samples(s, channels);
    });
    add("ima_adpcm_" + layout + "/decode_blocks", [=, &ima](benchmark::State& s) {
        const auto arrays = sound();
        std::vector<std::uint8_t> bytes(units * unit_bytes);
        codec::EncodeState state;
        ima.encode(state, arrays, bytes);
        const codec::ReadPlan plan{.unit_bytes = unit_bytes, .unit_frames = 505};
        std::vector<std::vector<double>> out(channels, std::vector<double>(length));
        for (auto _ : s) {
            for (std::size_t at = 0; at < length; at += run) {
                const std::size_t n = std::min(run, length - at);
                std::array<std::span<double>, codec::max_channels> views;
                for (std::size_t c = 0; c < channels; ++c) {
                    views[c] = std::span(out[c]).subspan(at, n);
                }
                if (!ima.decode(plan, bytes.data() + at / 505 * unit_bytes, n,
                                std::span(views).first(channels))
                         .ok()) {
                    s.SkipWithError("the decoder refused the encoder's blocks");
                    return;
                }
            }
            benchmark::DoNotOptimize(out[0].data());
        }
        count_samples(s, channels);
    });
}

}  // namespace

void register_io_benchmarks() {
    add_mono({"pcm16_mono", write_wav_pcm16_mono, read_wav_pcm16_mono, SF_FORMAT_PCM_16});
    add_stereo({"pcm16_stereo", write_wav_pcm16_stereo, read_wav_pcm16_stereo, SF_FORMAT_PCM_16});
    add_mono({"pcm8_mono", write_wav_pcm8_mono, read_wav_pcm8_mono, SF_FORMAT_PCM_U8});
    add_stereo({"pcm8_stereo", write_wav_pcm8_stereo, read_wav_pcm8_stereo, SF_FORMAT_PCM_U8});
    add_mono({"mulaw_mono", write_wav_mulaw_mono, read_wav_mulaw_mono, SF_FORMAT_ULAW});
    add_mono({"alaw_mono", write_wav_alaw_mono, read_wav_alaw_mono, SF_FORMAT_ALAW});
    add_mono(
        {"ima_adpcm_mono", write_wav_ima_adpcm_mono, read_wav_ima_adpcm_mono, SF_FORMAT_IMA_ADPCM});
    add_mono({"pcm24_mono", write_wav_pcm24_mono, read_wav_pcm24_mono, SF_FORMAT_PCM_24});
    add_mono({"pcm32_mono", write_wav_pcm32_mono, read_wav_pcm32_mono, SF_FORMAT_PCM_32});
    add_mono({"float32_mono", write_wav_float32_mono, read_wav_float32_mono, SF_FORMAT_FLOAT});
    add_mono({"float64_mono", write_wav_float64_mono, read_wav_float64_mono, SF_FORMAT_DOUBLE});
    add_replace();
    add_ima_chain();
    add_ima_blocks("mono", 1);
    add_ima_blocks("stereo", 2);
}

}  // namespace subsynth::bench
