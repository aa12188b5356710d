// SPDX-License-Identifier: MIT
// invariants.cpp - the rules of invariants.h, checked on the record of a run.
#include "invariants.h"

#include "pid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace kelvara_check {

namespace {

// The low 8 bits of the sum of bytes [first, last): an ISO 9141-2 checksum.
template <class It>
uint8_t sum8(It first, It last) {
    // The sum is kept wide and cut once at the end: 68 6A F1 01 0C adds up to 0x1D0, which leaves
    // D0.
    unsigned s = 0;
    for (; first != last; ++first)
        s += *first;
    return static_cast<uint8_t>(s);
}

namespace detail {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
// Upper-case digits are refused on purpose: the formats print with %x, so "4A" in an output line
// is a mismatch.
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f');
}
// Takes an unsigned char so that bytes from 0x80 up do not turn negative and pass for control
// bytes; callers cast first.
bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// The matcher backtracks by recursion, at most one level per conversion of a
// format: a handful.
// NOLINTBEGIN(misc-no-recursion)
bool matches(const char *f, const char *s, const std::string *arg);

// Each conversion takes what it can at `s` and lets the rest of the format,
// `f`, match what follows; where the length is open, every length is tried.
bool match_int(const char *f, const char *s, const std::string *arg) {
    // Takes all the digits there are and tries no shorter length, so a format with a digit right
    // after %d would not match here.
    if (*s == '-')
        s++;
    if (!is_digit(*s))
        return false;
    while (is_digit(*s))
        s++;
    return matches(f, s, arg);
}
bool match_hex(size_t width, const char *f, const char *s, const std::string *arg) {
    size_t n = 0; // two conversions may touch ("0x%02x%02x"): try every split
    while (is_hex(s[n]))
        n++;
    // Longest first. For "%02x%02x" on "0808" the first conversion tries four digits, then three,
    // and succeeds with two, which leaves "08" for the second. The test k > 0 ends the countdown
    // before the unsigned k could wrap when width is 0.
    for (size_t k = n; k >= width && k > 0; k--)
        if (matches(f, s + k, arg))
            return true;
    return false;
}
bool match_text(const char *f, const char *s, const std::string *arg) {
    // A known argument must stand there exactly, so a line that names another adapter does not
    // match.
    if (arg != nullptr)
        return std::strncmp(s, arg->c_str(), arg->size()) == 0 && matches(f, s + arg->size(), arg);
    size_t n = 0;
    while (s[n] != '\0' && !is_control(static_cast<unsigned char>(s[n])))
        n++;
    // Runs from n down to 0, the empty text included; the decrement inside the test is what lets
    // an unsigned k reach 0 and stop.
    for (size_t k = n + 1; k-- > 0;)
        if (matches(f, s + k, arg))
            return true;
    return false;
}

// Whether `s` is text that printf can make of format `f`: %d any decimal int,
// %0Nx N or more lower-case hex digits, %s `arg` when given (else any text
// without control bytes), %% a per cent sign. Only what the program uses.
bool matches(const char *f, const char *s, const std::string *arg) {
    // Literal text is compared up to the next conversion. Format and text must end together: text
    // left over fails, and so does text that runs out early, before s could step past its
    // terminator.
    for (; *f != '%'; f++, s++) {
        if (*f != *s)
            return false;
        if (*f == '\0')
            return true;
    }
    f++;
    if (f[0] == '%')
        return *s == '%' && matches(f + 1, s + 1, arg);
    if (f[0] == 'd')
        return match_int(f + 1, s, arg);
    if (f[0] == '0' && is_digit(f[1]) && f[2] == 'x')
        return match_hex(static_cast<size_t>(f[1] - '0'), f + 3, s, arg);
    if (f[0] == 's')
        return match_text(f + 1, s, arg);
    // A conversion not handled above matches nothing, so a new kind in the program's formats has
    // to be added here or its lines are reported as problems.
    return false;
}
// NOLINTEND(misc-no-recursion)

bool starts_with(const std::string &s, const char *p) {
    return s.compare(0, std::strlen(p), p) == 0;
}

// Makes text from the run printable in a message: control bytes, quotes and backslashes become \x
// and two hex digits, a newline for instance \x0a. Other bytes, those from 0x80 up included, go
// through unchanged.
std::string quoted(const std::string &s) {
    std::string q = "\"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        char b[8];
        if (is_control(c) || c == '"' || c == '\\')
            std::snprintf(b, sizeof b, "\\x%02x", c);
        else
            b[0] = static_cast<char>(c), b[1] = '\0';
        q += b;
    }
    return q + "\"";
}

