// SPDX-License-Identifier: MIT
// services.cpp - see services.h.
#include "services.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kscan {

namespace {

// Returned by reference from Problems::ecu for an ECU without problems, so a const lookup needs no
// new map entry.
const std::vector<std::string> kNone;

} // namespace

void Problems::of_ecu(Address ecu, const std::string &what) {
    // Stored before the listener runs, so a listener that reads the lists finds this problem in
    // them.
    ecus_[ecu].push_back(what);
    if (listener_)
        listener_(ecu, what);
}

void Problems::of_line(const std::string &what) {
    line_.push_back(what);
    if (listener_)
        listener_(std::nullopt, what);
}

const std::vector<std::string> &Problems::ecu(Address a) const {
    auto it = ecus_.find(a);
    return it == ecus_.end() ? kNone : it->second;
}

std::set<Address> Problems::ecus() const {
    std::set<Address> out;
    for (const auto &[a, list] : ecus_)
        out.insert(a);
    return out;
}

Services::Services(Session &session, Problems &problems, const volatile std::sig_atomic_t *stop)
    : session_(session), problems_(problems), stop_(stop) {}

Asked Services::ask(const Request &req, const std::set<uint8_t> &answers) {
    Asked a;
    if (stopped()) {
        // Marks the empty result as troubled, so clean() is false for every ECU and its silence is
        // not taken for an answer.
        a.line_trouble = true;
        return a;
    }
    if (on_request_)
        on_request_(req);
    static_cast<Answer &>(a) = session_.request(req);
    const std::string refusal = "refused service " + hex_byte(req.msg.at(0)) + ": code ";
    for (const AnswerError &err : a.errors) {
        if (err.ecu) {
            // "refused service 0x05: code 0x12, ..."
            const std::string &what = err.what;
            // The prefix must match first: it ensures that the second compare starts within the
            // text, as it throws when its start lies past the end. The 4 is the length of "0x12".
            if (what.compare(0, refusal.size(), refusal) == 0 &&
                std::any_of(answers.begin(), answers.end(), [&](uint8_t code) {
                    return what.compare(refusal.size(), 4, hex_byte(code)) == 0;
                }))
                continue;
            problems_.of_ecu(*err.ecu, what);
            a.troubled.insert(*err.ecu);
        } else {
            problems_.of_line(err.what);
            a.line_trouble = true;
        }
    }
    return a;
}

std::string hex_byte(unsigned v) {
    char s[8];
    std::snprintf(s, sizeof s, "0x%02X", v & 0xFFu);
    return s;
}

// For range 0x00 and pid 0x0C, n is 11: byte 1, mask 0x80 >> 3 = 0x10. A pid outside range+1 to
// range+32, or a map under four bytes, counts as not named.
bool map_bit(const std::vector<uint8_t> &map4, int range, int pid) {
    const int n = pid - range - 1;
    if (n < 0 || n >= 32 || map4.size() < 4)
        return false;
    return (map4[static_cast<size_t>(n / 8)] & (0x80 >> (n % 8))) != 0;
}

} // namespace kscan
