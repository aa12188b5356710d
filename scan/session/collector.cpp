// SPDX-License-Identifier: MIT
// collector.cpp - see collector.h.
#include "collector.h"

#include "kwp.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>
#include <utility>

namespace kscan {

namespace {

constexpr uint8_t kFmt = 0x48, kTgt = 0x6B; // ISO 9141-2 answer header: 48 6B <ECU>
constexpr size_t k9141Header = 3;
constexpr size_t kNegativeLen = 7; // 48 6B <ECU> 7F <service> <code> <checksum>
// An answer's service byte is the request's plus this: 0x01 is answered by 0x41.
constexpr uint8_t kAnswerBit = 0x40;

std::string byte_hex(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v);
    return b;
}

// Services whose answer repeats the PID after the service byte.
bool echoes_pid(uint8_t service) {
    return service == 0x01 || service == 0x02 || service == 0x09;
}

// The last byte must be the sum of those before it, modulo 256: 48 6B 10 41 00 adds up to 0x104,
// so the checksum is 04. The frame must not be empty; both callers test its length first.
bool checksum_holds(const std::vector<uint8_t> &f) {
    return static_cast<uint8_t>(std::accumulate(f.begin(), f.end() - 1, 0u)) == f.back();
}

} // namespace

// Each ECU once, in the order of its first accepted frame.
std::vector<uint8_t> Answer::ecus() const {
    std::vector<uint8_t> out;
    for (const EcuFrame &f : frames)
        if (std::find(out.begin(), out.end(), f.ecu) == out.end())
            out.push_back(f.ecu);
    return out;
}

std::vector<std::vector<uint8_t>> Answer::of(uint8_t ecu) const {
    std::vector<std::vector<uint8_t>> out;
    for (const EcuFrame &f : frames)
        if (f.ecu == ecu)
            out.push_back(f.data);
    return out;
}

Collector::Collector(Request req, Framing framing, uint8_t known_ecu)
    : req_(std::move(req)), framing_(framing), known_ecu_(known_ecu) {}

// An ISO 9141-2 frame's whole length: header, data, checksum; 0 unknown.
size_t Collector::expected_len() const {
    if (cur_.size() >= 4 && cur_[3] == kNegativeResponse)
        return kNegativeLen;
    return req_.data_len == 0 ? 0 : k9141Header + req_.data_len + 1;
}

void Collector::byte(uint8_t b, bool after_gap) {
    // Bytes past the limit are dropped but still counted, so that end() can report the total.
    if (++taken_ > kMaxBytes)
        return;
    // Must come before b is looked at: b belongs to the next frame, not to the one that the gap
    // closed.
    if (after_gap && !cur_.empty())
        finish(); // a frame ends where the ECU stops sending
    if (framing_ == Framing::Kwp2000) {
        byte_kwp(b);
        return;
    }
    // This goes before the test for an empty frame, so that b gets its own chance: in 48 48 6B the
    // first 48 is junk and the second begins the header.
    if (cur_.size() == 1 && b != kTgt) {
        junk_.push_back(cur_[0]); // that 0x48 began no header
        cur_.clear();
    }
    if (cur_.empty() && b != kFmt) {
        junk_.push_back(b);
        return;
    }
    cur_.push_back(b);
    // Asked anew after each byte, because the fourth one can change the length to that of a
    // negative response.
    const size_t want = expected_len();
    if ((want != 0 && cur_.size() == want) || cur_.size() == kMaxFrame)
        finish();
}

// A KWP2000 frame ends where its header's length says. Bytes that begin no
// header (a wrong target, a length of 0) are junk, one at a time: the next
// byte may begin a frame.
void Collector::byte_kwp(uint8_t b) {
    cur_.push_back(b);
    for (;;) {
        const KwpHeader h = kwp_header(cur_.data(), cur_.size());
        // Dropping one byte may leave a header that begins at the second, so the rest is parsed
        // again before more input is taken.
        if (h.state < 0) {
            junk_.push_back(cur_.front());
            cur_.erase(cur_.begin());
            if (cur_.empty())
                return;
            continue;
        }
        // The one added is the checksum. Until that length is reached, the bytes wait in cur_.
        if (h.state == 1 && cur_.size() == h.header_len + h.data_len + 1)
            finish();
        return;
    }
}

