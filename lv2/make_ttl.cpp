// Writes the bundle's Turtle files from the kit's tables: manifest.ttl, the
// plugin's subsynth.ttl (its control ports from live_controls()) and
// presets.ttl (one LV2 preset per row of presets(), its state the preset's
// patch text, every control at its default).
//
//   make_ttl DIR BINARY      BINARY: the shared object's file name
//   make_ttl --symbols       the ports' symbols, one a line, in port order
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "lv2/uris.hpp"
#include "synth/live_controls.hpp"
#include "synth/presets.hpp"
#include "synth/toml/patch_file.hpp"

namespace {

using subsynth::live_controls;
using subsynth::lv2::preset_prefix;

// Opens each of the three generated files, so a prefix used in any of them has to be declared
// here. A prefix that a file does not use is harmless there. The blank line at the end separates
// the block from the first subject.
constexpr const char* prefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix rsz: <http://lv2plug.in/ns/ext/resize-port#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n";

// A Turtle string literal of any text.
std::string literal(std::string_view text) {
    // Escaping keeps the literal on one line: a quote, a backslash and a line break become two
    // characters each, so a whole multi-line patch text fits between one pair of quotes. Other
    // bytes, UTF-8 sequences included, pass unchanged.
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c; break;
        }
    }
    return out + "\"";
}

// A number as Turtle reads a decimal: always with a point.
std::string number(double value) {
    std::ostringstream out;
    // 17 significant digits are enough for a double to read back as the same value. showpoint
    // keeps the point on whole numbers: 1 prints as 1.0000000000000000 and is then trimmed to 1.0,
    // while 0.1 stays 0.10000000000000001.
    out.precision(17);
    out << std::showpoint << value;
    std::string text = out.str();
    // Trailing zeros after the point, one kept.
    const std::size_t point = text.find('.');
    // Text with an exponent is left alone, because its last zero may belong to the exponent:
    // trimming 1.0000000000000000e-10 would turn it into e-1. The bound point + 2 stops the loop
    // with one digit after the point.
    if (point != std::string::npos && text.find('e') == std::string::npos) {
        while (text.size() > point + 2 && text.back() == '0') text.pop_back();
    }
    return text;
}

// Maps a control's unit word to a term of the units prefix. An unlisted word gives an empty
// string, on which plugin() leaves the unit out.
std::string unit_of(std::string_view unit) {
    if (unit == "octaves") return "units:oct";
    if (unit == "dB") return "units:db";
    if (unit == "seconds") return "units:s";
    if (unit == "factor") return "units:coef";
    return "";
}

// The binary's name and the preset names go between angle brackets unescaped, unlike text passed
// through literal(), so they may hold only characters that an IRI allows.
std::string manifest(const std::string& binary) {
    std::string out = prefixes;
    out += "<" + std::string(subsynth::lv2::plugin_uri) +
           ">\n    a lv2:Plugin , lv2:InstrumentPlugin ;\n" + "    lv2:binary <" + binary +
           "> ;\n    rdfs:seeAlso <subsynth.ttl> .\n";
    // Each preset's IRI is built here exactly as in presets(); the two must stay equal, or the
    // entry listed here would have no description in presets.ttl.
    for (const subsynth::Preset& preset : subsynth::presets()) {
        out += "\n<" + std::string(preset_prefix) + std::string(preset.name) +
               ">\n    a pset:Preset ;\n    lv2:appliesTo <" + subsynth::lv2::plugin_uri +
               "> ;\n    rdfs:seeAlso <presets.ttl> .\n";
    }
    return out;
}

