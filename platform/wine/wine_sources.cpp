/*
 * Extracts Wine and Proton facts from file contents and command lines that the caller has already
 * loaded; nothing here opens a file. Inputs arrive as views and results leave as owned strings, so
 * they outlive the buffer. Line-based formats go through lines_of and trim_blanks, while Steam's
 * text and binary formats each have a small cursor class that a reader drives to the end of its
 * data. Some results feed a second call: read_desktop_exec yields the string for
 * split_desktop_exec, whose arguments suit wineprefix_of_command. Malformed input ends in no value
 * or in the entries gathered so far.
 */
#include "platform/wine/wine_sources.h"

#include "platform/system/text.h"

#include <cctype>
#include <cstdint>

namespace jov::platform {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim_blanks(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // std::tolower is undefined for negative values other than EOF, so bytes above 0x7F must
        // become unsigned first.
        if (std::tolower(static_cast<unsigned char>(a[i]))
            != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Lines without their line break (LF or CRLF); a byte-order mark before the first is dropped.
std::vector<std::string_view> lines_of(std::string_view text)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    // The views point into the caller's text and must not outlive it. A final line break adds no
    // empty line, but blank lines in between are kept: "a\n\nb\n" gives "a", "" and "b".
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// Steam's KeyValues text: quoted or bare tokens, braces, // comments.
class VdfTokens {
public:
    explicit VdfTokens(std::string_view text)
        : _text(text)
    { }

    enum class Kind { string, open, close, end };
    struct Token {
        Kind kind;
        std::string text;
    };

    // Returns the next token and moves past it. Kind::end comes at the end of the text and also
    // for an unclosed quote, where the cursor already sits at the end, so further calls keep
    // returning it.
    Token next()
    {
        for (;;) {
            while (_at < _text.size() && is_blank(_text[_at]))
                ++_at;
            // Checked only where a token may start, so slashes inside a quoted path or in the
            // middle of a bare token stay part of it. After a comment the loop must skip blanks
            // again, since another comment may follow.
            if (_text.substr(_at, 2) == "//") {
                while (_at < _text.size() && _text[_at] != '\n')
                    ++_at;
                continue;
            }
            break;
        }
        if (_at >= _text.size())
            return { Kind::end, {} };
        const char c = _text[_at];
        if (c == '{' || c == '}') {
            ++_at;
            return { c == '{' ? Kind::open : Kind::close, {} };
        }
        std::string out;
        if (c == '"') {
            for (++_at; _at < _text.size() && _text[_at] != '"'; ++_at) {
                if (_text[_at] == '\\' && _at + 1 < _text.size()) {
                    // Stepping onto the escaped character here keeps an escaped quote from ending
                    // the string. Characters other than n and t stand for themselves, so
                    // "C:\\Games" is read as C:\Games.
                    const char e = _text[++_at];
                    out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
                } else {
                    out.push_back(_text[_at]);
                }
            }
            if (_at >= _text.size())
                return { Kind::end, {} }; // unterminated: the file ends here
            ++_at;
            return { Kind::string, out };
        }
        // The first character is known to be no blank, quote or brace, so at least one character
        // is consumed and the caller's loop moves on.
        while (_at < _text.size() && !is_blank(_text[_at]) && _text[_at] != '"' && _text[_at] != '{'
            && _text[_at] != '}')
            out.push_back(_text[_at++]);
        return { Kind::string, out };
    }

private:
    std::string_view _text;
    std::size_t _at = 0;
};

bool all_digits(std::string_view s)
{
    if (s.empty())
        return false;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Binary KeyValues as Steam writes shortcuts.vdf: a type byte, a NUL-ended name, then the
// value; a nested map ends with 0x08.
class BinaryVdf {
public:
    explicit BinaryVdf(std::string_view bytes)
        : _bytes(bytes)
    { }

    bool at_end() const { return _at >= _bytes.size(); }
    std::optional<unsigned char> byte()
    {
        if (at_end())
            return std::nullopt;
        return static_cast<unsigned char>(_bytes[_at++]);
    }
    // Needs the closing NUL: without one it returns no value and leaves the cursor where it was.
    std::optional<std::string> cstring()
    {
        const std::size_t end = _bytes.find('\0', _at);
        if (end == std::string_view::npos)
            return std::nullopt;
        std::string out(_bytes.substr(_at, end - _at));
        _at = end + 1;
        return out;
    }
    std::optional<std::uint64_t> number(std::size_t size)
    {
        // The cursor never passes the end, so this subtraction cannot wrap; comparing _at + size
        // instead would bring in an overflow to think about.
        if (_bytes.size() - _at < size)
            return std::nullopt;
        // Little-endian, lowest byte first: bytes 01 02 00 00 give 0x0201, which is 513. The size
        // must not exceed 8, or the shift would pass the width of the result.
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < size; ++i)
            v |= std::uint64_t(static_cast<unsigned char>(_bytes[_at + i])) << (8 * i);
        _at += size;
        return v;
    }
    // Skips the value of a field of `type`; false when the data ends or the type is unknown.
    bool skip(unsigned char type, int depth = 0)
    {
        switch (type) {
        case 0x00:
            // Deep nesting is not something Steam writes; it stops here instead of recursing on.
            return depth < 32 && skip_map(depth + 1);
        case 0x01:
            return cstring().has_value();
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x06:
            return number(4).has_value();
        case 0x07:
        case 0x0A:
            return number(8).has_value();
        default:
            return false;
        }
    }
    // Expects the map's own type byte and name to be consumed already. It reads up to and
    // including the closing 0x08, so the caller continues at the next sibling field.
    bool skip_map(int depth)
    {
        for (;;) {
            const auto type = byte();
            if (!type)
                return false;
            if (*type == 0x08)
                return true;
            if (!cstring() || !skip(*type, depth))
                return false;
        }
    }

private:
    std::string_view _bytes;
    std::size_t _at = 0;
};

// Bitwise CRC-32 in its reflected form. The subtraction yields an all-ones mask when the low bit
// is set and zero otherwise, so the polynomial is applied without a branch. The text "123456789"
// gives 0xCBF43926.
std::uint32_t crc32_of(std::string_view data)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

} // namespace

std::optional<std::string> read_winedir_conf(std::string_view text)
{
    for (const std::string_view line : lines_of(text)) {
        const std::string_view t = trim_blanks(line);
        if (!t.empty())
            return std::string(t);
    }
    return std::nullopt;
}

std::optional<std::string> read_helper_wine_path(std::string_view script)
{
    // Later assignments overwrite earlier ones, as they would when the shell runs the script, so
    // the scan goes on to the last line.
    std::optional<std::string> found;
    for (std::string_view line : lines_of(script)) {
        line = trim_blanks(line);
        if (line.substr(0, 7) == "export ")
            line = trim_blanks(line.substr(7));
        if (line.substr(0, 10) != "wine_path=")
            continue;
        std::string_view value = line.substr(10);
        // A comment after the value ends it; quotes around it are the shell's.
        if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
            // The closing quote must match the opening one. A value whose quote does not close on
            // the same line is ignored, leaving an earlier result in place.
            const std::size_t close = value.find(value.front(), 1);
            if (close == std::string_view::npos)
                continue;
            value = value.substr(1, close - 1);
        } else {
            value = value.substr(0, value.find_first_of(" \t#;"));
        }
        // The helper's default asks the shell for `wine` on PATH: no runner of its own.
        if (value.empty() || value.find("$(") != std::string_view::npos
            || value.find('`') != std::string_view::npos) {
            // Clearing matters: this assignment replaces any earlier fixed path, which would
            // otherwise be reported although the script no longer uses it.
            found.reset();
            continue;
        }
        found = std::string(value);
    }
    return found;
}

// Returns the shortcuts read completely before the data ended or stopped making sense; one that is
// cut off halfway is dropped.
std::vector<SteamShortcut> read_steam_shortcuts(std::string_view vdf)
{
    std::vector<SteamShortcut> out;
    BinaryVdf in(vdf);
    // The file is one map named "shortcuts" holding a map per shortcut, named 0, 1, 2, …
    if (in.byte() != std::optional<unsigned char>(0x00))
        return out;
    const auto top = in.cstring();
    if (!top || !iequals(*top, "shortcuts"))
        return out;
    for (;;) {
        const auto type = in.byte();
        if (!type || *type == 0x08)
            return out;
        if (*type != 0x00 || !in.cstring())
            return out;
        SteamShortcut shortcut;
        // Fields may come in any order. Each one must be consumed in full, wanted or not, because
        // the format has no lengths to jump by and the next type byte directly follows the value.
        for (;;) {
            const auto field = in.byte();
            if (!field)
                return out;
            if (*field == 0x08)
                break;
            const auto name = in.cstring();
            if (!name)
                return out;
            if (*field == 0x01) {
                // The string is read before its name is compared, so that an unknown text field
                // still moves the cursor.
                auto value = in.cstring();
                if (!value)
                    return out;
                if (iequals(*name, "AppName"))
                    shortcut.app_name = std::move(*value);
                else if (iequals(*name, "Exe"))
                    shortcut.exe = std::move(*value);
                else if (iequals(*name, "StartDir"))
                    shortcut.start_dir = std::move(*value);
            } else if (*field == 0x02 && iequals(*name, "appid")) {
                const auto value = in.number(4);
                if (!value)
                    return out;
                // A stored number is signed or unsigned only by interpretation; its 32 bits are
                // taken over unchanged, so an id with the top bit set survives.
                shortcut.appid = static_cast<std::uint32_t>(*value);
            } else if (!in.skip(*field)) {
                return out;
            }
        }
        out.push_back(std::move(shortcut));
    }
}

std::uint32_t steam_shortcut_appid(const SteamShortcut& shortcut)
{
    // An id found in the file wins over the computed one. The computation needs exe exactly as
    // stored, quotes included, since stripping them first would change the checksum; the top bit
    // is then forced on.
    if (shortcut.appid)
        return *shortcut.appid;
    // Older files carry no appid: Steam derives it from the quoted target and the name.
    return crc32_of(shortcut.exe + shortcut.app_name) | 0x80000000u;
}

std::uint64_t steam_shortcut_game_id(std::uint32_t appid)
{
    // The id must be widened before the shift, because shifting a 32-bit value by 32 is undefined.
    // For example, 0x80000001 becomes 0x8000000102000000.
    return (std::uint64_t(appid) << 32) | 0x02000000u;
}

std::string unquoted_shortcut_path(std::string_view value)
{
    value = trim_blanks(value);
    // The length check keeps a lone quote from counting as both ends and the subtraction from
    // wrapping. Just one outer pair is removed, and blanks inside it stay.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

std::optional<std::string> read_proton_folder(std::string_view config_info)
{
    const std::vector<std::string_view> lines = lines_of(config_info);
    // The first line is the Proton version; the others name files inside the Proton folder.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = trim_blanks(lines[i]);
        if (line.empty() || line.front() != '/')
            continue;
        for (const std::string_view inner :
            { std::string_view("/files/"), std::string_view("/dist/") }) {
            // Everything before the marker is the folder: "/s/Proton 9/files/share/fonts" gives
            // "/s/Proton 9". A marker at position 0 would give an empty path, so it is passed
            // over.
            const std::size_t at = line.find(inner);
            if (at != std::string_view::npos && at > 0)
                return std::string(line.substr(0, at));
        }
    }
    return std::nullopt;
}

std::vector<std::string> split_nul_args(std::string_view bytes)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        // The last argument may lack its NUL and is still kept. Empty arguments in the middle are
        // kept too, so positions hold: "a\0\0b" gives "a", "" and "b", while a final NUL adds
        // nothing.
        if (end == std::string_view::npos)
            end = bytes.size();
        out.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::optional<std::string> environ_value(std::string_view block, std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    std::optional<std::string> found;
    for (const std::string& entry : split_nul_args(block)) {
        // Testing for '=' right after the name keeps WINE from matching WINEPREFIX=/p. The first
        // match wins, and "NAME=" gives an empty string rather than no value.
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0
            && entry[name.size()] == '=') {
            found = entry.substr(name.size() + 1);
            break;
        }
    }
    return found;
}

