// SPDX-License-Identifier: MIT
// args.h - the command-line language of kelvara-sim and kelvara-scan: one
// grammar for numbers, one rule for options given twice, and one way of
// quoting what the user typed, so that both tools read and answer alike.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace kargs {

// The one number syntax: decimal without a leading zero, or 0x and
// hexadecimal digits; nothing before or after (no sign, no space), within
// [lo, hi] (lo >= 0). "010" is refused: octal to some readers, decimal to
// others.
bool parse_number(std::string_view s, long lo, long hi, long &out);

// "0 to 20", or "exactly 17" when there is one value.
std::string range_text(long lo, long hi);

// `text` read as a number of option `name`: "" with `out` set, or
// "--count must be 1 to 1000000000, not '0'".
std::string number_option(std::string_view name, std::string_view text, long lo, long hi,
                          long &out);

// `s` with bytes below 0x20, DEL and the C1 controls (U+0080 to U+009F) as
// '?': what comes from a command line or a file reaches a terminal only as
// text, and a message stays on one line.
std::string printable(std::string_view s);

// An argument quoted in a message: 'text', printable.
std::string quoted(std::string_view s);

// The rule against repeats: an option counts once, and a second one is an
// error rather than silently winning. Only --fault adds up.
class Repeats {
  public:
    // "" or "--NAME given twice"; `name` with its dashes.
    std::string once(const std::string &name);

  private:
    std::set<std::string> seen_;
};

} // namespace kargs