// The text for the fixed ports ends at a closing bracket with no full stop, so that the loop can
// extend the same port list; the final full stop ends the whole statement.
std::string plugin() {
    std::string out = prefixes;
    out += "<" + std::string(subsynth::lv2::patch_file_uri) +
           ">\n    a lv2:Parameter ;\n    rdfs:label \"Patch file\" ;\n"
           "    rdfs:comment \"A TOML patch file of the kit\" ;\n    rdfs:range atom:Path .\n\n";
    out += "<" + std::string(subsynth::lv2::plugin_uri) + ">\n" +
           "    a lv2:Plugin , lv2:InstrumentPlugin ;\n"
           "    doap:name \"subsynth\" ;\n"
           "    rdfs:comment \"The subsynth kit's live engine: patches played from MIDI\" ;\n"
           "    lv2:requiredFeature urid:map , work:schedule ;\n"
           "    lv2:optionalFeature log:log , lv2:hardRTCapable ;\n"
           "    lv2:extensionData state:interface , work:interface ;\n"
           "    patch:writable <" +
           subsynth::lv2::patch_file_uri +
           "> ;\n"
           "    lv2:port [\n"
           "        a lv2:InputPort , atom:AtomPort ;\n"
           "        atom:bufferType atom:Sequence ;\n"
           "        atom:supports midi:MidiEvent , patch:Message ;\n"
           "        lv2:designation lv2:control ;\n"
           "        lv2:index 0 ;\n"
           "        lv2:symbol \"control\" ;\n"
           "        lv2:name \"Control\"\n"
           "    ] , [\n"
           "        a lv2:OutputPort , atom:AtomPort ;\n"
           "        atom:bufferType atom:Sequence ;\n"
           "        atom:supports patch:Message ;\n"
           "        lv2:designation lv2:control ;\n"
           "        rsz:minimumSize 8192 ;\n"
           "        lv2:index 1 ;\n"
           "        lv2:symbol \"notify\" ;\n"
           "        lv2:name \"Notify\"\n"
           "    ] , [\n"
           "        a lv2:OutputPort , lv2:AudioPort ;\n"
           "        lv2:index 2 ;\n"
           "        lv2:symbol \"out_left\" ;\n"
           "        lv2:name \"Left\"\n"
           "    ] , [\n"
           "        a lv2:OutputPort , lv2:AudioPort ;\n"
           "        lv2:index 3 ;\n"
           "        lv2:symbol \"out_right\" ;\n"
           "        lv2:name \"Right\"\n"
           "    ]";
    // Indices continue after the four fixed ports, 0 to 3, so the first live control is port 4.
    // Inserting or reordering rows in the table renumbers the ports behind them, and a fixed port
    // added above has to raise this start.
    int index = 4;
    for (const subsynth::LiveControl& c : live_controls()) {
        out += " , [\n        a lv2:InputPort , lv2:ControlPort ;\n";
        out += "        lv2:index " + std::to_string(index++) + " ;\n";
        out += "        lv2:symbol " + literal(c.symbol) + " ;\n";
        out += "        lv2:name " + literal(c.name) + " ;\n";
        out += "        lv2:default " + number(c.default_value) + " ;\n";
        out += "        lv2:minimum " + number(c.minimum) + " ;\n";
        // No separator is written after the maximum, since the unit and the logarithmic property
        // are both optional. Each of them brings its own leading semicolon, so any combination
        // closes correctly.
        out += "        lv2:maximum " + number(c.maximum);
        if (const std::string unit = unit_of(c.unit); !unit.empty()) {
            out += " ;\n        units:unit " + unit;
        }
        if (c.logarithmic) out += " ;\n        lv2:portProperty pprops:logarithmic";
        out += "\n    ]";
    }
    return out + " .\n";
}

std::string presets() {
    std::string out = prefixes;
    out += "<" + std::string(subsynth::lv2::patch_text_uri) +
           ">\n    a rdf:Property ;\n    rdfs:label \"Patch text\" ;\n"
           "    rdfs:comment \"The TOML text of the patch playing\" ;\n"
           "    rdfs:range atom:String .\n\n";
    // The qualification matters: a plain presets() would name this function and recurse.
    for (const subsynth::Preset& preset : subsynth::presets()) {
        out += "<" + std::string(preset_prefix) + std::string(preset.name) + ">\n" +
               "    a pset:Preset ;\n    lv2:appliesTo <" + subsynth::lv2::plugin_uri + "> ;\n" +
               "    rdfs:label " + literal(preset.name) + " ;\n    rdfs:comment " +
               literal(preset.description) + " ;\n    lv2:port ";
        // The first control follows the lv2:port predicate directly; later ones need a comma
        // before their bracket.
        bool first = true;
        for (const subsynth::LiveControl& c : live_controls()) {
            out += first ? "[\n" : " , [\n";
            first = false;
            out += "        lv2:symbol " + literal(c.symbol) + " ;\n        pset:value " +
                   number(c.default_value) + "\n    ]";
        }
        // The state's key is the property declared at the top of this file's text, and its value
        // is the printed patch as one escaped literal. What sets one preset's sound apart is here,
        // as the port values are the same in all.
        out += " ;\n    state:state [\n        <" + std::string(subsynth::lv2::patch_text_uri) +
               "> " + literal(subsynth::print_patch(preset.patch())) + "\n    ] .\n\n";
    }
    return out;
}

bool write(const std::string& name, const std::string& text) {
    std::ofstream out(name, std::ios::binary);
    out << text;
    // Closing before the test flushes the buffer, so a full disk shows up in the stream's state. A
    // failed open sets that state too, and one check covers both. The directory must already
    // exist, as ofstream creates none.
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_ttl: cannot write %s\n", name.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Tested before the argument count, since two arguments would otherwise end in the usage
    // message.
    if (argc == 2 && std::string(argv[1]) == "--symbols") {
        // These repeat the symbols that plugin() writes for ports 0 to 3 and must change together
        // with them, in the same order.
        for (const char* port : {"control", "notify", "out_left", "out_right"}) std::puts(port);
        for (const subsynth::LiveControl& c : live_controls()) {
            std::puts(std::string(c.symbol).c_str());
        }
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_ttl DIR BINARY\n");
        return 2;
    }
    const std::string dir = argv[1];
    // The first failed write stops the chain: later files are not written, and earlier ones stay
    // on disk. The exit status is then 1, against 2 for wrong usage.
    const bool ok = write(dir + "/manifest.ttl", manifest(argv[2])) &&
                    write(dir + "/subsynth.ttl", plugin()) &&
                    write(dir + "/presets.ttl", presets());
    return ok ? 0 : 1;
}
