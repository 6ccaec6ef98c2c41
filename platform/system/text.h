// Text helpers the platform layer shares: UTF-8 in, UTF-8 out, no locale state touched.
#pragma once

#include <string>
#include <string_view>

namespace jov::platform {

// The valid UTF-8 sequences of `bytes`, in order; every byte that is not part of one is
// dropped (output of other programs and bytes from files are not trusted to be UTF-8).
std::string utf8_valid_only(std::string_view bytes);
// Offset of the first byte that starts no valid UTF-8 sequence (overlong forms, surrogates and
// code points above U+10FFFF count as invalid); npos when all of `bytes` is valid UTF-8.
std::size_t utf8_first_invalid(std::string_view bytes);

// Length of the valid UTF-8 sequence that starts at `i`, or 0 when none does.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);
// The code point of the valid sequence of `len` bytes at `i`.
char32_t utf8_decode_at(std::string_view s, std::size_t i, std::size_t len);

// Text in Windows-1252, the ANSI code page of Western Windows systems, as UTF-8: 0x80 to 0x9F
// by the code page's table (the five bytes it leaves out become the C1 controls of the same
// value, as Windows decodes them), every other byte as in Latin-1.
std::string windows_1252_to_utf8(std::string_view bytes);
// Text in the ANSI code page of the system that wrote it, as UTF-8: the system's own (CP_ACP)
// on Windows; elsewhere the bytes come from a Windows or Wine system, read as Windows-1252.
std::string ansi_to_utf8(std::string_view bytes);

// Drops white space at both ends, in the Unicode sense (blanks, tabs, line breaks, no-break
// and other wide spaces). The input is valid UTF-8.
std::string trim_white_space(std::string_view utf8);

// Lower-cased text, with the system's Unicode case table (Windows) or C.UTF-8's (elsewhere).
std::string lower_text(std::string_view utf8);

// True when `lower_text(haystack)` contains `needle`, which is already lower case.
bool lower_contains(std::string_view haystack, std::string_view lower_needle);

// The last component of a path: after the last backslash or slash on Windows, after the last
// slash elsewhere.
std::string_view path_file_name(std::string_view path);

// `folder` and `name` joined with the platform's separator.
std::string join_path(std::string_view folder, std::string_view name);

} // namespace jov::platform
