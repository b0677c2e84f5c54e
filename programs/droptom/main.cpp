// droptom: writes droptom.wav in the current directory; its sound is the patch of
// programs/droptom/patch.cpp, rendered by synth/engine.hpp.
#include "programs/common/program_main.hpp"

int main(int argc, char** argv) { return subsynth::program_main(argc, argv, "droptom"); }
