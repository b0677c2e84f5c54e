// The live engine's sets of patches: made ready outside the callback,
// offered, taken at a period's start and handed back once their notes have
// ended (synth/live.hpp).
#include <algorithm>
#include <climits>
#include <cstdint>

#include "synth/detail/live_parts.hpp"
#include "synth/detail/note_rules.hpp"
#include "synth/live.hpp"

namespace subsynth {

// Builds sets of playable banks and passes them between threads without freeing memory in the
// callback. prepare does all the allocating, offer publishes a set through an atomic pointer, and
// take_offer swaps it in on the audio side. The replaced set waits in retiring_ until none of its
// notes sound, then hand_back puts it in returned_, where reclaim deletes it on the other side.
// Patches must already be at the engine's rate, which patch_at_rate sets and checks, because offer
// refuses a set made for another.
std::optional<Patch> patch_at_rate(const Patch& patch, int sample_rate, std::string& error) {
    Patch moved = patch;
    moved.sample_rate = sample_rate;
    if (const auto fault = validate_patch(moved)) {
        error = fault->key + ": " + fault->message;
        return std::nullopt;
    }
    return moved;
}

void PreparedPatchesDelete::operator()(PreparedPatches* set) const noexcept { delete set; }

Prepared LiveEngine::prepare(const LivePatches& patches, int sample_rate) {
    Prepared set(new PreparedPatches);
    set->sample_rate = sample_rate;
    // Builds one bank and returns a plain pointer to it. The pointer stays good as set->banks
    // grows, because the vector holds unique_ptrs and the banks themselves do not move.
    const auto make = [&](const Patch& patch) {
        auto bank = std::make_unique<Bank>();
        bank->patch = patch;
        bank->set = set.get();
        // Capped at half of INT_MAX, which leaves room to add to it in an int.
        bank->tail = static_cast<int>(std::min<std::int64_t>(detail::tail_of(patch), INT_MAX / 2));
        bank->fade = detail::cut_fade_samples(sample_rate);
        if (patch.play.voices > 0) bank->limit = patch.play.voices;
        const bool one_at_a_time = patch.play.mode != PlayMode::poly;
        const int glide = to_samples(patch.play.glide, sample_rate);
        for (int key = 0; key < 128; ++key) {
            const double frequency = detail::key_frequency(patch, key);
            // A key with an unusable pitch keeps an empty list of voices.
            if (detail::bad_pitch(patch, frequency)) continue;
            const auto k = static_cast<std::size_t>(key);
            for (std::size_t v = 0; v < patch.voices.size(); ++v) {
                VoiceOverrides overrides;
                overrides.frequency = detail::voice_frequency(patch, v, frequency);
                overrides.gate = live_length;
                overrides.key = key;
                overrides.wheel = 0.0;
                overrides.bends = true;
                overrides.cut_fade = bank->fade;
                // Built before the glide overrides are set, so this voice is the plain one and the
                // copy below is the gliding one.
                bank->keys[k].emplace_back(patch.voices[v], sample_rate, live_length, overrides);
                if (one_at_a_time) {
                    // Resting at its own pitch, as the plain voice, until a note moves it.
                    overrides.glides = true;
                    overrides.glide = glide;
                    bank->glides[k].emplace_back(patch.voices[v], sample_rate, live_length,
                                                 overrides);
                }
            }
        }
        // Every place holds copies of one key's voices, so that a note of any
        // key is copied into it without allocating.
        const auto model = std::find_if(bank->keys.begin(), bank->keys.end(),
                                        [](const auto& voices) { return !voices.empty(); });
        // The spare places come on top of the limit on voices.
        bank->slots.resize(static_cast<std::size_t>(bank->limit) + live_spare_voices);
        if (model != bank->keys.end()) {
            const auto k = static_cast<std::size_t>(model - bank->keys.begin());
            for (Slot& slot : bank->slots) {
                slot.voices = bank->keys[k];
                slot.glides = bank->glides[k];
            }
        }
        set->places += bank->slots.size();
        set->banks.push_back(std::move(bank));
        return set->banks.back().get();
    };
    Bank* main = make(patches.main);
    for (std::size_t c = 0; c < 16; ++c) {
        // Channels without a patch of their own share the main bank, not a copy of it.
        set->channel[c] = patches.channel[c] ? make(*patches.channel[c]) : main;
    }
    for (std::size_t p = 0; p < 128; ++p) {
        if (patches.program[p]) set->program[p] = make(*patches.program[p]);
    }
    return set;
}

bool LiveEngine::offer(Prepared patches) {
    if (!patches || patches->sample_rate != sample_rate_) return false;
    // The exchange returns an offer that was never taken, or null, and it is deleted here on the
    // offering side. Its release half makes the finished set visible to the thread that takes it.
    PreparedPatchesDelete{}(offered_.exchange(patches.release(), std::memory_order_acq_rel));
    return true;
}

std::size_t LiveEngine::reclaim() {
    std::size_t freed = 0;
    for (std::atomic<PreparedPatches*>& slot : returned_) {
        if (PreparedPatches* set = slot.exchange(nullptr, std::memory_order_acq_rel)) {
            PreparedPatchesDelete{}(set);
            ++freed;
        }
    }
    return freed;
}

void LiveEngine::hand_back() {
    for (PreparedPatches*& set : retiring_) {
        // A set with notes still sounding stays, as does one that finds every returned_ slot full;
        // both are tried again on the next call.
        if (set == nullptr || set->sounding > 0) continue;
        // Only this thread fills a slot, and the other only empties one: a
        // slot seen empty stays so until it is filled here.
        for (std::atomic<PreparedPatches*>& slot : returned_) {
            if (slot.load(std::memory_order_acquire) == nullptr) {
                slot.store(set, std::memory_order_release);
                set = nullptr;
                break;
            }
        }
    }
}

bool LiveEngine::take_offer() {
    hand_back();
    if (offered_.load(std::memory_order_acquire) == nullptr) return false;
    // A place for the old set is found before the offer is taken. With none free, the offer stays
    // waiting for a later call.
    const auto place = std::find(retiring_.begin(), retiring_.end(), nullptr);
    if (place == retiring_.end()) return false;
    // May be a newer set than the one just seen, if another offer came in between.
    PreparedPatches* next = offered_.exchange(nullptr, std::memory_order_acq_rel);
    if (next == nullptr) return false;
    *place = current_.release();
    // current_ was released into its retiring place first, so this reset deletes nothing.
    current_.reset(next);
    for (std::size_t n = 0; n < 16; ++n) {
        Channel& c = channels_[n];
        c.own = next->channel[n];
        // A program chosen before the swap carries over: with program 5 chosen, the channel gets
        // the new set's bank 5, or its own bank if that is null. A negative value means none was
        // chosen.
        const int chosen = c.state.program;
        Bank* program = chosen >= 0 ? next->program[static_cast<std::size_t>(chosen)] : nullptr;
        c.bank = program != nullptr ? program : c.own;
        c.mode_chosen = false;
    }
    taken_.fetch_add(1, std::memory_order_relaxed);
    // A replaced set with no sounding notes can go back at once. This must follow the loop above,
    // since the channels pointed into the old set until then and the other thread may delete it
    // once it is returned.
    hand_back();
    return true;
}

}  // namespace subsynth
