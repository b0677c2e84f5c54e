// The IMA ADPCM coder: four-bit codes that move a predictor by steps from an
// adaptive step table. Internal to the library; used by ima_adpcm.cpp.
//
// State: the predictor (kept within -32768 to 32767) and the step index (kept
// within 0 to 88). Code bits: 3 the sign (set: the predictor falls), 2, 1, 0
// the step, half the step, a quarter of the step.
//
// Reconstruction of a code c, with step = step_size[index]:
//   delta = step/8 + (c & 1 ? step/4) + (c & 2 ? step/2) + (c & 4 ? step)
//   predictor = clamp(predictor -/+ delta, -32768, 32767)
//   index = clamp(index + index_adjust[c], 0, 88)
// The encoder forms c from the difference q - predictor by comparing it with
// step, step/2 and step/4 in turn, subtracting each part it takes, then applies
// the same reconstruction, so that encoder and decoder stay in step.
//
// The algorithm and both tables are those of the IMA ADPCM recommended practice
// (Interactive Multimedia Association, 1992), which every reader and writer of
// these files follows: an entry off by one changes every later sample.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace subsynth::ima {

struct Coder {
    // The step sizes of the recommended practice, indexed by the step index:
    // each about 1.1 times the one before, from 7 to full scale.
    static constexpr std::array<std::int32_t, 89> step_size = {
        7,     8,     9,     10,    11,    12,    13,    14,    16,    17,     // 0-9
        19,    21,    23,    25,    28,    31,    34,    37,    41,    45,     // 10-19
        50,    55,    60,    66,    73,    80,    88,    97,    107,   118,    // 20-29
        130,   143,   157,   173,   190,   209,   230,   253,   279,   307,    // 30-39
        337,   371,   408,   449,   494,   544,   598,   658,   724,   796,    // 40-49
        876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,   // 50-59
        2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,   // 60-69
        5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487, 12635, 13899,  // 70-79
        15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,         // 80-88
    };
    static constexpr std::int32_t max_index = 88;

    // Step index adjustment, indexed by the code; the sign bit does not matter.
    // clang-format off
    static constexpr std::array<std::int32_t, 16> index_adjust = {
        -1, -1, -1, -1, 2, 4, 6, 8,  // codes 0-7 (rising): magnitudes 0-3 shrink, 4-7 grow
        -1, -1, -1, -1, 2, 4, 6, 8,  // codes 8-15 (falling): the same
    };
    // clang-format on

    std::int32_t predictor = 0;
    std::int32_t index = 0;  // 0 to max_index; a caller setting it checks that first

    // Applies code `code` (0 to 15); returns the new predictor. Defined below,
    // after the reconstruction table it reads.
    constexpr std::int32_t decode(std::uint8_t code);

    // Forms the code for the 16-bit value `q` and applies it; returns the code.
    // Each comparison gives a bit (0 or 1), with the same result as the
    // step-by-step tests. The part a bit takes off the difference is taken as
    // the smaller of the difference and the difference less the part, in
    // unsigned arithmetic: below the part the subtraction wraps far above it
    // (the difference is at most 65535). That is one conditional move on the
    // chain that runs from sample to sample through the predictor, where a
    // mask of the bit takes three steps more and a branch is unpredictable.
    constexpr std::uint8_t encode(std::int32_t q) {
        const std::int32_t signed_diff = q - predictor;
        const std::int32_t negative = signed_diff < 0;
        auto diff = static_cast<std::uint32_t>(negative != 0 ? -signed_diff : signed_diff);
        const std::int32_t step = step_size[static_cast<std::size_t>(index)];
        const auto whole = static_cast<std::uint32_t>(step);
        const auto half = static_cast<std::uint32_t>(step / 2);
        const std::int32_t bit2 = diff >= whole;
        diff = std::min(diff, diff - whole);
        const std::int32_t bit1 = diff >= half;
        diff = std::min(diff, diff - half);
        const std::int32_t bit0 = diff >= static_cast<std::uint32_t>(step / 4);
        // decode(code), from the bits as they stand rather than from the code,
        // and with the step index moved by a choice on the step bit rather than
        // a table load: predicted, it lets the next sample's step size be
        // fetched before this sample's comparisons are done.
        const std::int32_t delta =
            (step >> 3) + ((step >> 2) & -bit0) + ((step >> 1) & -bit1) + (step & -bit2);
        predictor = std::clamp(negative != 0 ? predictor - delta : predictor + delta,
                               std::int32_t{-32768}, std::int32_t{32767});
        const std::int32_t adjust = bit2 != 0 ? 2 + 4 * bit1 + 2 * bit0 : -1;
        index = std::clamp(index + adjust, std::int32_t{0}, max_index);
        return static_cast<std::uint8_t>((negative << 3) | (bit2 << 2) | (bit1 << 1) | bit0);
    }
};

// The reconstruction of every code at every step index, worked out once from
// the rule above. Entry 16 * index + code holds the signed change of the
// predictor (minus where the sign bit is set) and 16 times the step index that
// follows, clamped: where the next code's entry starts. Both are pure
// functions of (index, code), so a decoder that looks them up does the rule's
// shifts, masks and index clamp once per entry instead of once per sample; only
// the predictor's clamp, which depends on the predictor, stays in the chain.
struct Reconstruction {
    std::int32_t delta;
    std::uint32_t next_row;
};

using ReconstructionTable =
    std::array<Reconstruction, 16 * static_cast<std::size_t>(Coder::max_index + 1)>;

constexpr ReconstructionTable make_reconstruction() {
    ReconstructionTable table{};
    for (std::size_t row = 0; row < table.size(); row += 16) {
        const std::int32_t step = Coder::step_size[row / 16];
        for (std::size_t code = 0; code < 16; ++code) {
            const std::int32_t magnitude = (step >> 3) + ((code & 1) != 0 ? step >> 2 : 0) +
                                           ((code & 2) != 0 ? step >> 1 : 0) +
                                           ((code & 4) != 0 ? step : 0);
            const std::int32_t next =
                std::clamp(static_cast<std::int32_t>(row / 16) + Coder::index_adjust[code], 0,
                           Coder::max_index);
            table[row + code] = {(code & 8) != 0 ? -magnitude : magnitude,
                                 static_cast<std::uint32_t>(16 * next)};
        }
    }
    return table;
}

inline constexpr ReconstructionTable reconstruction = make_reconstruction();

// A decoder's state as the table reads it: the predictor, and the step index
// kept as 16 times itself, the start of its row of entries, so that a code's
// entry is one addition away.
struct DecodeChain {
    std::int32_t predictor = 0;
    std::size_t row = 0;  // 16 * step index

    // Applies code `code` (0 to 15); returns the new predictor.
    constexpr std::int32_t decode(std::uint8_t code) {
        const Reconstruction& r = reconstruction[row + (code & 15U)];
        predictor = std::clamp(predictor + r.delta, std::int32_t{-32768}, std::int32_t{32767});
        row = r.next_row;
        return predictor;
    }
};

constexpr std::int32_t Coder::decode(std::uint8_t code) {
    DecodeChain chain{predictor, static_cast<std::size_t>(16 * index)};
    chain.decode(code);
    index = static_cast<std::int32_t>(chain.row / 16);
    return predictor = chain.predictor;
}

}  // namespace subsynth::ima
