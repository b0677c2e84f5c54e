// Seed corpora of the fuzz targets: for every reader, small valid files of its
// encoding as the library's own writer produces them, and the same files in the
// other layouts that readers meet:
//   plain        the writer's file as it is
//   empty        a record of no samples
//   chunks       odd-sized "LIST" and "JUNK" chunks, with their pad bytes,
//                before "fmt " and before "data"
//   fmt18/fmt40  the "fmt " chunk grown to 18 or 40 bytes, the extension zero
//   truncated    the file cut in the middle of its sample data
//   nofact       (G.711, IMA ADPCM, float) no "fact" chunk, the count taken from the data
//   plaintag     (24-bit and 32-bit PCM, float) the plain tag and a 16-byte "fmt "
//                in place of the extensible one
//   loud         (float) values beyond full scale, infinities and a NaN
//   blocks512,   (IMA ADPCM) libsndfile's files of 512-byte blocks of 1017
//   blocks1024   samples (at 22050 Hz) and 1024-byte blocks of 2041 (at 32000 Hz)
//
// The targets of the probe and of the reader by encoding (probe_wav, read_wav)
// take every file of every reader, named <encoding>_<layout>_<variant>.wav, and
// besides: the stereo G.711 and IMA ADPCM layouts of write_wav(), libsndfile's
// extensible files and files of encodings the kit does not decode, an
// extensible IMA ADPCM file whose block size follows from its block align, and
// RF64 files, with and without their "ds64" chunk.
//
// Usage: make_seeds <dir>, which writes <dir>/<reader>/<variant>.wav; the
// committed fuzz/corpus/ is its output.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <sndfile.h>

#include "wavio/any.hpp"
#include "wavio/wav.hpp"

namespace {

using namespace subsynth;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

struct Chunk {
    std::string id;
    Bytes body;
};

std::uint32_t get_u32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
void append_u32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The chunks of a well-formed RIFF/WAVE image, as our writers make them.
std::vector<Chunk> chunks_of(const Bytes& file) {
    std::vector<Chunk> chunks;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::uint32_t size = get_u32(file, at + 4);
        const auto body = file.begin() + static_cast<std::ptrdiff_t>(at + 8);
        chunks.push_back({std::string(file.begin() + static_cast<std::ptrdiff_t>(at), body - 4),
                          Bytes(body, body + size)});
        at += 8 + size + (size & 1U);
    }
    return chunks;
}

// "RIFF", the size of the rest, "WAVE", then the chunks, odd ones padded.
Bytes riff_wave(const std::vector<Chunk>& chunks) {
    Bytes rest = {'W', 'A', 'V', 'E'};
    for (const Chunk& c : chunks) {
        rest.insert(rest.end(), c.id.begin(), c.id.end());
        append_u32(rest, static_cast<std::uint32_t>(c.body.size()));
        rest.insert(rest.end(), c.body.begin(), c.body.end());
        if (c.body.size() % 2 != 0) rest.push_back(0);
    }
    Bytes file = {'R', 'I', 'F', 'F'};
    append_u32(file, static_cast<std::uint32_t>(rest.size()));
    file.insert(file.end(), rest.begin(), rest.end());
    return file;
}

std::vector<Chunk>::iterator find(std::vector<Chunk>& chunks, const std::string& id) {
    return std::find_if(chunks.begin(), chunks.end(), [&](const Chunk& c) { return c.id == id; });
}

// Odd-sized chunks that a reader skips, pad byte and all.
std::vector<Chunk> with_extra_chunks(std::vector<Chunk> chunks) {
    const Bytes info = {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 5, 0, 0, 0, 's', 'e', 'e', 'd', 0};
    chunks.insert(find(chunks, "fmt "), Chunk{"LIST", info});
    chunks.insert(find(chunks, "data"), Chunk{"JUNK", Bytes(7, 0)});
    return chunks;
}

