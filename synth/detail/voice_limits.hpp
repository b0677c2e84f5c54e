// The voice modes and the cap of a song's plan (synth/song.hpp, plan_song):
// which notes a channel's mode cuts short, which it merges, which never sound,
// and the song's own cap on the notes sounding at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "synth/song.hpp"

namespace subsynth::detail {

// Cuts a voice short at song sample `at`: from there it falls to 0 over `fade`
// samples (an earlier cut holds).
//   play     in/out: the voice; its length, gate and cut shortened.
//   at       in: the song sample, at or after the voice's start.
//   fade     in: samples, 1 or more.
//   Returns: nothing.
void cut(NotePlay& play, std::int64_t at, int fade);

// Each channel's notes by its patch's play mode (poly with a limit, mono,
// legato), as plan_song states: a stolen or replaced voice fades out; a voice
// stolen at its own first sample never sounds and is left out; beside its
// notes a channel keeps as many fades as its limit (one for mono and legato),
// and a stolen voice that would be one more ends the fade cut longest ago at
// once; a legato note merged into the phrase before it is left out.
//   plays    in/out: one play per sounding note, in the song's order.
//   Returns: nothing.
void play_modes(std::vector<NotePlay>& plays);

// What the song's cap took.
struct Steals {
    std::size_t stolen = 0;   // notes cut short
    std::size_t dropped = 0;  // notes left out before they sounded
};

// The song's cap: at most `cap` notes sounding at once over every channel,
// stolen as a voice limit steals (the note released longest ago, else the
// oldest, fading over `fade` samples), with at most `cap` fades beside them
// as play_modes keeps its fades.
//   plays    in/out: the plan's plays after play_modes and the all-sound-off
//            cuts, in the song's order; those left out are removed.
//   cap      in: the notes sounding at once, 1 or more.
//   fade     in: samples, 1 or more.
//   Returns: the notes stolen and left out.
Steals cap_voices(std::vector<NotePlay>& plays, std::size_t cap, int fade);

}  // namespace subsynth::detail