// Progress lines of start-up and connection.
const std::vector<const char *> &progress_lines() {
    // The two "Protocol is" lines do more than match: before_map takes their common beginning as
    // the sign that the connection stands.
    static const std::vector<const char *> v = {"Connect to vehicle...", "Connected!",
                                                "Protocol is ISO-9141(P2=25ms)",
                                                "Protocol is ISO-9141(P2=0ms)"};
    return v;
}
// Diagnostics of the link, printed before the caller's ERROR line.
const std::vector<const char *> &link_lines() {
    // None of these holds a %s, so one_of accepts them whether or not the adapter is known. The
    // text is compared byte for byte, odd spellings included, so a correction here must go with
    // one in the program.
    static const std::vector<const char *> v = {
        "iso9141_init: sync recv err rc=%d",    "iso9141_init: sync recv time out rc=%d",
        "iso9141_init: keyword recv err rc=%d", "iso9141_init: keyword recv err l=%d",
        "iso9141_init: ~kw2 send err rc=%d",    "iso9141_init: ~kw2 dummy recv err rc=%d",
        "iso9141_init: ~addrrecv err rc=%d",    "iso9141_init: ERR: ~addr=%02x l=%d",
        "iso9141_send: haed send err rc=%d",    "iso9141_send: haed dmyrcv err rc=%d",
        "iso9141_send: data send err rc=%d",    "iso9141_send: data dmyrcv err rc=%d",
        "iso9141_send: csum send err rc=%d",    "iso9141_send: csum dmyrcv err rc=%d",
        "iso9141_recv: read err rc=%d",         "iso9141_recv: read time out rc=%d len=%d"};
    return v;
}
// Failures of start-up and connection: each ends the run.
const std::vector<const char *> &startup_errors() {
    // The first and the last hold no %s. The others name the adapter and so can match only after
    // its open line has been read.
    static const std::vector<const char *> v = {
        "ERROR: Not found FT232R USB UART device (code=%d)",
        "ERROR: USB: FT_Open('%s')=%d",
        "ERROR: USB: FT_SetBaudRate('%s',%d)=%d",
        "ERROR: USB: FT_SetDataCharacteristics('%s',8BIT,1STOP,NON_PARITY)=%d",
        "ERROR: USB: FT_SetFlowControl('%s',NONE)=%d",
        "ERROR: USB: FT_SetTimeouts('%s',P2_MAX,P2_MAX)=%d",
        "ERROR: Not response a vehicle (usb='%s',code=%d)",
        "ERROR: Unknown protocol. keyword=0x%02x%02x"};
    return v;
}
// A failed exchange: ends the discovery, or the run during the dump.
const std::vector<const char *> &exchange_errors() {
    static const std::vector<const char *> v = {
        "ERROR: Message send (usb='%s',msg0=0x%02x,msg1=0x%02x,code=%d)",
        "ERROR: Response recieve (usb='%s',code=%d,len=%d)"};
    return v;
}

bool one_of(const std::vector<const char *> &formats, const std::string &line,
            const std::optional<std::string> &dev) {
    for (const char *f : formats) {
        if (!dev && std::strstr(f, "%s") != nullptr)
            continue; // nothing names the adapter before it has been listed
        // c_str() makes the comparison stop at a NUL inside the line; read_lines reports such
        // bytes on its own.
        if (matches(f, line.c_str(), dev ? &*dev : nullptr))
            return true;
    }
    return false;
}

