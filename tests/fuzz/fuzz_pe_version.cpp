// Executables: the version resource out of arbitrary bytes, read in memory and piece by piece.
#include "fuzz_check.h"

#include "platform/version/pe_version.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::size_t largest = 0;
    const auto pieces
        = jov::platform::pe_file_version(size, [&](std::uint64_t offset, std::size_t want) {
              // Every read is bounded and lies inside the file.
              FUZZ_CHECK(want <= jov::platform::PE_MAX_READ);
              FUZZ_CHECK(offset <= size && want <= size - offset);
              largest = std::max(largest, want);
              return std::string(bytes.substr(static_cast<std::size_t>(offset), want));
          });
    FUZZ_CHECK(pieces == jov::platform::pe_file_version(bytes));
    if (!pieces)
        return 0;
    // A version is one to three runs of ASCII digits joined by dots.
    FUZZ_CHECK(size >= 64 && bytes.substr(0, 2) == "MZ");
    int runs = 0;
    bool in_run = false;
    for (const char c : *pieces) {
        if (c >= '0' && c <= '9') {
            runs += in_run ? 0 : 1;
            in_run = true;
        } else {
            FUZZ_CHECK(c == '.' && in_run);
            in_run = false;
        }
    }
    FUZZ_CHECK(in_run && runs >= 1 && runs <= 3);
    return 0;
}