std::vector<std::string> read_steam_library_folders(std::string_view vdf)
{
    std::vector<std::string> out;
    VdfTokens tokens(vdf);
    // Depth 1 is inside "libraryfolders", depth 2 inside one library.
    int depth = 0;
    bool in_libraries = false;
    std::string key;
    bool have_key = false;
    for (;;) {
        VdfTokens::Token t = tokens.next();
        switch (t.kind) {
        case VdfTokens::Kind::end:
            return out;
        case VdfTokens::Kind::open:
            // Only a block opened at the root decides this, so the flag holds for all levels
            // beneath it. The key read just before the brace is the block's name.
            if (depth == 0)
                in_libraries = have_key && iequals(key, "libraryfolders");
            ++depth;
            have_key = false;
            break;
        case VdfTokens::Kind::close:
            if (depth == 0)
                return out;
            --depth;
            have_key = false;
            break;
        case VdfTokens::Kind::string:
            if (!have_key) {
                key = std::move(t.text);
                have_key = true;
                break;
            }
            // Strings alternate between key and value, and a brace resets the pairing. Two layouts
            // are accepted: "path" "/x" inside a numbered block at depth 2, and "1" "/x" directly
            // at depth 1. Numeric keys deeper down, such as app ids, are not taken for libraries.
            have_key = false;
            if (in_libraries && !t.text.empty()
                && ((depth == 2 && iequals(key, "path")) || (depth == 1 && all_digits(key))))
                out.push_back(std::move(t.text));
            break;
        }
    }
}