// A decoded line: "0x<pid> 0x<A><B><C><D>: " and the row's text, bytes as
// two hex digits each.
struct Decoded {
    std::string prefix, text;
    int pid;
    uint8_t abcd[4];
};
std::optional<Decoded> decoded(const std::string &l) {
    // An h stands for one lower-case hex digit, the rest for itself. The prefix is 17 characters
    // long, and a line of just that length is a decoded line with empty text.
    static const char shape[] = "0xhh 0xhhhhhhhh: ";
    const size_t n = sizeof shape - 1;
    if (l.size() < n)
        return std::nullopt;
    for (size_t i = 0; i < n; i++)
        if (shape[i] == 'h' ? !is_hex(l[i]) : l[i] != shape[i])
            return std::nullopt;
    Decoded d;
    d.prefix = l.substr(0, n);
    d.text = l.substr(n);
    d.pid = static_cast<int>(std::strtoul(l.substr(2, 2).c_str(), nullptr, 16));
    // The data digits start at offset 7, after "0xhh 0x". From "0x0c 0x1af80000: " come pid 12 and
    // the bytes 1A F8 00 00.
    for (size_t i = 0; i < 4; i++)
        d.abcd[i] = static_cast<uint8_t>(std::strtoul(l.substr(7 + 2 * i, 2).c_str(), nullptr, 16));
    return d;
}

} // namespace detail

} // namespace

bool Exchange::accepted() const {
    // The last byte of the frame is the checksum of all those before it. A response that was never
    // read, or is too short to hold both, is not accepted.
    return read && frame.size() >= 2 && sum8(frame.begin(), frame.end() - 1) == frame.back();
}

std::optional<uint8_t> Exchange::carried(int i) const {
    // Data begins after three header bytes, the service byte and the PID. The checksum at the end
    // is not data: in a frame of 10 bytes i = 3 gives frame[8], while in one of 9 bytes that place
    // is the checksum and the result is empty.
    size_t at = 5 + static_cast<size_t>(i);
    if (frame.size() < 2 || at + 1 >= frame.size())
        return std::nullopt;
    return frame[at];
}

// Walks the PID's rows and the printed texts side by side, both in order. A row with bit 0 is a
// value row and must be printed; other rows may be missing. Returns the first problem found, or ""
// when the texts fit.
std::string table_problem(int pid, const std::vector<std::string> &texts) {
    std::vector<std::string> formats; // the PID's rows, without their newline
    std::vector<bool> value_row;
    // The entry with pid 0 ends the table, so PID 0 itself has no rows.
    for (const pid_entry *e = pid_table; e->pid != 0; e++)
        if (e->pid == pid) {
            // Drops the format's last character, the newline, because read_lines has already cut
            // it from the texts. A format must therefore not be empty.
            formats.emplace_back(e->format, std::strlen(e->format) - 1);
            value_row.push_back(e->bit == 0);
        }
    if (formats.empty())
        return texts.size() == 1 && texts[0] == "?" ? ""
                                                    : "a PID without rows prints more than '?'";
    size_t j = 0; // the next row a line may come from
    for (const std::string &t : texts) {
        while (j < formats.size() && !detail::matches(formats[j].c_str(), t.c_str(), nullptr)) {
            // A row is passed over when the line does not fit it, which only a bit row allows.
            // With rows value, bit, bit and two texts, the second text may come from the third
            // row.
            if (value_row[j])
                return "value row " + detail::quoted(formats[j]) + " not printed";
            j++;
        }
        if (j == formats.size())
            return "line " + detail::quoted(t) + " is no row of the PID, or out of row order";
        // A row is used up by its line, so the same row printed twice is reported.
        j++;
    }
    // The texts have run out; value rows still waiting were never printed.
    for (; j < formats.size(); j++)
        if (value_row[j])
            return "value row " + detail::quoted(formats[j]) + " not printed";
    return "";
}