void Collector::end() {
    if (!cur_.empty())
        finish();
    flush_junk();
    for (uint8_t ecu : pending_)
        answer_.errors.push_back({ecu, "said its answer was pending, and sent none"});
    pending_.clear();
    if (overflowed())
        answer_.errors.push_back(
            {std::nullopt, "the line did not fall silent: " + std::to_string(taken_) +
                               " bytes, the rest not read"});
}

// Tells whether reading can stop before the line falls silent. That needs both the expected ECUs
// and a frame count; without them it stays false. Only accepted frames count, so an ECU that
// refused or sent a damaged frame does not satisfy it.
bool Collector::done() const {
    if (req_.expect.empty() || req_.frames_each == 0 || !cur_.empty() || pending())
        return false;
    return std::all_of(req_.expect.begin(), req_.expect.end(), [&](uint8_t ecu) {
        auto n = std::count_if(answer_.frames.begin(), answer_.frames.end(),
                               [&](const EcuFrame &f) { return f.ecu == ecu; });
        return static_cast<size_t>(n) >= req_.frames_each;
    });
}

// Bytes outside any frame. All 0x00 is what a K-line held low reads as
// (eleven of them even pass a checksum): never a car answering zeros.
void Collector::flush_junk() {
    if (junk_.empty())
        return;
    unattributed_ = true;
    const bool low = std::all_of(junk_.begin(), junk_.end(), [](uint8_t b) { return b == 0; });
    if (low)
        answer_.errors.push_back(
            {std::nullopt, "the K-line was held low: " + std::to_string(junk_.size()) +
                               " bytes of 0x00 instead of an answer"});
    else
        answer_.errors.push_back(
            {std::nullopt,
             std::to_string(junk_.size()) + " stray bytes outside any frame: " + hex(junk_)});
    junk_.clear();
}

void Collector::finish() {
    std::vector<uint8_t> f;
    // Empties cur_ before the frame is judged, so the next byte starts afresh whatever the
    // outcome.
    f.swap(cur_);
    if (framing_ == Framing::Kwp2000)
        finish_kwp(f);
    else
        finish_9141(f);
}

void Collector::finish_9141(std::vector<uint8_t> &f) {
    flush_junk(); // what came before this frame, reported before it
    if (f.size() < 5) {
        if (f.size() >= k9141Header)
            doubtful_.insert(f[2]);
        else
            unattributed_ = true;
        answer_.errors.push_back({std::nullopt, "a frame cut short at " + std::to_string(f.size()) +
                                                    " bytes (" + hex(f) + ")"});
        return;
    }
    std::string err;
    if (!checksum_holds(f))
        err = "bad checksum";
    else if (f[3] != kNegativeResponse && expected_len() != 0 && f.size() != expected_len())
        err = std::to_string(f.size()) + " bytes, not the " + std::to_string(expected_len()) +
              " of this answer";
    if (!err.empty()) {
        doubtful_.insert(f[2]);
        answer_.errors.push_back({f[2], err + " (" + hex(f) + ")"});
        return;
    }
    accept(f[2], std::vector<uint8_t>(f.begin() + 3, f.end() - 1), f);
}

