// The URIs of the plugin, its patch file parameter, its state and its
// controls, shared by the plugin, the writer of its .ttl files and the tests.
#pragma once

#include <string>
#include <string_view>

namespace subsynth::lv2 {

inline constexpr const char* plugin_uri = "urn:subsynth:synth";
// The patch file (an atom:Path), set by patch:Set: hosts show a file chooser.
inline constexpr const char* patch_file_uri = "urn:subsynth:lv2:patch";
// The state: the text of the patch playing (an atom:String).
inline constexpr const char* patch_text_uri = "urn:subsynth:lv2:patch_text";
// A built-in preset's URI: this prefix and the preset's name.
inline constexpr std::string_view preset_prefix = "urn:subsynth:preset:";

// The URI under which a patch:Set (an atom:Float) moves a control at its
// event's frame.
//   symbol   in: the control's symbol (synth/live_controls.hpp).
//   Returns: "urn:subsynth:lv2:control:" and the symbol.
inline std::string control_uri(std::string_view symbol) {
    return "urn:subsynth:lv2:control:" + std::string(symbol);
}

}  // namespace subsynth::lv2
