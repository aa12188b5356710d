// SPDX-License-Identifier: MIT
// vehicle_json.cpp - a vehicle file's JSON: refused early when nested too
// deep, and the positions of its values, which the JSON library keeps none of.
#include "vehicle_json.h"

#include "args.h"
#include "vehicle_file.h"

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

namespace vv {

std::string printable(const std::string &s) {
    return kargs::printable(s);
}

} // namespace vv

namespace vv::vfile {

// A path in a message: a key of any length makes it any length.
std::string shown_path(const std::string &path) {
    constexpr size_t kMax = 80;
    if (path.empty())
        return "(top)";
    return path.size() > kMax ? path.substr(0, kMax) + "..." : path;
}

// A piece of the file quoted in a message: printable, and not too long.
std::string excerpt(const std::string &s) {
    constexpr size_t kMax = 40;
    // appended piece by piece: g++ 12 at -O3 warns falsely of an overlap in
    // the concatenation
    std::string cut = s.substr(0, std::min(s.size(), kMax));
    if (s.size() > kMax)
        cut += "...";
    std::string quoted = "\"";
    quoted += printable(cut);
    quoted += '"';
    return quoted;
}

namespace {

// The line of the first bracket nested deeper than kMaxDepth, or 0. Any text:
// it runs before the JSON library sees the file.
int too_deep(const std::string &text) {
    int depth = 0, line = 1;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '\n')
            line++;
        else if (in_string && c == '\\')
            i++;
        else if (c == '"')
            in_string = !in_string;
        else if (!in_string && (c == '{' || c == '['))
            depth++;
        else if (!in_string && (c == '}' || c == ']'))
            depth--;
        if (depth > kMaxDepth)
            return line;
    }
    return 0;
}

// Walks text that the JSON library has accepted, keeping only the stack of
// open objects and arrays, and reports where things are: the JSON library
// keeps no positions. Memory is that of the stack and the keys of the open
// objects, linear in the text; time is one pass per question.
class Scanner {
  public:
    explicit Scanner(const std::string &text) : text_(text) {}

    // The line on which the value at `path` ("pids[3].fields[0].scale")
    // starts, else the line of its nearest enclosing value that was found.
    int line_of(const std::string &path) const {
        const std::vector<std::string> want = components(path);
        int best = 1;
        size_t matched = 0; // leading levels of the stack whose member is want's
        walk(text_.size(), [&](const std::vector<Level> &stack, int line) {
            size_t k = stack.size();
            matched = std::min(matched, k - 1);
            if (matched == k - 1 && k <= want.size() && stack.back().member == want[k - 1]) {
                matched = k;
                best = line;
                return k == want.size(); // found: stop
            }
            return false;
        });
        return best;
    }

    // The path of the value being read at byte `offset`, and its line.
    std::string path_at(size_t offset, int &line) const {
        std::string path;
        line = 1;
        walk(std::min(offset, text_.size()), [&](const std::vector<Level> &stack, int at) {
            path = path_of(stack);
            line = at;
            return false;
        });
        return path;
    }

    // The first key given twice in one object: its path and line.
    bool duplicate_key(std::string &path, int &line) const {
        bool found = false;
        std::vector<std::set<std::string>> keys;
        walk(
            text_.size(),
            [&](const std::vector<Level> &stack, int at) {
                if (!stack.back().object || !stack.back().key_event)
                    return false;
                keys.resize(stack.size());
                if (keys.back().insert(stack.back().member).second)
                    return false;
                path = path_of(stack);
                line = at;
                found = true;
                return true;
            },
            [&](size_t depth) { keys.resize(depth); });
        return found;
    }

  private:
    struct Level {
        bool object;
        std::string member; // the current key, or the current element's index
        size_t index = 0;
        bool expect_key = true; // objects
        bool started = false;   // arrays: the current element has begun
        bool key_event = false; // the member was just named by its key
    };
    // `on_member(stack, line)` at each new member (key) or element; true
    // stops the walk. `on_close(depth)` after a level closes.
    using MemberFn = std::function<bool(const std::vector<Level> &, int)>;
    using CloseFn = std::function<void(size_t)>;

    // One walk: the stack and the line, and what each character does to them.
    struct Walk {
        const Scanner &scan;
        const MemberFn &on_member;
        const CloseFn &on_close;
        std::vector<Level> stack;
        int line = 1;

