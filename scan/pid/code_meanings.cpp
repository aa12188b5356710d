// SPDX-License-Identifier: MIT
// code_meanings.cpp - the meanings of trouble codes: files of them read (the
// built-in codes.txt, compiled in, and a user's own), and looked up.
#include "scan_pid.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace kscan {

namespace {

// Only space and tab count as blank. A carriage return does not, so read_code_file strips it from
// the end of a line before trimming.
bool blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Whether `s` is UTF-8 without control characters (a tab is allowed): what a
// terminal and a JSON document can carry as it is.
bool printable_utf8(std::string_view s) {
    return utf8_well_formed(s) && std::none_of(s.begin(), s.end(), [](char ch) {
               const auto c = static_cast<unsigned char>(ch);
               return (c < 0x20 && c != '\t') || c == 0x7F;
           });
}

// One line that is neither blank nor a comment: its entry, or why not.
std::string parse_entry(std::string_view line, CodeEntry &e) {
    // The line arrives trimmed and not empty, so the word has at least one character. It ends at
    // the first space or tab, or at the end of the line when no meaning follows.
    size_t end = 0;
    while (end < line.size() && !blank(line[end]))
        end++;
    const std::string_view word = line.substr(0, end);
    const std::optional<uint16_t> code = parse_trouble_code(word);
    if (!code)
        return quoted_word(word) +
               " is not a trouble code (a letter P, C, B or U, a digit 0-3 and three "
               "hexadecimal digits, as P0101)";
    if (*code == 0)
        return "P0000 is no trouble code (00 00 is the padding of a list)";
    e.code = *code;
    const std::string_view meaning = trimmed(line.substr(end));
    if (meaning.empty())
        return std::string(word) + " has no meaning after it";
    if (meaning.size() > kMaxMeaningBytes)
        return "the meaning is longer than " + std::to_string(kMaxMeaningBytes) + " bytes";
    if (!printable_utf8(meaning))
        return "the meaning is not UTF-8 text, or holds a control character";
    // Copied out of the view into the entry, which therefore does not depend on the file's text
    // staying in memory.
    e.meaning = meaning;
    return "";
}

std::string twice(uint16_t code, size_t first) {
    return trouble_code(static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)) +
           " is given twice (first at line " + std::to_string(first) + ")";
}

std::string at_line(const std::string &file, size_t line, const std::string &why) {
    return file + ":" + std::to_string(line) + ": " + why;
}

// Binary search, so `list` must be in ascending order of code, as read_code_file leaves it; in an
// unsorted list codes would be missed. The pointer returned points into `list` and holds only
// while that vector lives unchanged.
const CodeEntry *find(const std::vector<CodeEntry> &list, uint16_t code) {
    auto it = std::lower_bound(list.begin(), list.end(), code,
                               [](const CodeEntry &e, uint16_t c) { return e.code < c; });
    // lower_bound stops at the first code not below the one sought, which may be a larger one or
    // the end, so both are ruled out here.
    return it != list.end() && it->code == code ? &*it : nullptr;
}

} // namespace

CodeFile read_code_file(std::string_view text, std::string_view name) {
    CodeFile f;
    const std::string where(name);
    if (text.size() > kMaxCodeFileBytes) {
        f.error = where + ": larger than " + std::to_string(kMaxCodeFileBytes / 1024) + " KiB";
        return f;
    }
    // The map does two jobs: it finds a code given twice, with the line that had it first, and it
    // hands the entries back in the ascending order find() needs.
    std::map<uint16_t, std::pair<size_t, std::string>> seen; // code: line, meaning
    size_t number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        // A last line without a newline ends at the end of the text. For the 7 bytes "P0101 x", nl
        // is 7 and `at` becomes 8, which ends the loop.
        if (nl == std::string_view::npos)
            nl = text.size();
        std::string_view line = text.substr(at, nl - at);
        at = nl + 1;
        // Counted before blank lines and comments are skipped, so that the number in an error is
        // the line's place in the file.
        number++;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = trimmed(line);
        if (line.empty() || line.front() == '#')
            continue;
        CodeEntry e{};
        std::string why = parse_entry(line, e);
        if (why.empty()) {
            // try_emplace leaves the first entry alone when the code is already there, so the line
            // number read from it is that of the first occurrence.
            auto [it, fresh] = seen.try_emplace(e.code, number, std::move(e.meaning));
            if (!fresh)
                why = twice(e.code, it->second.first);
        }
        if (!why.empty()) {
            // The first bad line ends the reading. Entries are filled only after the loop, so a
            // result with an error has none, not the part read so far.
            f.error = at_line(where, number, why);
            return f;
        }
    }
    f.entries.reserve(seen.size());
    for (auto &[code, entry] : seen)
        f.entries.push_back({code, std::move(entry.second)});
    return f;
}

