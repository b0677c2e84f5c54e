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
    // Defined below, after the encoder's table.
    constexpr std::uint8_t encode(std::int32_t q);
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

// What the encoder needs of a step index: the step and the parts of it that
// the difference is compared with, and 8 times the index, where the index's
// row of successors starts (see next_parts). Eight bytes, so that an entry's
// address is the row and the magnitude scaled by one addressing mode.
struct alignas(8) StepParts {
    std::uint16_t step;
    std::uint16_t half;     // step >> 1
    std::uint16_t quarter;  // step >> 2
    std::uint16_t row;      // 8 * step index

    friend constexpr bool operator==(const StepParts&, const StepParts&) = default;
};

constexpr StepParts parts_of(std::int32_t index) {
    const auto step = static_cast<std::uint16_t>(Coder::step_size[static_cast<std::size_t>(index)]);
    return {step, static_cast<std::uint16_t>(step >> 1), static_cast<std::uint16_t>(step >> 2),
            static_cast<std::uint16_t>(8 * index)};
}

using StepPartsTable = std::array<StepParts, static_cast<std::size_t>(Coder::max_index + 1)>;
using NextPartsTable = std::array<StepParts, 8 * static_cast<std::size_t>(Coder::max_index + 1)>;

constexpr StepPartsTable make_step_parts() {
    StepPartsTable table{};
    for (std::size_t index = 0; index < table.size(); ++index) {
        table[index] = parts_of(static_cast<std::int32_t>(index));
    }
    return table;
}

// Entry 8 * index + magnitude (the code without its sign bit): the parts of
// the step index that follows, clamped, so that the next sample's step is one
// load away from this sample's code.
constexpr NextPartsTable make_next_parts() {
    NextPartsTable table{};
    for (std::size_t row = 0; row < table.size(); ++row) {
        table[row] =
            parts_of(std::clamp(static_cast<std::int32_t>(row / 8) + Coder::index_adjust[row % 8],
                                0, Coder::max_index));
    }
    return table;
}

inline constexpr StepPartsTable step_parts = make_step_parts();
inline constexpr NextPartsTable next_parts = make_next_parts();

// An encoder's state as the tables read it: the predictor, and the parts of
// the step index, held wide so that they enter the arithmetic as loaded.
struct EncodeChain {
    std::int32_t predictor = 0;
    std::uint32_t step = step_parts[0].step;
    std::uint32_t half = step_parts[0].half;
    std::uint32_t quarter = step_parts[0].quarter;
    std::uint32_t row = step_parts[0].row;

    constexpr void take(const StepParts& p) {
        step = p.step;
        half = p.half;
        quarter = p.quarter;
        row = p.row;
    }
    constexpr StepParts parts() const {
        return {static_cast<std::uint16_t>(step), static_cast<std::uint16_t>(half),
                static_cast<std::uint16_t>(quarter), static_cast<std::uint16_t>(row)};
    }
    constexpr std::int32_t index() const { return static_cast<std::int32_t>(row / 8); }

    // Forms the code for the 16-bit value `q` and applies it; returns the code.
    // Each comparison gives a bit, and a part the difference reaches is taken
    // off it by a choice on that comparison, which runs beside the subtraction.
    // What is left, `rest`, is the difference less the parts taken, so the
    // change the code makes (an eighth of the step and those parts) is the
    // difference plus the eighth less `rest`: the new predictor is
    // q + (eighth - rest) when it rises, q - (eighth - rest) when it falls,
    // formed from q without summing the parts (q and the eighth, which is the
    // quarter halved, are added beside the comparisons, so that only the
    // subtraction of `rest` is left on the chain). Rising it can only pass the
    // top of the range and falling only the bottom; the falling case is the
    // rising one in ones' complement (~x = -1 - x reverses the order), so one
    // min() with the top clamps both. The next step's parts come from the
    // table entry of this index and magnitude, one load after the last bit.
    constexpr std::uint8_t encode(std::int32_t q) {
        const std::int32_t signed_diff = q - predictor;
        const std::int32_t sign = signed_diff >> 31;  // -1 where the predictor falls, else 0
        auto rest = static_cast<std::uint32_t>(signed_diff < 0 ? -signed_diff : signed_diff);
        const bool bit2 = rest >= step;
        rest = bit2 ? rest - step : rest;
        const bool bit1 = rest >= half;
        rest = bit1 ? rest - half : rest;
        const bool bit0 = rest >= quarter;
        rest = bit0 ? rest - quarter : rest;
        const std::int32_t from = (q ^ sign) + static_cast<std::int32_t>(quarter >> 1);
        predictor = sign ^ std::min(from - static_cast<std::int32_t>(rest), std::int32_t{32767});
        const std::uint32_t magnitude = 4U * bit2 + 2U * bit1 + (bit0 ? 1U : 0U);
        take(next_parts[row + magnitude]);
        return static_cast<std::uint8_t>((static_cast<std::uint32_t>(sign) & 8U) | magnitude);
    }
};

constexpr std::uint8_t Coder::encode(std::int32_t q) {
    EncodeChain chain{predictor};
    chain.take(step_parts[static_cast<std::size_t>(index)]);
    const std::uint8_t code = chain.encode(q);
    predictor = chain.predictor;
    index = chain.index();
    return code;
}

}  // namespace subsynth::ima