void Collector::finish_kwp(std::vector<uint8_t> &f) {
    const KwpHeader h = kwp_header(f.data(), f.size());
    const size_t want = h.state == 1 ? h.header_len + h.data_len + 1 : 0;
    if (want == 0 || f.size() < want) {
        // zeros cut short are a line held low, not a frame
        if (std::all_of(f.begin(), f.end(), [](uint8_t b) { return b == 0; })) {
            junk_.insert(junk_.end(), f.begin(), f.end());
            return;
        }
        flush_junk();
        if (h.addressed && f.size() >= 3)
            doubtful_.insert(f[2]);
        else if (h.addressed)
            unattributed_ = true;
        else
            doubtful_.insert(known_ecu_);
        answer_.errors.push_back(
            {std::nullopt, "a frame cut short at " + std::to_string(f.size()) + " bytes" +
                               (want != 0 ? " of its " + std::to_string(want) : "") + " (" +
                               hex(f) + ")"});
        return;
    }
    flush_junk();
    const uint8_t ecu = h.addressed ? f[2] : known_ecu_;
    std::vector<uint8_t> data(f.begin() + static_cast<long>(h.header_len), f.end() - 1);
    std::string err;
    if (!checksum_holds(f))
        err = "bad checksum";
    else if (data[0] != kNegativeResponse && req_.data_len != 0 && data.size() != req_.data_len)
        err = std::to_string(data.size()) + " data bytes, not the " +
              std::to_string(req_.data_len) + " of this answer";
    if (!err.empty()) {
        doubtful_.insert(ecu);
        answer_.errors.push_back({ecu, err + " (" + hex(f) + ")"});
        return;
    }
    accept(ecu, std::move(data), f);
}

// A frame whose header and checksum hold: an answer, "pending", or a refusal.
void Collector::accept(uint8_t ecu, std::vector<uint8_t> data, const std::vector<uint8_t> &f) {
    if (given_up_on_.count(ecu) != 0)
        return; // its further "pending" and a late answer: the line is drained, no more
    if (std::string err = check(data); !err.empty()) {
        answer_.errors.push_back({ecu, err + " (" + hex(f) + ")"});
        if (data[0] == kNegativeResponse && data.size() == 3 && data[1] == req_.msg.at(0))
            answer_.refusals.push_back({ecu, data[2]});
        else
            doubtful_.insert(ecu); // not an answer to this request: out of step
        return;
    }
    if (data[0] == kNegativeResponse) { // "answer pending", for this very request
        pending_.insert(ecu);
        if (++pendings_[ecu] >= kMaxPending) {
            answer_.errors.push_back({ecu, "said its answer was pending " +
                                               std::to_string(kMaxPending) +
                                               " times in a row; given up"});
            pending_.erase(ecu);
            given_up_on_.insert(ecu);
        }
        return;
    }
    pending_.erase(ecu);
    pendings_[ecu] = 0;
    answer_.frames.push_back({ecu, std::move(data)});
}

// The data of a frame from the service byte on: "" when it answers the
// request or says its answer is pending, else what is wrong.
std::string Collector::check(const std::vector<uint8_t> &data) const {
    const uint8_t svc = req_.msg.at(0);
    if (data[0] == kNegativeResponse) {
        if (data.size() != 3)
            return "a negative response of " + std::to_string(data.size()) + " bytes, not 3";
        if (data[1] == svc && data[2] == kCodePending)
            return "";
        return "refused service " + byte_hex(data[1]) + ": code " + byte_hex(data[2]) + ", " +
               negative_code_name(data[2]) +
               (data[2] == kCodePending ? ", for another request" : "");
    }
    if (data[0] != static_cast<uint8_t>(svc + kAnswerBit))
        return "an answer of service " + byte_hex(data[0] & 0xBFu) + ", not " + byte_hex(svc);
    if (echoes_pid(svc) && req_.msg.size() >= 2 && data.size() < 2)
        return "an answer without its PID"; // its checksum could pass for one
    if (echoes_pid(svc) && req_.msg.size() >= 2 && data[1] != req_.msg[1])
        return "an answer for PID " + byte_hex(data[1]) + ", not " + byte_hex(req_.msg[1]);
    if (svc == 0x02 && req_.msg.size() >= 3 && (data.size() < 3 || data[2] != req_.msg[2]))
        return "not freeze frame " + std::to_string(req_.msg[2]);
    return "";
}

std::string AnswerError::text() const {
    return ecu ? "ECU " + byte_hex(*ecu) + ": " + what : what;
}

std::string hex(const std::vector<uint8_t> &bytes) {
    std::string s;
    // Room for a space, two digits and the terminator.
    char b[4];
    for (uint8_t x : bytes) {
        std::snprintf(b, sizeof b, "%s%02X", s.empty() ? "" : " ", x);
        s += b;
    }
    return s;
}

} // namespace kscan
