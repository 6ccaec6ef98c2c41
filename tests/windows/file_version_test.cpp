#include "platform/version/file_version.h"
#include "platform/version/pe_version.h"

#include "win_test_util.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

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

std::string fixture(const wchar_t* name)
{
    return utf8(bin_folder() + name);
}

struct Case {
    const wchar_t* exe;
    std::optional<std::string> expected;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << utf8(c.exe);
}

class FileVersion : public testing::TestWithParam<Case> { };
} // namespace

TEST_P(FileVersion, ReadsNormalisedVersion)
{
    const Case& c = GetParam();
    EXPECT_EQ(get_file_version_windows(fixture(c.exe)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Resources, FileVersion,
    testing::Values(
        // The fourth number is dropped; ProductVersion wins over a different FileVersion.
        Case { L"ver_product.exe", "2.1.0" }, Case { L"ver_empty_product.exe", "3.4.5" },
        // No digit in ProductVersion; the FileVersion keeps its leading zero.
        Case { L"ver_nodigit_product.exe", "7.08" }, Case { L"ver_none.exe", std::nullopt },
        Case { L"ver_empty_translation.exe", std::nullopt },
        Case { L"ver_two_translations.exe", "5.6.7" },
        // The fixed numbers of the root block are never consulted.
        Case { L"ver_fixed_only.exe", std::nullopt },
        // The installer's own resource script.
        Case { L"installer_rc_probe.exe", "2.0.7" }));

TEST(FileVersionPaths, NoRegularFileGivesNothing)
{
    EXPECT_EQ(get_file_version_windows(""), std::nullopt);
    EXPECT_EQ(get_file_version_windows(fixture(L"does_not_exist.exe")), std::nullopt);
    // The folder itself, and devices that exist under every path.
    EXPECT_EQ(get_file_version_windows(utf8(bin_folder())), std::nullopt);
    EXPECT_EQ(get_file_version_windows("NUL"), std::nullopt);
    EXPECT_EQ(get_file_version_windows("CON"), std::nullopt);
    // An embedded NUL must not be cut short into the name of a real file.
    EXPECT_EQ(get_file_version_windows(fixture(L"ver_product.exe") + std::string(1, '\0') + "x"),
        std::nullopt);
}

TEST(FileVersionPaths, NonAsciiPathIsReadAsUnicode)
{
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring folder = std::wstring(temp) + L"jov fv Gr\u00fc\u00dfe \u2713 "
        + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring exe = folder + L"\\RSI Launcher \u00e9.exe";
    ASSERT_TRUE(CopyFileW((bin_folder() + L"ver_product.exe").c_str(), exe.c_str(), FALSE));

    EXPECT_EQ(get_file_version_windows(utf8(exe)), "2.1.0");

    DeleteFileW(exe.c_str());
    RemoveDirectoryW(folder.c_str());
}

// A launcher folder deeper than MAX_PATH: both readers still find the version.
TEST(FileVersionPaths, ReadPastMaxPath)
{
    jov::wintest::TempDir dir;
    const std::filesystem::path folder = jov::wintest::deep_folder(dir.path(), 280);
    ASSERT_FALSE(folder.empty());
    const std::wstring exe = (folder / L"RSI Launcher.exe").wstring();
    ASSERT_TRUE(
        CopyFileW((bin_folder() + L"ver_product.exe").c_str(), (L"\\\\?\\" + exe).c_str(), FALSE));

    EXPECT_EQ(get_file_version_windows(utf8(exe)), "2.1.0");
    EXPECT_EQ(get_file_version_pe(utf8(exe)), "2.1.0");
}
