// twinsaw: writes twinsaw.wav in the current directory; its sound is the patch of
// programs/twinsaw/patch.cpp, rendered by synth/engine.hpp.
#include "programs/common/program_main.hpp"

int main(int argc, char** argv) { return subsynth::program_main(argc, argv, "twinsaw"); }