std::string quoted_word(std::string_view word) {
    std::string out = "'";
    for (char c : word.substr(0, 16))
        out +=
            static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F ? c : '?';
    return out + (word.size() > 16 ? "...'" : "'");
}

namespace {

// The length of the UTF-8 sequence a lead byte starts; 0 for a byte that
// cannot lead one (a continuation byte, an overlong or out-of-range lead).
size_t utf8_length(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    return lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
}

} // namespace

bool utf8_well_formed(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8_length(static_cast<unsigned char>(s[i]));
        // A sequence cut off by the end of the string is refused here, which also keeps the loop
        // below from reading past the end. C3 alone needs 2 bytes and fails; C3 A9 passes.
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; k++)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

// Returns "" on success, else the error in a line. A file over the limit is not an error here:
// `text` then holds more than `limit` bytes, and the caller has to check its size. After a failed
// read `text` may hold the part already read.
std::string read_text_file(const std::string &path, size_t limit, std::string &text,
                           bool *missing) {
    text.clear();
    if (missing != nullptr)
        *missing = false;
    // not blocking, so that opening a FIFO with no writer returns at once
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (missing != nullptr)
            *missing = errno == ENOENT;
        return path + ": cannot open: " + std::strerror(errno);
    }
    std::string error;
    struct stat st;
    // Asked of the open descriptor and not of the path, so the type checked is that of the very
    // file read below, even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        error = path + ": cannot read: " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
    } else {
        // a little past the limit is enough to tell a file too large, even
        // one that grows while it is read
        char buf[16384];
        while (text.size() <= limit) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            // A signal that interrupts the read is no failure; the same read is tried again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                // Leaves the loop instead of returning, so that the descriptor is still closed
                // below.
                error = path + ": cannot read: " + std::strerror(errno);
                break;
            }
            if (n == 0)
                break;
            text.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return error;
}

CodeFile load_code_file(const std::string &path) {
    CodeFile f;
    std::string text;
    // `missing` is set only when the path does not exist, so a caller can tell an absent file from
    // one that cannot be read. The size limit is enforced by read_code_file, which gets the text
    // with its excess.
    f.error = read_text_file(path, kMaxCodeFileBytes, text, &f.missing);
    return f.error.empty() ? read_code_file(text, path) : f;
}

// Read once, on the first call, and kept until the program ends, so pointers to these meanings
// stay good.
const std::vector<CodeEntry> &builtin_codes() {
    // tested to read without an error: see ScanCodes in test_scan_pid.cpp
    static const std::vector<CodeEntry> entries =
        read_code_file(builtin_code_text(), "codes.txt").entries;
    return entries;
}

// The user's entries are searched first and so override the built-in meaning of the same code. A
// meaning found there belongs to `user` and must not be used after that vector changes or goes;
// nullptr means neither list has the code.
const char *code_meaning(uint16_t code, const std::vector<CodeEntry> &user) {
    const CodeEntry *e = find(user, code);
    if (e == nullptr)
        e = find(builtin_codes(), code);
    return e != nullptr ? e->meaning.c_str() : nullptr;
}

const char *code_meaning(uint16_t code) {
    const CodeEntry *e = find(builtin_codes(), code);
    return e != nullptr ? e->meaning.c_str() : nullptr;
}

std::string default_codes_path(const char *xdg_config_home, const char *home) {
    // A relative XDG_CONFIG_HOME is passed over, as an unset one is, and HOME decides. With "conf"
    // and "/home/u" the path is /home/u/.config/kelvara/codes.txt; with neither usable it is "".
    if (xdg_config_home != nullptr && xdg_config_home[0] == '/')
        return std::string(xdg_config_home) + "/kelvara/codes.txt";
    if (home != nullptr && home[0] != '\0')
        return std::string(home) + "/.config/kelvara/codes.txt";
    return "";
}

std::string default_codes_path() {
    return default_codes_path(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

} // namespace kscan
