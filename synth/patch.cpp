// The ranges of a patch: see synth/patch.hpp.
#include "synth/patch.hpp"

#include <charconv>
#include <climits>
#include <cmath>

namespace subsynth {
namespace {

// Collects the first fault; later checks of a faulty patch add nothing.
class Checker {
public:
    bool fail(const std::string& key, const std::string& message) {
        if (!first_) {
            first_ = PatchError{key, message};
        }
        return false;
    }
    bool finite(const std::string& key, double value) {
        return std::isfinite(value) ||
               fail(key, "must be a finite number, got " + number_text(value));
    }
    [[nodiscard]] const std::optional<PatchError>& first() const { return first_; }

private:
    std::optional<PatchError> first_;
};

std::string hz(double value) { return number_text(value) + " Hz"; }

// A time of 0 or more, a whole number when it counts samples, and at most
// `limit` samples before the truncation.
bool check_time(Checker& c, const std::string& key, Time time, int sample_rate, double limit,
                const std::string& limit_text) {
    if (!c.finite(key, time.amount)) {
        return false;
    }
    if (time.amount < 0.0) {
        return c.fail(key, "must be 0 or more, got " + number_text(time.amount));
    }
    if (time.unit == TimeUnit::samples && std::trunc(time.amount) != time.amount) {
        return c.fail(key, "must be a whole number of samples, got " + number_text(time.amount));
    }
    const double samples = time.unit == TimeUnit::samples ? time.amount : time.amount * sample_rate;
    if (samples > limit) {
        const std::string unit = time.unit == TimeUnit::samples ? " samples" : " s";
        return c.fail(key, "must be " + limit_text + ", got " + number_text(time.amount) + unit);
    }
    return true;
}

void check_duration(Checker& c, const Patch& patch) {
    const double longest = INT_MAX;
    const std::string limit = "at most " + number_text(longest) + " samples (" +
                              number_text(std::floor(longest / patch.sample_rate)) + " s at " +
                              hz(patch.sample_rate) + ") to fit a sound record";
    if (c.finite("duration", patch.duration.amount) && !(patch.duration.amount > 0.0)) {
        c.fail("duration", "must be above 0, got " + number_text(patch.duration.amount));
    }
    if (c.first() ||
        !check_time(c, "duration", patch.duration, patch.sample_rate, longest, limit)) {
        return;
    }
    if (to_samples(patch.duration, patch.sample_rate) < 1) {
        const std::string unit = patch.duration.unit == TimeUnit::samples ? " samples" : " s";
        c.fail("duration",
               "must last at least one sample, got " + number_text(patch.duration.amount) + unit);
    }
}

void check_envelope(Checker& c, const std::string& key, const Envelope& e, const Patch& patch) {
    const int length = length_in_samples(patch);
    const std::string limit = "within the sound (at most " + std::to_string(length) + " samples)";
    const auto time = [&](const char* name, Time t) {
        return check_time(c, key + "." + name, t, patch.sample_rate, length, limit);
    };
    if (!time("attack", e.attack) || !time("decay", e.decay)) {
        return;
    }
    if (!c.finite(key + ".sustain", e.sustain)) {
        return;
    }
    if (!(e.sustain >= 0.0 && e.sustain <= 1.0)) {
        c.fail(key + ".sustain", "must be from 0 to 1, got " + number_text(e.sustain));
        return;
    }
    if (time("release", e.release) && e.gate) {
        time("gate", *e.gate);
    }
}

// One frequency in Hz, strictly between 0 and half the sample rate once
// normalised as the designs see it (Hz / sample rate, below 0.5).
bool check_hz(Checker& c, const std::string& key, double value, int sample_rate,
              const std::string& what) {
    const double fc = value / sample_rate;
    if (fc > 0.0 && fc < 0.5) {
        return true;
    }
    return c.fail(key, "must keep " + what + " above 0 and below half the sample rate (" +
                           hz(sample_rate / 2.0) + "), got " + hz(value));
}

// A fixed frequency, or both ends of a sweep: base (e = 0) and base + depth
// (e = 1), the latter formed as the track forms it.
bool check_control(Checker& c, const std::string& key, const Control& f, int sample_rate) {
    if (!f.swept) {
        return c.finite(key, f.base) && check_hz(c, key, f.base, sample_rate, "the frequency");
    }
    return c.finite(key + ".base", f.base) && c.finite(key + ".depth", f.depth) &&
           check_hz(c, key + ".base", f.base, sample_rate, "the base") &&
           check_hz(c, key + ".depth", 1.0 * f.depth + f.base, sample_rate, "base + depth");
}

void check_oscillator(Checker& c, const std::string& key, const Oscillator& o, const Patch& patch) {
    if (o.frequency.swept && o.wave != Wave::triangle) {
        c.fail(key + ".frequency", "must be a fixed number for a " + std::string(name_of(o.wave)) +
                                       " (only the triangle follows a sweep), got a sweep");
        return;
    }
    if (check_control(c, key + ".frequency", o.frequency, patch.sample_rate) && o.frequency.swept) {
        check_envelope(c, key + ".envelope", o.envelope, patch);
    }
}

void check_edges(Checker& c, const std::string& key, const Filter& f) {
    const bool below_at_rest = f.frequency.base < f.upper.base;
    const bool below_at_full =
        1.0 * f.frequency.depth + f.frequency.base < 1.0 * f.upper.depth + f.upper.base;
    if (!below_at_rest || !below_at_full) {
        c.fail(
            key + ".high",
            "must stay above the lower edge at every sample, got " +
                hz(below_at_rest ? 1.0 * f.upper.depth + f.upper.base : f.upper.base) +
                " against " +
                hz(below_at_rest ? 1.0 * f.frequency.depth + f.frequency.base : f.frequency.base));
    }
}

void check_filter(Checker& c, const std::string& key, const Filter& f, const Patch& patch) {
    const BiquadDesign design = f.shape.design;
    const bool edges = has_edges(design);
    if (!check_control(c, key + (edges ? ".low" : ".frequency"), f.frequency, patch.sample_rate)) {
        return;
    }
    if (edges) {
        if (!check_control(c, key + ".high", f.upper, patch.sample_rate)) {
            return;
        }
        check_edges(c, key, f);
    } else if (c.finite(key + ".q", f.shape.Q) && !(f.shape.Q > 0.0)) {
        c.fail(key + ".q", "must be above 0, got " + number_text(f.shape.Q));
    }
    if (has_gain_term(design) && c.finite(key + ".g", f.shape.g) && !(f.shape.g >= -1.0)) {
        c.fail(key + ".g", "must be -1 or more, got " + number_text(f.shape.g));
    }
    if (f.frequency.swept || (edges && f.upper.swept)) {
        check_envelope(c, key + ".envelope", f.envelope, patch);
    }
}

}  // namespace

std::string number_text(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return {text, end};
}

int to_samples(Time time, int sample_rate) {
    if (time.unit == TimeUnit::samples) {
        return static_cast<int>(time.amount);
    }
    return static_cast<int>(time.amount * sample_rate);
}

int length_in_samples(const Patch& patch) { return to_samples(patch.duration, patch.sample_rate); }

std::optional<PatchError> validate_patch(const Patch& patch) {
    Checker c;
    if (patch.sample_rate < min_sample_rate || patch.sample_rate > max_sample_rate) {
        c.fail("sample_rate", "must be from " + std::to_string(min_sample_rate) + " to " +
                                  std::to_string(max_sample_rate) + ", got " +
                                  std::to_string(patch.sample_rate));
        return c.first();
    }
    check_duration(c, patch);
    if (c.first()) {
        return c.first();
    }
    if (c.finite("tuning", patch.tuning) && !(patch.tuning > 0.0)) {
        c.fail("tuning", "must be above 0, got " + number_text(patch.tuning));
    }
    if (patch.voices.empty()) {
        c.fail("voice", "must hold at least one voice, got none");
    }
    for (std::size_t v = 0; v < patch.voices.size() && !c.first(); ++v) {
        const Voice& voice = patch.voices[v];
        const std::string key = "voice[" + std::to_string(v + 1) + "]";
        check_oscillator(c, key + ".oscillator", voice.oscillator, patch);
        if (voice.filter) {
            check_filter(c, key + ".filter", *voice.filter, patch);
        }
        if (voice.envelope) {
            check_envelope(c, key + ".envelope", *voice.envelope, patch);
        }
        c.finite(key + ".gain", voice.gain);
    }
    return c.first();
}

}  // namespace subsynth