        // The start of an array's element; true: stop.
        bool element_starts() {
            if (stack.empty() || stack.back().object || stack.back().started)
                return false;
            Level &top = stack.back();
            top.started = true;
            top.key_event = false;
            // grown piece by piece: g++ 12 at -O3 warns falsely of an overlap
            // in the concatenation
            top.member = "[";
            top.member += std::to_string(top.index);
            top.member += ']';
            return on_member(stack, line);
        }
        bool string_at(size_t &i) {
            size_t from = i;
            scan.skip_string(i);
            if (stack.empty() || !stack.back().object || !stack.back().expect_key)
                return element_starts();
            Level &top = stack.back();
            top.expect_key = false;
            top.key_event = true;
            top.member = decode(scan.text_.substr(from, i + 1 - from));
            return on_member(stack, line);
        }
        void close() {
            if (!stack.empty())
                stack.pop_back();
            if (on_close)
                on_close(stack.size());
        }
        void next_member() {
            if (stack.empty())
                return;
            Level &top = stack.back();
            top.expect_key = true;
            top.index += top.object ? 0 : 1;
            top.started = false;
        }
        // Character i (and a string from it); true: stop.
        bool step(size_t &i) {
            switch (char c = scan.text_[i]) {
            case '\n':
                line++;
                return false;
            case '"':
                return string_at(i);
            case '{':
            case '[':
                if (element_starts())
                    return true;
                stack.push_back({c == '{', ""});
                return false;
            case '}':
            case ']':
                close();
                return false;
            case ',':
                next_member();
                return false;
            case ':':
            case ' ':
            case '\t':
            case '\r':
                return false;
            default:
                return element_starts(); // a number, true, false or null
            }
        }
    };

    void walk(size_t upto, const MemberFn &on_member, const CloseFn &on_close = {}) const {
        Walk w{*this, on_member, on_close, {}, 1};
        for (size_t i = 0; i < upto; i++)
            if (w.step(i))
                return;
    }

    void skip_string(size_t &i) const {
        for (i++; i < text_.size() && text_[i] != '"'; i++)
            if (text_[i] == '\\')
                i++;
    }

    // A key as the JSON library reads it, escapes and all.
    static std::string decode(const std::string &json_string) {
        try {
            return json::parse(json_string).get<std::string>();
        } catch (const json::exception &) {
            return json_string;
        }
    }

    static std::vector<std::string> components(const std::string &path) {
        std::vector<std::string> out;
        std::string cur;
        for (char c : path) {
            if (c == '.' || c == '[') {
                if (!cur.empty())
                    out.push_back(cur);
                // cleared and grown, not assigned: g++ 12 at -O3 warns falsely
                // of an overlap in the assignment
                cur.clear();
                if (c == '[')
                    cur.push_back('[');
            } else {
                cur += c;
                if (c == ']') {
                    out.push_back(cur);
                    cur.clear();
                }
            }
        }
        if (!cur.empty())
            out.push_back(cur);
        return out;
    }

    static std::string path_of(const std::vector<Level> &stack) {
        std::string p;
        for (const Level &l : stack)
            p += l.object ? (p.empty() ? "" : ".") + l.member : l.member;
        return p;
    }

    const std::string &text_;
};

// Finds where the JSON library stopped: it gives the position of a syntax
// error in its exception, but of a number too large only to a SAX handler.
struct ErrorAt : json::json_sax_t {
    size_t position = 0;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t &) override { return true; }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t &) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t at, const std::string &, const json::exception &) override {
        position = at;
        return false;
    }
};

[[noreturn]] void not_json(const std::string &text, const std::string &file,
                           const json::exception &e) {
    ErrorAt where;
    json::sax_parse(text, &where);
    int line = 1;
    std::string what = e.what();
    if (e.id == 406) { // out_of_range: number overflow; the token is in the message
        std::string path = Scanner(text).path_at(where.position, line);
        size_t quote = what.find('\'');
        std::string token =
            quote == std::string::npos ? "" : what.substr(quote + 1, what.size() - quote - 2);
        throw VehicleFileError(printable(file + ":" + std::to_string(line) + ": " +
                                         shown_path(path) +
                                         ": number out of range: " + excerpt(token)));
    }
    size_t upto = std::min(where.position, text.size());
    line +=
        static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(upto), '\n'));
    size_t colon = what.find(": ", what.find("parse error"));
    what = colon == std::string::npos ? what : what.substr(colon + 2);
    constexpr size_t kMaxWhat = 160;
    if (what.size() > kMaxWhat) {
        what.resize(kMaxWhat);
        what += "...";
    }
    throw VehicleFileError(printable(file + ":" + std::to_string(line) + ": not JSON: " + what));
}

} // namespace

int Positions::line_of(const std::string &path) const {
    return Scanner(text_).line_of(path);
}

json parse_json(const std::string &text, const std::string &file) {
    if (int line = too_deep(text))
        throw VehicleFileError(printable(file + ":" + std::to_string(line) +
                                         ": nested deeper than " + std::to_string(kMaxDepth) +
                                         " levels"));
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception &e) {
        not_json(text, file, e);
    }
    std::string dup;
    int dup_line = 0;
    if (Scanner(text).duplicate_key(dup, dup_line))
        throw VehicleFileError(printable(file + ":" + std::to_string(dup_line) + ": " +
                                         shown_path(dup) + ": given twice in one object"));
    return doc;
}

} // namespace vv::vfile
