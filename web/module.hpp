// The C functions of the page's WebAssembly module, called from web/worker.js.
//
// One render at a time lives in the module: the patches are set (the main
// one, and one for any MIDI channel), a render is started, its samples are
// rendered a run at a time into memory the module keeps, and the whole sound
// is then written as a WAV file of any encoding into Emscripten's in-memory
// file system, from where the worker reads its bytes. Every fault is one line,
// worded as `subsynth render` words it on standard error ("subsynth: ..."),
// and subsynth_web_error() gives it.
#pragma once

extern "C" {

// The kit's encodings: the rows of encoding_kinds (wavio/encoding.hpp).
//   Returns: a JSON array of {"name", "description"}, in the rows' order;
//            valid until the next call that returns text.
const char* subsynth_web_encodings();

// The presets as `subsynth presets --print NAME` prints them.
//   Returns: a JSON array of {"name", "description", "text"}, in the order of
//            presets() (synth/presets.hpp); valid until the next call that
//            returns text.
const char* subsynth_web_presets();

// The line of the last fault: "subsynth: bass.toml:14:5: ...".
//   Returns: the line, without a newline; valid until the next fault.
const char* subsynth_web_error();

// Reads a patch file's text into a slot.
//   slot     in: 0 for the main patch, 1 to 16 for that MIDI channel's.
//   text     in: the file's contents, any bytes (UTF-8 from the editor).
//   length   in: the bytes of `text`, 0 or more.
//   name     in: the file name the error line gives, such as "bass.toml",
//            NUL-terminated.
//   Returns: 0, or 2 with the slot emptied and the fault for
//            subsynth_web_error(): the patch reader's line, or a text of more
//            than 1 MiB refused as the command refuses it.
int subsynth_web_set_patch(int slot, const char* text, int length, const char* name);

// Empties the slots of the 16 channels; the main patch plays every channel.
void subsynth_web_clear_channels();

// Starts a render, dropping the previous one.
//   midi_name  in: a Standard MIDI File in the module's file system (its name
//              is the one its faults give), or "" to render the main patch
//              alone.
//   Returns:   0; 1 for a MIDI file that cannot be read; 2 for no main patch,
//              a channel patch of another sample rate, a MIDI file or a song
//              the command refuses, a sound of more than 2^24 samples (the
//              page keeps the sound in memory), or no memory for it.
int subsynth_web_start(const char* midi_name);

// The length of the render started, in samples.
//   Returns: the count, a whole number.
double subsynth_web_frames();

// The sample rate of the render started, in Hz.
int subsynth_web_sample_rate();

// Renders the next samples of the render started and keeps them.
//   most     in: at most this many samples, 1 or more.
//   Returns: the samples rendered, 0 at the end; -1 when memory ran out or
//            the sound's samples stopped being finite numbers (the command's
//            line, "subsynth: bass.toml: voice[1].filter ... diverges: ..."),
//            with the render dropped and the fault for subsynth_web_error().
int subsynth_web_render(int most);

// The samples rendered so far: subsynth_web_rendered() doubles, full scale
// -1.0 to +1.0 (the left channel of a stereo song); valid until the next
// render call.
const double* subsynth_web_samples();
double subsynth_web_rendered();

// Whether the render started pans: a song whose channel sends controller 10,
// or a patch or song whose LFO routes to pan; rendered in two channels as
// the command renders it.
//   Returns: 1 for two channels, 0 for one.
int subsynth_web_stereo();

// The right channel rendered so far: subsynth_web_rendered() doubles; for a
// mono render the same samples as subsynth_web_samples(). Valid until the
// next render call.
const double* subsynth_web_samples_right();

// The warning the command gives for a sound beyond full scale (its samples
// counted over both channels of a stereo song).
//   Returns: "subsynth: warning: N of M samples lie beyond full scale ...", or
//            "" when no sample is clipped; valid until the next call that
//            returns text.
const char* subsynth_web_clip_warning();

// Writes the samples rendered as a WAV file, as `subsynth render` writes them.
//   path      in: the file, in the module's file system.
//   encoding  in: a name of encoding_kinds: "pcm16", "ima_adpcm", ...
//   channels  in: 1, or 2 with the sound in both channels; a stereo song is
//             written in its two channels whichever is asked, as the command
//             writes it.
//   Returns:  0, or 2 with the fault for subsynth_web_error().
int subsynth_web_write(const char* path, const char* encoding, int channels);

}  // extern "C"
