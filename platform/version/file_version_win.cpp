#include "platform/version/file_version.h"

#include "platform/system/win_util.h"

#include <cstring>
#include <cwchar>
#include <vector>

namespace jov::platform {

namespace {
using GetSizeFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
using GetInfoFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
using QueryValueFn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

// One entry of \VarFileInfo\Translation, as Windows lays it out.
struct _LANGANDCODEPAGE {
    WORD wLanguage;
    WORD wCodePage;
};
static_assert(sizeof(_LANGANDCODEPAGE) == 4);

// Devices (NUL, CON), pipes and folders have no version resource worth asking about.
bool is_regular_file(const std::wstring& path)
{
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    win::Handle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr));
    return h && GetFileType(h.get()) == FILE_TYPE_DISK;
}

class VersionBlock {
public:
    VersionBlock(QueryValueFn query_value, std::vector<BYTE> data)
        : _query(query_value)
        , _data(std::move(data))
    { }

    // The value inside the block, or null when the query fails or points elsewhere;
    // `available` is the number of bytes from there to the end of the block.
    const BYTE* query(const std::wstring& sub_block, UINT* len, size_t* available) const
    {
        void* value = nullptr;
        *len = 0;
        *available = 0;
        if (!_query(_data.data(), sub_block.c_str(), &value, len) || !value)
            return nullptr;
        const auto* p = static_cast<const BYTE*>(value);
        if (p < _data.data() || p >= _data.data() + _data.size())
            return nullptr;
        *available = static_cast<size_t>(_data.data() + _data.size() - p);
        return p;
    }

    // A string value up to its NUL, never read past the end of the block (a resource
    // without the NUL must not make us read foreign memory).
    std::optional<std::wstring> string_value(const std::wstring& sub_block) const
    {
        UINT len = 0;
        size_t bytes = 0;
        const BYTE* p = query(sub_block, &len, &bytes);
        if (!p)
            return std::nullopt;
        std::wstring text(bytes / sizeof(wchar_t), L'\0');
        std::memcpy(text.data(), p, text.size() * sizeof(wchar_t));
        text.resize(std::wcslen(text.c_str()));
        return text;
    }

private:
    QueryValueFn _query;
    std::vector<BYTE> _data;
};

std::wstring hex4(WORD value)
{
    static constexpr wchar_t digits[] = L"0123456789abcdef";
    std::wstring out(4, L'0');
    for (int i = 3; i >= 0; --i, value >>= 4)
        out[static_cast<size_t>(i)] = digits[value & 0xF];
    return out;
}

// Only the digit runs count, so white space around the text cannot change the result.
std::optional<std::string> normalized(const std::optional<std::wstring>& text)
{
    if (!text)
        return std::nullopt;
    return normalize_version_text(win::narrow(*text));
}
} // namespace

std::optional<std::string> get_file_version_windows(const std::string& exe_path_utf8)
{
    if (exe_path_utf8.empty() || exe_path_utf8.find('\0') != std::string::npos)
        return std::nullopt;
    const std::wstring path = win::file_path(exe_path_utf8);
    if (path.empty() || !is_regular_file(path))
        return std::nullopt;

    win::SystemLibrary version(L"version.dll");
    auto get_size = version.get<GetSizeFn>("GetFileVersionInfoSizeW");
    auto get_info = version.get<GetInfoFn>("GetFileVersionInfoW");
    auto query = version.get<QueryValueFn>("VerQueryValueW");
    if (!get_size || !get_info || !query)
        return std::nullopt;

    const DWORD size = get_size(path.c_str(), nullptr);
    if (size == 0)
        return std::nullopt;
    std::vector<BYTE> data(size);
    if (!get_info(path.c_str(), 0, size, data.data()))
        return std::nullopt;
    const VersionBlock block(query, std::move(data));

    UINT len = 0;
    size_t bytes = 0;
    const BYTE* table = block.query(L"\\VarFileInfo\\Translation", &len, &bytes);
    if (!table || len < sizeof(_LANGANDCODEPAGE) || bytes < sizeof(_LANGANDCODEPAGE))
        return std::nullopt;
    // Only the first translation is used, even when the table holds more.
    _LANGANDCODEPAGE first {};
    std::memcpy(&first, table, sizeof(first));

    const std::wstring prefix
        = L"\\StringFileInfo\\" + hex4(first.wLanguage) + hex4(first.wCodePage) + L"\\";
    if (auto v = normalized(block.string_value(prefix + L"ProductVersion")))
        return v;
    return normalized(block.string_value(prefix + L"FileVersion"));
}

} // namespace jov::platform