namespace {

// Checks one run in passes that build on each other. The output comes first, because it yields the
// adapter's name, the map and the decoded groups that the exchanges are then held against. It
// keeps a reference to the run, which must outlive it, and check() moves the verdict out, so an
// object serves for one check.
class Checker {
  public:
    explicit Checker(const Run &run) : run_(run) {}

    Verdict check() {
        read_lines();
        check_output();
        check_sleeps_and_break();
        check_exchanges();
        return std::move(v_);
    }

  private:
    struct Group { // the lines of one edit_print call
        // Holds the prefix, PID and data that the group's lines share; texts has the rest of each
        // line, the first one's too.
        detail::Decoded first;
        std::vector<std::string> texts;
    };

    void problem(const std::string &p) { v_.problems.push_back(p); }

    void read_lines() {
        const std::string &out = run_.out;
        if (out.find('\0') != std::string::npos)
            problem("the output holds a NUL byte");
        size_t at = 0;
        while (at < out.size()) {
            size_t nl = out.find('\n', at);
            if (nl == std::string::npos) {
                problem("the output ends inside a line: " + detail::quoted(out.substr(at)));
                // The unfinished line is kept so that the later checks, such as the one on the
                // last line, still see it.
                lines_.push_back(out.substr(at));
                break;
            }
            lines_.push_back(out.substr(at, nl - at));
            at = nl + 1;
        }
    }

    void check_output() {
        static const char *const banner[] = {"", "*** ISO 9141-2 online dump tool ***",
                                             "   Use FT232R + K-LineInterface", ""};
        for (size_t i = 0; i < 4; i++)
            if (i >= lines_.size() || lines_[i] != banner[i]) {
                problem("the banner is not the run's first four lines");
                // Nothing below a wrong banner is parsed. protocol_ then stays false, and
                // check_exchanges stops after counting the writes.
                return;
            }
        // before_map gets i by reference, since the map takes up 16 more lines; after it the loop
        // goes on below the last map row.
        for (size_t i = 4; i < lines_.size(); i++) {
            const std::string &l = lines_[i];
            bool last = i + 1 == lines_.size();
            if (map_at_ < 0)
                before_map(i, l, last);
            else
                after_map(i, l, last);
        }
        if (run_.status != 0 && run_.status != 1)
            problem("exit status " + std::to_string(run_.status));
        const std::string last = lines_.empty() ? "" : lines_.back();
        if (run_.status == 1 && !detail::starts_with(last, "ERROR: "))
            problem("exit status 1, but the last line is not an ERROR line");
        if (run_.status == 0 && !(dev_ && last == "USB device '" + *dev_ + "' Closed"))
            problem("exit status 0, but the last line is not the close");
        // A connection and a map come together or not at all; either one alone is a problem.
        if (protocol_ != (map_at_ >= 0))
            problem(protocol_ ? "connected, but no map printed" : "a map without a connection");
    }

