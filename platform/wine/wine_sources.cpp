#include "platform/wine/wine_sources.h"

#include "platform/system/text.h"

#include <cctype>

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

std::size_t indent_of(std::string_view line)
{
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    return i;
}

bool is_yaml_filler(std::string_view line)
{
    const std::string_view t = trim_blanks(line);
    return t.empty() || t.front() == '#';
}

// A plain or quoted YAML scalar as written after "key:"; nothing when empty or unterminated.
std::optional<std::string> yaml_scalar(std::string_view raw)
{
    raw = trim_blanks(raw);
    if (raw.empty())
        return std::nullopt;
    std::string out;
    if (raw.front() == '\'') {
        for (std::size_t i = 1; i < raw.size(); ++i) {
            if (raw[i] != '\'') {
                out.push_back(raw[i]);
            } else if (i + 1 < raw.size() && raw[i + 1] == '\'') {
                out.push_back('\'');
                ++i;
            } else {
                return out.empty() ? std::nullopt : std::optional(out);
            }
        }
        return std::nullopt;
    }
    if (raw.front() == '"') {
        for (std::size_t i = 1; i < raw.size(); ++i) {
            if (raw[i] == '"')
                return out.empty() ? std::nullopt : std::optional(out);
            if (raw[i] == '\\' && i + 1 < raw.size()) {
                const char c = raw[++i];
                out.push_back(c == 't' ? '\t' : c == 'n' ? '\n' : c);
            } else {
                out.push_back(raw[i]);
            }
        }
        return std::nullopt;
    }
    // A plain scalar ends at a comment: a '#' after a blank.
    for (std::size_t i = 1; i < raw.size(); ++i) {
        if (raw[i] == '#' && is_blank(raw[i - 1])) {
            raw = trim_blanks(raw.substr(0, i));
            break;
        }
    }
    if (raw == "~" || raw == "null" || raw == "''")
        return std::nullopt;
    return std::string(raw);
}

// The value of `key` directly inside the top-level mapping `section`.
std::optional<std::string> yaml_section_value(
    std::string_view yml, std::string_view section, std::string_view key)
{
    const std::vector<std::string_view> lines = lines_of(yml);
    std::size_t i = 0;
    for (; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (indent_of(line) != 0 || is_yaml_filler(line))
            continue;
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && trim_blanks(line.substr(0, colon)) == section
            && is_yaml_filler(line.substr(colon + 1)))
            break;
    }
    std::size_t child_indent = 0;
    for (++i; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (is_yaml_filler(line))
            continue;
        const std::size_t indent = indent_of(line);
        if (indent == 0)
            return std::nullopt; // the section ended
        if (child_indent == 0)
            child_indent = indent;
        if (indent != child_indent)
            continue; // deeper levels belong to other keys
        const std::string_view body = line.substr(indent);
        const std::size_t colon = body.find(':');
        if (colon == std::string_view::npos || trim_blanks(body.substr(0, colon)) != key)
            continue;
        return yaml_scalar(body.substr(colon + 1));
    }
    return std::nullopt;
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

    Token next()
    {
        for (;;) {
            while (_at < _text.size() && is_blank(_text[_at]))
                ++_at;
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

std::optional<std::string> read_lutris_game_prefix(std::string_view yml)
{
    return yaml_section_value(yml, "game", "prefix");
}

std::optional<std::string> read_lutris_wine_version(std::string_view yml)
{
    return yaml_section_value(yml, "wine", "version");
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
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!in_entry || eq == std::string_view::npos || trim_blanks(line.substr(0, eq)) != "Exec")
            continue;
        const std::string_view value = trim_blanks(line.substr(eq + 1));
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
    bool in_arg = false;
    bool quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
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
    if (!args.empty() && path_file_name(args[0]) == "env")
        i = 1;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        const std::size_t eq = a.find('=');
        if (eq == std::string::npos || eq == 0)
            break; // the assignments end where the command starts
        if (a.compare(0, eq, "WINEPREFIX") == 0 && eq + 1 < a.size())
            return a.substr(eq + 1);
    }
    return std::nullopt;
}

} // namespace jov::platform
