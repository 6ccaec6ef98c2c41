// Reads back what a release program carries, for tools/check_release.sh:
//   release_probe EXE            prints "name=value" lines: reader= and pe_reader= (the
//                                version our two readers give), then the version resource's
//                                strings of its first translation
//   release_probe EXE --manifest OUT
//                                writes the RT_MANIFEST resource with id 1 to OUT, byte for byte
// Exits 1 when the file cannot be read or lacks what was asked for.
#include "platform/version/file_version.h"
#include "platform/version/pe_version.h"

#include "../win_test_util.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using jov::wintest::narrow;

int print_version(const std::wstring& exe)
{
    const std::string path = narrow(exe);
    std::printf("reader=%s\n", jov::platform::get_file_version_windows(path).value_or("").c_str());
    std::printf("pe_reader=%s\n", jov::platform::get_file_version_pe(path).value_or("").c_str());

    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), nullptr);
    if (size == 0)
        return 1;
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(exe.c_str(), 0, size, data.data()))
        return 1;
    struct Translation {
        WORD language;
        WORD code_page;
    };
    Translation* table = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(
            data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&table), &len)
        || len < sizeof(Translation))
        return 1;
    wchar_t block[64];
    std::swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", table->language, table->code_page);
    for (const wchar_t* name : { L"FileVersion", L"ProductVersion", L"ProductName",
             L"FileDescription", L"CompanyName", L"LegalCopyright", L"OriginalFilename" }) {
        wchar_t* value = nullptr;
        UINT chars = 0;
        const std::wstring key = std::wstring(block) + name;
        std::wstring text;
        if (VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &chars)
            && value)
            text = value;
        std::printf("%s=%s\n", narrow(name).c_str(), narrow(text).c_str());
    }
    return 0;
}

int write_manifest(const std::wstring& exe, const std::wstring& out)
{
    // As data only: nothing of the program runs, none of its imports is loaded.
    const HMODULE module = LoadLibraryExW(
        exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return 1;
    int result = 1;
    if (const HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
        const DWORD size = SizeofResource(module, res);
        const HGLOBAL loaded = LoadResource(module, res);
        const void* bytes = loaded ? LockResource(loaded) : nullptr;
        if (bytes && size > 0) {
            if (FILE* f = _wfopen(out.c_str(), L"wb")) {
                if (std::fwrite(bytes, 1, size, f) == size)
                    result = 0;
                if (std::fclose(f) != 0)
                    result = 1;
            }
        }
    }
    FreeLibrary(module);
    return result;
}

} // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return 1;
    if (argc == 2)
        return print_version(argv[1]);
    if (argc == 4 && std::wstring(argv[2]) == L"--manifest")
        return write_manifest(argv[1], argv[3]);
    std::fprintf(stderr, "usage: release_probe EXE [--manifest OUT]\n");
    return 2;
}
