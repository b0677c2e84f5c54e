// The programs' main(): see programs/common/program_main.hpp.
#include "programs/common/program_main.hpp"

#include <csignal>
#include <cstdio>
#include <string>

#include "programs/common/run.hpp"
#include "synth/engine.hpp"
#include "synth/presets.hpp"
#include "wavio/interrupt.hpp"
#include "wavio/wav.hpp"

namespace subsynth {

// Sets up signal handling first, then looks up the preset and derives the output name from the
// program's. The argument count picks the path: help, a usage error, or rendering. Only the last
// path builds the patch, and its write status becomes the exit status through run().
int program_main(int argc, char** argv, std::string_view name) {
    std::signal(SIGXFSZ, SIG_IGN);
    remove_temporaries_on_signals();
    const Preset* preset = find_preset(name);
    const std::string program(name);
    const std::string file = program + ".wav";
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::printf(
            "%s: %.*s.\n"
            "Run without arguments, it writes %s (16-bit PCM mono, 44100 Hz) in the\n"
            "current directory, replacing any file of that name. The same sound:\n"
            "  subsynth render --preset %s -o %s\n",
            program.c_str(), static_cast<int>(preset->description.size()),
            preset->description.data(), file.c_str(), program.c_str(), file.c_str());
        return close_standard_output(program, 0);
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--help]  (takes no arguments; writes %s)\n",
                     program.c_str(), file.c_str());
        return 2;
    }
    // Rendering happens inside the callable, so that running out of memory there is also reported
    // by run() as a failed write.
    return run(program, file,
               [&] { return write_wav_pcm16_mono(render_patch(preset->patch()), file); });
}

}  // namespace subsynth
