// The lane widths: see dsp/lanes.hpp. The kernels are in dsp/*_lanes.cpp.
#include "dsp/lanes.hpp"

#include <cstdlib>
#include <string_view>
#include <utility>

namespace subsynth {
namespace {

int widest_of_cpu() {
#if defined(__x86_64__) || defined(__i386__)
    // libgcc's and compiler-rt's checks include the operating system's
    // saving of the wider registers.
    if (__builtin_cpu_supports("avx512f")) {
        return 8;
    }
    if (__builtin_cpu_supports("avx2")) {
        return 4;
    }
#endif
    return 2;
}

// The largest of 1, 2, 4, 8 not above `asked` (1 or more), held to `widest`.
int power_width(int asked, int widest) {
    int w = 1;
    while (w * 2 <= asked && w * 2 <= widest) {
        w *= 2;
    }
    return w;
}

int width_of_environment() {
    const char* const text = std::getenv("SUBSYNTH_LANES");
    const int widest = supported_lane_width();
    if (text == nullptr) {
        return widest;
    }
    const std::string_view asked(text);
    for (const auto& [name, w] :
         {std::pair<std::string_view, int>{"1", 1}, {"2", 2}, {"4", 4}, {"8", 8}}) {
        if (asked == name) {
            return power_width(w, widest);
        }
    }
    return widest;
}

}  // namespace

int supported_lane_width() {
    static const int widest = widest_of_cpu();
    return widest;
}

int lane_width() {
    static const int width = width_of_environment();
    return width;
}

int held_lane_width(int asked) {
    if (asked < 1) {
        return lane_width();
    }
    return power_width(asked, supported_lane_width());
}

}  // namespace subsynth