// The "fmt " body grown to `size` bytes: the extra-size field at 16 states the
// bytes after it, extension bytes beyond the writer's own are zero.
std::vector<Chunk> with_format_size(std::vector<Chunk> chunks, std::size_t size) {
    Bytes& body = find(chunks, "fmt ")->body;
    body.resize(size);
    body[16] = static_cast<std::uint8_t>(size - 18);
    body[17] = 0;
    return chunks;
}

Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const Bytes& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "make_seeds: cannot write %s\n", p.c_str());
        std::exit(1);
    }
}

// A short signal that touches both ends of full scale and silence.
std::vector<double> signal(std::size_t length) {
    std::vector<double> s(length);
    for (std::size_t i = 0; i < length; ++i) {
        s[i] = std::sin(0.3 * static_cast<double>(i)) * 0.9;
    }
    if (length >= 3) {
        s[0] = -1.0;
        s[1] = 1.0;
        s[2] = 0.0;
    }
    return s;
}

// A writer, called for a record of `length` samples (frames) of signal().
using Write = std::function<WavStatus(std::int32_t length, const fs::path&)>;

template <class Writer>
Write mono(Writer writer, std::int32_t bits) {
    return [=](std::int32_t length, const fs::path& p) {
        return writer(MonoSound{8000, bits, length, signal(static_cast<std::size_t>(length))}, p);
    };
}

template <class Writer>
Write stereo(Writer writer, std::int32_t bits) {
    return [=](std::int32_t length, const fs::path& p) {
        std::vector<double> right = signal(static_cast<std::size_t>(length));
        std::reverse(right.begin(), right.end());
        return writer(StereoSound{8000, bits, length, signal(static_cast<std::size_t>(length)),
                                  std::move(right)},
                      p);
    };
}

// A file from libsndfile of `length` frames of signal() in every channel, in
// `format`.
void write_peer(const fs::path& p, int format, int channels, int sample_rate, std::size_t length) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(p.c_str(), SFM_WRITE, &info);
    std::vector<double> values;
    for (const double v : signal(length)) {
        values.insert(values.end(), static_cast<std::size_t>(channels), v);
    }
    if (file == nullptr ||
        sf_writef_double(file, values.data(), static_cast<sf_count_t>(length)) !=
            static_cast<sf_count_t>(length) ||
        sf_close(file) != 0) {
        std::fprintf(stderr, "make_seeds: libsndfile cannot write %s\n", p.c_str());
        std::exit(1);
    }
}

// A mono IMA ADPCM file from libsndfile, which picks its block size by the
// sample rate: a little over one block of signal().
void write_peer_ima(const fs::path& p, int sample_rate, std::size_t length) {
    write_peer(p, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, sample_rate, length);
}

struct SeedSet {
    const char* reader;  // the fuzz target, and the directory of its seeds
    Write write;
    std::int32_t length;             // samples (frames) in the seed files
    std::vector<std::size_t> grown;  // "fmt " sizes to grow to
};

// write_wav() for stereo records in `encoding`.
auto stereo_writer(subsynth::Encoding encoding) {
    return [encoding](const StereoSound& sound, const fs::path& p) {
        return write_wav(sound, p, encoding);
    };
}

