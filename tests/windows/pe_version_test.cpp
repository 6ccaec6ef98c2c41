// The byte reader of the version resource against version.dll, on files made by windres: both
// must give the same answer, also for a file without a version resource and truncated copies.
#include "platform/version/file_version.h"
#include "platform/version/pe_version.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

using namespace jov::platform;

namespace {
std::wstring bin_folder()
{
    wchar_t buf[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    std::wstring path(buf, n);
    path.resize(path.find_last_of(L"\\/") + 1);
    return path;
}

std::string utf8(const std::wstring& w)
{
    const int n = WideCharToMultiByte(
        CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(
        CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::vector<char> contents(const std::wstring& path)
{
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

class PeVersion : public testing::TestWithParam<const wchar_t*> { };
} // namespace

TEST_P(PeVersion, AgreesWithVersionDll)
{
    const std::string path = utf8(bin_folder() + GetParam());
    const std::optional<std::string> windows = get_file_version_windows(path);
    EXPECT_EQ(get_file_version_pe(path), windows);
    // The same bytes handed over in memory.
    const std::vector<char> bytes = contents(bin_folder() + GetParam());
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(pe_file_version(std::string_view(bytes.data(), bytes.size())), windows);
}

INSTANTIATE_TEST_SUITE_P(Windres, PeVersion,
    testing::Values(L"ver_product.exe", L"ver_empty_product.exe", L"ver_nodigit_product.exe",
        L"ver_none.exe", L"ver_empty_translation.exe", L"ver_two_translations.exe",
        L"ver_fixed_only.exe", L"installer_rc_probe.exe"));

TEST(PeVersionFiles, KnownValuesFromBothReaders)
{
    // Not only equal: both read the values the fixtures were made with.
    EXPECT_EQ(get_file_version_pe(utf8(bin_folder() + L"ver_product.exe")), "2.1.0");
    EXPECT_EQ(get_file_version_pe(utf8(bin_folder() + L"installer_rc_probe.exe")), "2.0.7");
    EXPECT_EQ(get_file_version_pe(utf8(bin_folder() + L"ver_none.exe")), std::nullopt);
}

TEST(PeVersionFiles, TruncatedCopiesAgree)
{
    const std::vector<char> whole = contents(bin_folder() + L"ver_product.exe");
    ASSERT_GT(whole.size(), 4096u);
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring file
        = std::wstring(temp) + L"jov_truncated_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    // Where the version resource begins: its key in UTF-16.
    const std::string key("V\0S\0_\0V\0E\0R\0S\0I\0O\0N\0_\0I\0N\0F\0O\0", 30);
    const auto found = std::search(whole.begin(), whole.end(), key.begin(), key.end());
    ASSERT_NE(found, whole.end());
    const size_t resource = static_cast<size_t>(found - whole.begin());
    // Inside the headers, half way, inside the version resource and short by a few bytes.
    for (const size_t keep : { size_t(200), size_t(1024), whole.size() / 2, resource + 20,
             resource + 120, whole.size() - 16 }) {
        {
            std::ofstream out(std::filesystem::path(file), std::ios::binary | std::ios::trunc);
            out.write(whole.data(), static_cast<std::streamsize>(keep));
        }
        const std::string path = utf8(file);
        EXPECT_EQ(get_file_version_pe(path), get_file_version_windows(path)) << "kept " << keep;
    }
    DeleteFileW(file.c_str());
}