std::optional<std::string> read_desktop_exec(std::string_view desktop)
{
    bool in_entry = false;
    for (const std::string_view raw : lines_of(desktop)) {
        const std::string_view line = trim_blanks(raw);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // Other groups, such as desktop actions, can have an Exec of their own, which must not
            // be taken for the main command.
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!in_entry || eq == std::string_view::npos || trim_blanks(line.substr(0, eq)) != "Exec")
            continue;
        const std::string_view value = trim_blanks(line.substr(eq + 1));
        // Undoes only the escapes of the desktop file's value; split_desktop_exec handles a second
        // layer. So C:\\\\Games in the file becomes C:\\Games here and C:\Games after splitting. A
        // backslash at the very end is kept.
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] != '\\' || i + 1 == value.size()) {
                out.push_back(value[i]);
                continue;
            }
            const char c = value[++i];
            switch (c) {
            case 's':
                out.push_back(' ');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case '\\':
                out.push_back('\\');
                break;
            default: // not a value escape: left for the Exec quoting rules
                out.push_back('\\');
                out.push_back(c);
            }
        }
        if (out.empty())
            return std::nullopt;
        return out;
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> split_desktop_exec(std::string_view exec)
{
    std::vector<std::string> args;
    std::string current;
    // Tracks whether an argument has begun, separately from its text, since quotes may open one
    // that is still empty. Quotes join with their surroundings: a"b c"d is the single argument "ab
    // cd".
    bool in_arg = false;
    bool quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        // Inside quotes blanks and percent signs are plain text, so field codes are dropped only
        // outside them. A backslash takes the next character literally, which lets a quote be part
        // of the argument.
        if (quoted) {
            if (c == '"')
                quoted = false;
            else if (c == '\\' && i + 1 < exec.size())
                current.push_back(exec[++i]);
            else
                current.push_back(c);
            continue;
        }
        if (is_blank(c)) {
            if (in_arg)
                args.push_back(std::move(current));
            // A moved-from string has unspecified contents, so it must be cleared before the next
            // argument is collected.
            current.clear();
            in_arg = false;
            continue;
        }
        in_arg = true;
        if (c == '"') {
            quoted = true;
        } else if (c == '\\' && i + 1 < exec.size()) {
            current.push_back(exec[++i]);
        } else if (c == '%' && i + 1 < exec.size()) {
            // Field codes stand for what a file manager would pass; nothing is passed here.
            if (exec[++i] == '%')
                current.push_back('%');
        } else {
            current.push_back(c);
        }
    }
    // With a quote left open the argument borders cannot be known, so the whole command is refused
    // rather than split by guess.
    if (quoted)
        return std::nullopt;
    if (in_arg)
        args.push_back(std::move(current));
    // A field code alone leaves an empty argument behind, which was never meant.
    std::vector<std::string> out;
    for (std::string& a : args) {
        if (!a.empty())
            out.push_back(std::move(a));
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

std::optional<std::string> wineprefix_of_command(const std::vector<std::string>& args)
{
    std::size_t i = 0;
    // A leading env, with or without its directory, is stepped over so that its assignments are
    // examined. "env LANG=C WINEPREFIX=/p wine a.exe" gives "/p".
    if (!args.empty() && path_file_name(args[0]) == "env")
        i = 1;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        const std::size_t eq = a.find('=');
        if (eq == std::string::npos || eq == 0)
            break; // the assignments end where the command starts
        // Compares the whole name before '=', so longer or shorter names do not match. An empty
        // value is passed over and the search continues.
        if (a.compare(0, eq, "WINEPREFIX") == 0 && eq + 1 < a.size())
            return a.substr(eq + 1);
    }
    return std::nullopt;
}

} // namespace jov::platform