Bytes written(const SeedSet& e, std::int32_t length, const fs::path& scratch) {
    if (const WavStatus s = e.write(length, scratch); !s.ok()) {
        std::fprintf(stderr, "make_seeds: %s: %s\n", e.reader, describe(s).c_str());
        std::exit(1);
    }
    return read_file(scratch);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <dir>\n");
        return 2;
    }
    const fs::path root = argv[1];
    const SeedSet encodings[] = {
        {"read_wav_pcm8_mono", mono(write_wav_pcm8_mono, 8), 37, {18, 40}},
        {"read_wav_pcm8_stereo", stereo(write_wav_pcm8_stereo, 8), 37, {18, 40}},
        {"read_wav_pcm16_mono", mono(write_wav_pcm16_mono, 16), 37, {18, 40}},
        {"read_wav_pcm16_stereo", stereo(write_wav_pcm16_stereo, 16), 37, {18, 40}},
        {"read_wav_mulaw_mono", mono(write_wav_mulaw_mono, 16), 37, {40}},
        {"read_wav_alaw_mono", mono(write_wav_alaw_mono, 16), 37, {40}},
        // Three blocks of 505 samples, the last one part silence.
        {"read_wav_ima_adpcm_mono", mono(write_wav_ima_adpcm_mono, 16), 1100, {40}},
        // Layouts that only the writer by encoding produces: seeds of the
        // targets of every encoding alone.
        {"mulaw_stereo", stereo(stereo_writer(subsynth::Encoding::mulaw), 16), 37, {}},
        {"alaw_stereo", stereo(stereo_writer(subsynth::Encoding::alaw), 16), 37, {}},
        {"ima_adpcm_stereo", stereo(stereo_writer(subsynth::Encoding::ima_adpcm), 16), 1100, {}},
        {"read_wav_pcm24_mono", mono(write_wav_pcm24_mono, 24), 37, {}},
        {"read_wav_pcm24_stereo", stereo(write_wav_pcm24_stereo, 24), 37, {}},
        {"read_wav_pcm32_mono", mono(write_wav_pcm32_mono, 32), 37, {}},
        {"read_wav_pcm32_stereo", stereo(write_wav_pcm32_stereo, 32), 37, {}},
        {"read_wav_float32_mono", mono(write_wav_float32_mono, 32), 37, {}},
        {"read_wav_float32_stereo", stereo(write_wav_float32_stereo, 32), 37, {}},
        {"read_wav_float64_mono", mono(write_wav_float64_mono, 64), 37, {}},
        {"read_wav_float64_stereo", stereo(write_wav_float64_stereo, 64), 37, {}},
    };
    // The union corpora of the targets that take every encoding.
    const fs::path unions[] = {root / "probe_wav", root / "read_wav"};
    for (const fs::path& u : unions) fs::create_directories(u);
    const std::string reader_prefix = "read_wav_";
    // A seed of one set: in its reader's own corpus (if it has a reader) and in
    // both union corpora.
    auto put = [&](const std::string& set, const std::string& variant, const Bytes& bytes) {
        std::string name = set;
        if (name.starts_with(reader_prefix)) {
            fs::create_directories(root / set);
            write_file(root / set / (variant + ".wav"), bytes);
            name.erase(0, reader_prefix.size());
        }
        for (const fs::path& u : unions) write_file(u / (name + "_" + variant + ".wav"), bytes);
    };
    const fs::path scratch = root / "scratch.tmp";
    for (const SeedSet& e : encodings) {
        const Bytes plain = written(e, e.length, scratch);
        put(e.reader, "plain", plain);
        put(e.reader, "empty", written(e, 0, scratch));

        const std::vector<Chunk> chunks = chunks_of(plain);
        put(e.reader, "chunks", riff_wave(with_extra_chunks(chunks)));
        for (const std::size_t size : e.grown) {
            put(e.reader, "fmt" + std::to_string(size), riff_wave(with_format_size(chunks, size)));
        }
        // Our writers put "data" last: keep about half of its bytes.
        const std::size_t cut = plain.size() - (chunks.back().body.size() + 1) / 2;
        put(e.reader, "truncated",
            Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(cut)));
        if (std::vector<Chunk> no_fact = chunks; find(no_fact, "fact") != no_fact.end()) {
            no_fact.erase(find(no_fact, "fact"));
            put(e.reader, "nofact", riff_wave(no_fact));
        }
        std::vector<Chunk> plain_tag = chunks;
        if (Bytes& body = find(plain_tag, "fmt ")->body; body.size() == 40) {
            // The sub-format's tag, eight bytes into the extension, as the tag.
            body[0] = body[24];
            body[1] = body[25];
            body.resize(16);
            put(e.reader, "plaintag", riff_wave(plain_tag));
        }
    }
    // Float files keep what lies beyond full scale: large values, infinities, a NaN.
    for (const auto& [reader, encoding] : {std::pair{"read_wav_float32_mono", Encoding::float32},
                                           std::pair{"read_wav_float64_mono", Encoding::float64}}) {
        const MonoSound loud{8000, 0, 6, {3.5, -1e30, 1e300, INFINITY, -INFINITY, NAN}};
        if (!write_wav(loud, scratch, encoding).ok()) std::exit(1);
        put(reader, "loud", read_file(scratch));
    }
    write_peer_ima(scratch, 22050, 1200);
    put("read_wav_ima_adpcm_mono", "blocks512", read_file(scratch));
    write_peer_ima(scratch, 32000, 2200);
    put("read_wav_ima_adpcm_mono", "blocks1024", read_file(scratch));

    // libsndfile's extensible files, and files of encodings the kit does not decode.
    const std::pair<const char*, int> peers[] = {
        {"wavex_pcm16_stereo", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16},
        {"wavex_mulaw_stereo", SF_FORMAT_WAVEX | SF_FORMAT_ULAW},
        {"wavex_pcm8_stereo", SF_FORMAT_WAVEX | SF_FORMAT_PCM_U8},
        {"ima_adpcm_stereo", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM},
        {"pcm24_stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"float_stereo", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT},
        {"ms_adpcm_stereo", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM},
        {"gsm_mono", SF_FORMAT_WAV | SF_FORMAT_GSM610},
    };
    for (const auto& [name, format] : peers) {
        const bool mono_only = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_GSM610;
        write_peer(scratch, format, mono_only ? 1 : 2, 8000, 700);
        put(name, "sndfile", read_file(scratch));
    }
    fs::remove(scratch);

    // An extensible IMA ADPCM file as FFmpeg writes one at 96 kHz: the
    // extension holds the valid bits (4) and a 2041-sample block follows from
    // the block align of 1024; then an RF64 header.
    Bytes fmt = {0xFE, 0xFF, 1,    0, 0x00, 0x77, 0x01, 0x00, 0x80, 0x3E, 0,    0,   0x00, 0x04,
                 4,    0,    22,   0, 4,    0,    4,    0,    0,    0,    0x11, 0,   0,    0,
                 0,    0,    0x10, 0, 0x80, 0,    0,    0xAA, 0,    0x38, 0x9B, 0x71};
    Bytes block(1024, 0x5A);
    block[2] = 10;
    Bytes fact;
    append_u32(fact, 2041);
    put("extensible_ima_adpcm", "mono",
        riff_wave({{"fmt ", fmt}, {"fact", fact}, {"data", block}}));
    Bytes rf64 = written(encodings[2], 8, root / "scratch.tmp");
    fs::remove(root / "scratch.tmp");
    std::copy_n("RF64", 4, rf64.begin());
    put("rf64", "pcm16_mono", rf64);
    // An RF64 file as FFmpeg writes one: "ds64" states the sizes, "data" 0xFFFFFFFF.
    std::vector<Chunk> rf64_chunks = chunks_of(written(encodings[2], 8, root / "scratch.tmp"));
    fs::remove(root / "scratch.tmp");
    Bytes ds64;
    for (const std::uint32_t field : {0xFFFFFFFFU, 0U, 16U, 0U, 8U, 0U, 0U}) {
        append_u32(ds64, field);
    }
    rf64_chunks.insert(rf64_chunks.begin(), Chunk{"ds64", ds64});
    Bytes with_ds64 = riff_wave(rf64_chunks);
    std::copy_n("RF64", 4, with_ds64.begin());
    const std::size_t data_size_at = with_ds64.size() - 16 - 4;
    for (std::size_t i = 0; i < 4; ++i) with_ds64[data_size_at + i] = 0xFF;
    put("rf64", "ds64_pcm16_mono", with_ds64);
    return 0;
}