    void before_map(size_t &i, const std::string &l, bool last) {
        // "USB device '" is 12 characters and "' open..." is 9, hence the least length of 21: in a
        // shorter line one quote could serve both ends. A line of 23 characters gives a name of 2.
        // Once the name is known a second open line falls through and is reported.
        if (!dev_ && detail::starts_with(l, "USB device '") && l.size() >= 21 &&
            l.compare(l.size() - 9, 9, "' open...") == 0) {
            dev_ = l.substr(12, l.size() - 21);
            for (const char c : *dev_)
                if (detail::is_control(static_cast<unsigned char>(c)))
                    problem("the serial number carries a control byte: " + detail::quoted(*dev_));
            // The 64th byte is the terminator's.
            if (dev_->size() > 63)
                problem("a serial number beyond its 64-byte buffer");
            return;
        }
        // This line must be tried here, since it switches check_output from before_map to
        // after_map.
        if (l == "pid_map=1 2 3 4 5 6 7 8 9 A B C D E F 0") {
            read_map(i);
            return;
        }
        if (detail::one_of(detail::progress_lines(), l, dev_)) {
            protocol_ = protocol_ || detail::starts_with(l, "Protocol is ");
            return;
        }
        if (detail::one_of(detail::link_lines(), l, dev_))
            return;
        if (detail::one_of(detail::startup_errors(), l, dev_)) {
            if (!last)
                problem("the run goes on after " + detail::quoted(l));
            return;
        }
        // Exchange errors count only once the protocol line has been seen; ahead of it no request
        // can have been made, and the line is reported below.
        if (protocol_ && detail::one_of(detail::exchange_errors(), l, dev_)) {
            discovery_errors_++;
            return;
        }
        problem("a line the program cannot print here: " + detail::quoted(l));
    }

    void read_map(size_t &i) {
        map_at_ = static_cast<long>(i);
        for (int r = 0; r < 16; r++) {
            // Moves to the next line before reading it, so i ends on the last row read, or at the
            // end of the lines when the map is cut short.
            if (++i >= lines_.size()) {
                problem("the map stops after " + std::to_string(r) + " rows");
                return;
            }
            const std::string &row = lines_[i];
            char label[16];
            std::snprintf(label, sizeof label, "     %02x ", r * 16);
            // A row is an 8-character label and 16 cells of two characters, a mark and a space.
            bool ok = row.size() == 8 + 32 && row.compare(0, 8, label) == 0;
            for (int c = 0; ok && c < 16; c++) {
                const size_t at = 8 + 2 * static_cast<size_t>(c);
                char mark = row[at];
                ok = (mark == '*' || mark == '_') && row[at + 1] == ' ';
                int p = r * 16 + c; // PID p + 1: byte p / 8, bit p % 8 from the top
                // In row 0, column 11, p is 11: PID 0x0C, kept in byte 1 as 0x10. Marks read
                // before a row turns out malformed stay set.
                if (mark == '*')
                    map_[p / 8] = static_cast<uint8_t>(map_[p / 8] | (0x80 >> (p % 8)));
            }
            if (!ok)
                problem("map row " + std::to_string(r) + " is " + detail::quoted(row));
        }
    }

    void after_map(size_t i, const std::string &l, bool last) {
        if (auto d = detail::decoded(l)) {
            // Neighbouring lines with the same prefix belong to one PID. A different prefix, or
            // another line in between, starts a new group, so link diagnostics between two decoded
            // lines split them.
            if (groups_.empty() || groups_.back().first.prefix != d->prefix ||
                last_decoded_ + 1 != i)
                groups_.push_back({*d, {}});
            groups_.back().texts.push_back(d->text);
            last_decoded_ = i;
            return;
        }
        if (detail::one_of(detail::link_lines(), l, dev_))
            return;
        // Both an exchange error and the close must be the final line: after the map, a failed
        // exchange ends the run.
        if (detail::one_of(detail::exchange_errors(), l, dev_) ||
            (dev_ && l == "USB device '" + *dev_ + "' Closed")) {
            if (!last)
                problem("the run goes on after " + detail::quoted(l));
            return;
        }
        problem("a line the program cannot print after the map: " + detail::quoted(l));
    }

    // PIDs count from the top bit of byte 0, so PID 1 is 0x80 there and PID 0x20 is 0x01 in byte
    // 3. PID 0 has no bit, and 256 is the highest that fits the 32 bytes.
    bool map_shows(int pid) const {
        return pid >= 1 && (map_[(pid - 1) / 8] & (0x80 >> ((pid - 1) % 8)));
    }

