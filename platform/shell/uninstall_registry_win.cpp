/*
 * Walks the uninstall keys in table order and collects the entries that the caller's predicate
 * accepts. DisplayName and Publisher are read first and the path values only after the predicate
 * has agreed, which saves registry reads for all other programs. One helper turns a value of
 * whatever type into optional text, so the walk itself deals only with strings. A failed registry
 * call skips that key, entry or value and the walk goes on.
 */
#include "platform/shell/uninstall_registry.h"

#include "platform/system/win_util.h"

#include <cstring>
#include <vector>

namespace jov::platform {

namespace {

struct Location {
    HKEY root;
    const wchar_t* path;
};

// WOW6432Node is where 64-bit Windows keeps the machine-wide entries of 32-bit programs.
// Duplicates are not removed: a program listed under two locations is returned twice.
const Location UNINSTALL_LOCATIONS[] = {
    { HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall" },
    { HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall" },
    { HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall" },
};

// The extra place is for the terminating NUL, which RegEnumKeyExW writes but does not count in the
// length it returns.
constexpr DWORD MAX_KEY_NAME = 256; // registry key names are at most 255 characters

// A value as text, or nothing when it is missing or cannot be read.
std::optional<std::string> read_value(HKEY key, const std::wstring& name)
{
    DWORD type = 0;
    DWORD size = 0;
    // Without a buffer the call reports only the type and the size in bytes.
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<BYTE> data;
    // The value may grow between two calls; ask again, a few times, until it fits.
    for (int attempt = 0;; ++attempt) {
        // The spare room is offered to the call too: a 10-byte value gets 12 bytes, so growth by
        // one character still fits. If it has grown to 14, the call fails with ERROR_MORE_DATA and
        // the next buffer is 16.
        data.assign(size + sizeof(wchar_t), 0); // room for a terminator the value may lack
        DWORD got = static_cast<DWORD>(data.size());
        const LSTATUS status
            = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &got);
        if (status == ERROR_SUCCESS) {
            // Cuts the buffer to the bytes really stored, so the size checks below see the value's
            // own length.
            data.resize(got);
            break;
        }
        // Attempts run from 0 to 8, so a value that keeps growing is given up after nine reads.
        if (status != ERROR_MORE_DATA || attempt == 8)
            return std::nullopt;
        size = got;
    }

    switch (type) {
    case REG_SZ:
    // The division drops an odd last byte: 7 stored bytes give 3 characters.
    case REG_EXPAND_SZ: {
        // Stored strings need not be terminated; one that is ends at its first terminator.
        std::wstring text(
            reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
        const std::size_t end = text.find(L'\0');
        if (end != std::wstring::npos)
            text.resize(end);
        return win::narrow(text);
    }
    case REG_DWORD:
        if (data.size() >= sizeof(DWORD)) {
            // Copied out because a byte buffer should not be read through a DWORD pointer.
            DWORD v = 0;
            memcpy(&v, data.data(), sizeof v);
            return std::to_string(v);
        }
        return std::string();
    case REG_QWORD:
        if (data.size() >= sizeof(ULONGLONG)) {
            ULONGLONG v = 0;
            memcpy(&v, data.data(), sizeof v);
            return std::to_string(v);
        }
        return std::string();
    default:
        // Binary and multi-string values never name a path here.
        return std::string();
    }
}

} // namespace

std::vector<UninstallEntry> read_uninstall_entries(
    const std::function<bool(const std::string& display_name, const std::string& publisher)>&
        wanted)
{
    std::vector<UninstallEntry> entries;
    for (const Location& location : UNINSTALL_LOCATIONS) {
        win::RegKey uninstall;
        if (!uninstall.open(location.root, location.path))
            continue;
        // The count is taken once. If subkeys vanish during the walk, the last indexes fail and
        // are skipped; ones added beyond the count are not visited.
        DWORD sub_keys = 0;
        if (RegQueryInfoKeyW(uninstall.get(), nullptr, nullptr, nullptr, &sub_keys, nullptr,
                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
            != ERROR_SUCCESS)
            continue;
        for (DWORD index = 0; index < sub_keys; ++index) {
            wchar_t name[MAX_KEY_NAME] = {};
            // The call replaces the capacity with the length of the name found, so it must be set
            // again for each subkey.
            DWORD name_length = MAX_KEY_NAME;
            if (RegEnumKeyExW(
                    uninstall.get(), index, name, &name_length, nullptr, nullptr, nullptr, nullptr)
                != ERROR_SUCCESS)
                continue;
            win::RegKey entry_key;
            if (!entry_key.open(uninstall.get(), name))
                continue;
            const std::optional<std::string> display_name
                = read_value(entry_key.get(), L"DisplayName");
            if (!display_name)
                continue;
            UninstallEntry entry;
            entry.key_name = win::narrow(std::wstring_view(name, name_length));
            entry.display_name = *display_name;
            entry.publisher = read_value(entry_key.get(), L"Publisher").value_or(std::string());
            // An unset predicate accepts nothing.
            if (!wanted || !wanted(entry.display_name, entry.publisher))
                continue;
            for (std::size_t i = 0; i < UNINSTALL_VALUE_NAMES.size(); ++i)
                entry.values[i] = read_value(entry_key.get(), win::widen(UNINSTALL_VALUE_NAMES[i]));
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

} // namespace jov::platform
