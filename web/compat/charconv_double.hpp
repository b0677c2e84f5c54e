// std::to_chars(first, last, double) and std::from_chars(first, last, double&,
// chars_format) for the C++ library of Debian's Emscripten (libc++ 13), which
// has the integer overloads only. synth/'s
// number_text() prints patch numbers and the numbers of error lines with it,
// so the page's texts must come out as the command's: the shortest digits
// that read back as the same double, written plainly ("440", "0.005") or in
// exponent form ("1e-07"), whichever is shorter, plainly on a tie.
//
// The shortest digits are found as the first precision p, 1 to 17, whose
// correctly rounded p-digit form (printf's %.*e) reads back (strtod) as the
// value. A double is read back by strtod (correctly rounded), over the
// longest prefix the format admits. Force-included into the web build's
// synth/ sources only.
#pragma once

#include <charconv>

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace std {

inline to_chars_result to_chars(char* first, char* last, double value) {
    char scientific[40];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(scientific, sizeof scientific, "%.*e", precision - 1, value);
        if (std::strtod(scientific, nullptr) == value) break;
    }
    // scientific: [-]d[.ddd]e(+|-)xx
    const char* at = scientific;
    std::string sign;
    if (*at == '-') {
        sign = "-";
        ++at;
    }
    std::string digits;
    for (; *at != 'e'; ++at) {
        if (*at != '.') digits += *at;
    }
    const int exponent = std::atoi(at + 1);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string plain = sign;
    if (exponent >= 0) {
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            plain += digits + std::string(whole - digits.size(), '0');
        } else {
            plain += digits.substr(0, whole) + "." + digits.substr(whole);
        }
    } else {
        plain += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    std::string exp_form = sign + digits.substr(0, 1);
    if (digits.size() > 1) exp_form += "." + digits.substr(1);
    char tail[8];
    std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+',
                  exponent < 0 ? -exponent : exponent);
    exp_form += tail;

    const std::string& text = exp_form.size() < plain.size() ? exp_form : plain;
    if (static_cast<std::size_t>(last - first) < text.size()) {
        return {last, errc::value_too_large};
    }
    std::memcpy(first, text.data(), text.size());
    return {first + text.size(), errc{}};
}

inline from_chars_result from_chars(const char* first, const char* last, double& value,
                                    chars_format format = chars_format::general) {
    // The longest prefix of the form [-]digits[.digits][e[+-]digits] that
    // the format admits; strtod would also take what from_chars refuses
    // (a "+", "inf", hexadecimal).
    const char* at = first;
    if (at != last && *at == '-') ++at;
    const char* digits = at;
    while (at != last && *at >= '0' && *at <= '9') ++at;
    bool any = at != digits;
    if (at != last && *at == '.') {
        const char* fraction = ++at;
        while (at != last && *at >= '0' && *at <= '9') ++at;
        any = any || at != fraction;
    }
    if (!any) return {first, errc::invalid_argument};
    if (format != chars_format::fixed && at != last && (*at == 'e' || *at == 'E')) {
        const char* mark = at++;
        if (at != last && (*at == '+' || *at == '-')) ++at;
        const char* power = at;
        while (at != last && *at >= '0' && *at <= '9') ++at;
        if (at == power) at = mark;
    }
    const std::string text(first, at);
    errno = 0;
    const double read = std::strtod(text.c_str(), nullptr);
    if (errno == ERANGE) return {at, errc::result_out_of_range};
    value = read;
    return {at, errc{}};
}

}  // namespace std

#endif