    void check_sleeps_and_break() {
        bool on = false, refused = false;
        for (const Event &e : run_.events) {
            // Only these lengths may occur, in microseconds. The 55000 and 5000 of a request are
            // also held to their places by read_exchange.
            if (e.step == Step::Sleep && e.us != 2000 && e.us != 200000 && e.us != 25000 &&
                e.us != 55000 && e.us != 5000)
                problem("a sleep of " + std::to_string(e.us) + " us");
            if (e.step != Step::BreakOn && e.step != Step::BreakOff)
                continue;
            if (e.status == FT_OK) {
                // Only a successful call changes the state of the break; it also clears an earlier
                // refusal.
                on = e.step == Step::BreakOn;
                refused = false;
            } else {
                // A failed call counts as a refusal only while the break is on. One that fails
                // with the break off leaves nothing to release.
                refused = refused || on;
            }
        }
        // after a refused break call the program makes no further one
        if (on && !refused)
            problem("the break is left on");
        bool closed = !run_.events.empty() && run_.events.back().step == Step::Close;
        size_t closes = 0;
        for (const Event &e : run_.events)
            closes += e.step == Step::Close;
        // A run that succeeds closes the adapter as its very last event; one that fails exits
        // without closing it.
        if (run_.status == 0 && (!closed || closes != 1))
            problem("exit status 0, but the adapter is not closed once, at the end");
        if (run_.status == 1 && closes != 0)
            problem("exit status 1, but the adapter was closed");
    }

    // Reads the requests out of the calls that follow the connection.
    void check_exchanges() {
        const std::vector<Event> &ev = run_.events;
        size_t writes = 0, p = 0;
        for (const Event &e : ev)
            writes += e.step == Step::Write;
        if (!protocol_) {
            // Without a protocol line one write is still in order: that of ~kw2, after which the
            // connection may fail.
            if (writes > 1)
                problem("requests sent without a connection");
            return;
        }
        // the connection ends with ~kw2 written, its echo and ~addr read
        while (p < ev.size() && ev[p].step != Step::Write)
            p++;
        // The test also keeps p + 1 and p + 2 inside the events when the run breaks off early.
        if (p + 2 >= ev.size() || ev[p + 1].step != Step::Read || ev[p + 2].step != Step::Read) {
            problem("the connection does not end with ~kw2 written and two reads");
            return;
        }
        for (p += 3; p < ev.size() && ev[p].step != Step::Close;) {
            Exchange x;
            // After a malformed request it is unknown where the next begins, so reading stops, and
            // the discovery and dump checks, which count from the end of the list, are left out.
            if (!read_exchange(p, x))
                return;
            v_.exchanges.push_back(std::move(x));
        }
        if (map_at_ >= 0) {
            size_t dump = check_discovery();
            check_dump(dump);
        }
    }

    // One request from event `p` on, to its response or its first failed
    // transfer; false when the calls are not those of a request.
    bool read_exchange(size_t &p, Exchange &x) {
        struct Planned {
            Step step;
            int64_t us;
        };
        // Three rounds of pause, write and echo read, for the header, the message and the
        // checksum, then the read of the response. took() goes by these positions: 1, 4 and 7 are
        // the writes and 9 the response, so a change here must be carried over there.
        static const Planned plan[] = {{Step::Sleep, 55000}, {Step::Write, 0}, {Step::Read, 0},
                                       {Step::Sleep, 5000},  {Step::Write, 0}, {Step::Read, 0},
                                       {Step::Sleep, 5000},  {Step::Write, 0}, {Step::Read, 0},
                                       {Step::Read, 0}};
        const std::vector<Event> &ev = run_.events;
        const std::string which = "request " + std::to_string(v_.exchanges.size());
        // Collects what the checksum covers: took() compares the header with it, then appends the
        // message.
        std::vector<uint8_t> sent = {0x68, 0x6A, 0xF1};
        for (size_t k = 0; k < std::size(plan); k++) {
            if (p >= ev.size()) {
                problem("the run stops inside " + which);
                return false;
            }
            const Event &e = ev[p++];
            if (e.step != plan[k].step || (e.step == Step::Sleep && e.us != plan[k].us)) {
                problem(which + ", step " + std::to_string(k) + ": not what a request does");
                return false;
            }
            if (e.step == Step::Sleep)
                continue;
            // This still counts as a request, so the caller keeps it. x.read stays unset when the
            // failure comes before the response, and accepted() is then false.
            if (e.status != FT_OK)
                return true; // the exchange ends at its first failed transfer
            took(k, e.data, which, sent, x);
        }
        return true;
    }

    // What a successful step k of a request carried: the header, the
    // message 01 <pid> and the checksum of both sent; the response read.
    void took(size_t k, const std::vector<uint8_t> &data, const std::string &which,
              std::vector<uint8_t> &sent, Exchange &x) {
        if (k == 1 && data != sent)
            problem(which + ": a header other than 68 6A F1");
        if (k == 4 && (data.size() != 2 || data[0] != 0x01))
            problem(which + ": a message other than 01 <pid>");
        if (k == 4 && data.size() == 2) {
            // The PID is taken from the wire, not from the output, so the two can be compared
            // later.
            x.pid = data[1];
            sent.insert(sent.end(), data.begin(), data.end());
        }
        // For PID 0C the bytes 68 6A F1 01 0C give the single checksum byte D0.
        if (k == 7 && data != std::vector<uint8_t>{sum8(sent.begin(), sent.end())})
            problem(which + ": a checksum that is not the sum of its bytes");
        x.sent = x.sent || k == 7;
        if (k == 9) {
            x.read = true;
            x.frame = data;
        }
    }

    // The discovery: the exchanges ahead of the dump's, which are one per
    // decoded group and the failed last one. Returns the dump's count.
    size_t check_discovery() {
        const std::vector<Exchange> &xs = v_.exchanges;
        // With exit status 1 the dump's last request has no decoded group, hence the extra one.
        // Six exchanges, three groups and status 1 make a dump of 4 and a discovery of 2.
        size_t dump = groups_.size() + (run_.status == 1 ? 1 : 0);
        if (dump > xs.size()) {
            problem("more decoded PIDs than requests");
            return 0;
        }
        // Cannot wrap, as the case of dump being larger has returned above.
        size_t nd = v_.discovery = xs.size() - dump;
        if (nd < 1 || nd > 8)
            problem(std::to_string(nd) + " discovery requests");
        if (discovery_errors_ > 1)
            problem("more than one discovery error line");
        for (size_t r = 0; r < nd && r < 8; r++) {
            const Exchange &x = xs[r];
            // The mark of PID 0x20 * (r + 1) announces the next range: after request 0 that is PID
            // 0x20. Request 7 asks for the last range, so nothing can follow it.
            bool last = r + 1 == nd,
                 next_shown = r < 7 && map_shows(0x20 * static_cast<int>(r + 1));
            // A PID of -1 is let through, as a request that failed before its message was written
            // has none to compare.
            if (x.pid != -1 && x.pid != 0x20 * static_cast<int>(r))
                problem("discovery request " + std::to_string(r) + " asks PID " +
                        std::to_string(x.pid));
            // The discovery goes on exactly when the answer was accepted and marks the next range;
            // this test and the next one cover the two directions.
            if (!last && !(x.accepted() && next_shown))
                problem("the discovery goes on after request " + std::to_string(r));
            if (last && x.accepted() && next_shown)
                problem("the discovery stops although the map shows the next range");
            // An error line belongs to a discovery that ended on a rejected answer, and to no
            // other.
            if (last && x.accepted() != (discovery_errors_ == 0))
                problem("discovery error lines do not match the discovery's end");
        }
        check_map(nd);
        return dump;
    }

    // The map holds what the accepted discovery answers carried, 0 elsewhere.
    void check_map(size_t nd) {
        const std::vector<Exchange> &xs = v_.exchanges;
        for (size_t r = 0; r < 8; r++)
            for (int i = 0; i < 4; i++) {
                // Ranges not asked for, or whose answer was rejected, must be 0 in the map. An
                // accepted answer too short for byte i gives an empty value, and that byte is not
                // compared.
                auto c = r < nd && xs[r].accepted() ? xs[r].carried(i) : std::optional<uint8_t>(0);
                // Each request fills four bytes: request 1, for PID 0x20, starts at byte 4, which
                // holds PIDs 0x21 to 0x28.
                const size_t at = 4 * r + static_cast<size_t>(i);
                if (c && *c != map_[at])
                    problem("map byte " + std::to_string(at) + " is not what the wire carried");
            }
    }

    // The dump: every mark of the map in order, each decoded from its own
    // accepted response.
    void check_dump(size_t dump) {
        const std::vector<Exchange> &xs = v_.exchanges;
        std::vector<int> want;
        // Stops at 0xFF because a PID is one byte on the wire, although the map's last bit would
        // stand for 0x100.
        for (int pid = 1; pid <= 0xFF; pid++)
            if (map_shows(pid))
                want.push_back(pid);
        if (dump > want.size())
            problem("more dump requests than marks in the map");
        if (run_.status == 0 && dump != want.size())
            problem("exit status 0, but not every PID of the map was dumped");
        for (size_t k = 0; k < dump && k < want.size(); k++) {
            // The dump's exchanges are the last ones in the list: with 6 exchanges and a dump of
            // 4, k = 0 is exchange 2.
            const Exchange &x = xs[xs.size() - dump + k];
            bool last = k + 1 == dump;
            // Only the last request may lack a PID: it failed before its message went out.
            if (x.pid != want[k] && !(last && x.pid == -1))
                problem("dump request " + std::to_string(k) + " asks PID " + std::to_string(x.pid) +
                        ", the map's next is " + std::to_string(want[k]));
            // Each response must be accepted, except the last one of a run with exit status 1,
            // which must not be.
            if (x.accepted() != !(last && run_.status == 1))
                problem("dump request " + std::to_string(k) +
                        (x.accepted() ? ": an accepted response ended the run"
                                      : ": a rejected response was decoded"));
            // The request that ended the run has no group to compare.
            if (k < groups_.size())
                check_decoded(groups_[k], x);
        }
    }

    // Compares a group's PID and data with the request and response it came from, then its texts
    // with the table. Data bytes the frame did not carry are left unchecked.
    void check_decoded(const Group &g, const Exchange &x) {
        if (g.first.pid != x.pid)
            problem("decoded PID " + std::to_string(g.first.pid) + " for a request of PID " +
                    std::to_string(x.pid));
        for (int i = 0; i < 4; i++)
            if (auto c = x.carried(i); c && *c != g.first.abcd[i])
                problem("decoded data byte " + std::to_string(i) + " of PID " +
                        std::to_string(x.pid) + " is not what the wire carried");
        if (std::string t = table_problem(g.first.pid, g.texts); !t.empty())
            problem("PID " + std::to_string(g.first.pid) + ": " + t);
    }

    const Run &run_;
    Verdict v_;
    std::vector<std::string> lines_;
    // Empty until the open line is read; formats with a %s cannot match before that.
    std::optional<std::string> dev_;
    bool protocol_ = false;
    // The index of the map's heading line, -1 until it is found; its sign selects between
    // before_map and after_map.
    long map_at_ = -1;
    // One bit per PID as printed, filled by read_map and compared with the wire by check_map.
    uint8_t map_[32] = {};
    int discovery_errors_ = 0;
    std::vector<Group> groups_;
    // Index in lines_ of the latest decoded line; it has a meaning only once groups_ is not empty.
    size_t last_decoded_ = 0;
};

} // namespace

Verdict check(const Run &run) {
    return Checker(run).check();
}

} // namespace kelvara_check
