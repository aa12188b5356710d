// SPDX-License-Identifier: MIT
// line.cpp - the K-line waveform and its UART receivers.
#include "line.h"

#include <algorithm>
#include <cmath>

namespace vv {

namespace {

// The interval of `v` that covers `t`, if any.
const Interval *covering(const std::vector<Interval> &v, Nanos t) {
    auto it = std::upper_bound(v.begin(), v.end(), t,
                               [](Nanos x, const Interval &i) { return x < i.from; });
    if (it == v.begin())
        return nullptr;
    --it;
    return t < it->to ? &*it : nullptr;
}

Nanos edge(Nanos start, int k, double bit_ns) {
    return start + static_cast<Nanos>(std::llround(k * bit_ns));
}

} // namespace

// Keeps `v` sorted and free of overlaps: a delayed byte may land before, or
// on top of, one sent earlier.
static void insert_merged(std::vector<Interval> &v, Interval n) {
    auto it = std::upper_bound(v.begin(), v.end(), n.from,
                               [](Nanos x, const Interval &i) { return x < i.from; });
    if (it != v.begin() && std::prev(it)->to >= n.from) {
        --it;
        it->to = std::max(it->to, n.to);
    } else {
        it = v.insert(it, n);
    }
    auto k = static_cast<size_t>(it - v.begin());
    while (k + 1 < v.size() && v[k + 1].from <= v[k].to) {
        v[k].to = std::max(v[k].to, v[k + 1].to);
        v.erase(v.begin() + static_cast<long>(k) + 1);
    }
}

void Line::pull_low(Driver d, Nanos from, Nanos to) {
    if (to > from)
        insert_merged(low_[static_cast<size_t>(d)], {from, to});
}

void Line::release(Driver d, Nanos at) {
    auto &v = low_[static_cast<size_t>(d)];
    if (!v.empty() && v.back().to == kNever) {
        v.back().to = at;
        if (v.back().to <= v.back().from)
            v.pop_back();
    }
}

Nanos Line::send_byte(Driver d, Nanos start, uint8_t byte, double bit_ns) {
    // start bit, bits 0..7, stop bit: the low runs of the character
    int run_from = 0;
    bool in_low = true;
    for (int k = 1; k <= 9; k++) {
        bool bit_low = k <= 8 && ((byte >> (k - 1)) & 1) == 0;
        if (bit_low && !in_low) {
            run_from = k;
            in_low = true;
        } else if (!bit_low && in_low) {
            pull_low(d, edge(start, run_from, bit_ns), edge(start, k, bit_ns));
            in_low = false;
        }
    }
    Nanos end = edge(start, 10, bit_ns);
    insert_merged(chars_[static_cast<size_t>(d)], {start, end});
    return end;
}

bool Line::low(Nanos t) const {
    for (const auto &v : low_)
        if (covering(v, t) != nullptr)
            return true;
    return false;
}

Nanos Line::next_fall(Nanos t) const {
    Nanos best = kNever;
    for (const auto &v : low_) {
        auto it = std::upper_bound(v.begin(), v.end(), t,
                                   [](Nanos x, const Interval &i) { return x < i.from; });
        if (it != v.end())
            best = std::min(best, it->from);
    }
    return best;
}

Nanos Line::high_again(Nanos t) const {
    for (bool moved = true; moved && t != kNever;) {
        moved = false;
        for (const auto &v : low_) {
            if (const Interval *i = covering(v, t)) {
                t = i->to;
                moved = true;
            }
        }
    }
    return t;
}

Nanos Line::high_since(Nanos t) const {
    Nanos best = -kNever;
    for (size_t d = 0; d < low_.size(); d++) {
        const auto &v = low_[d];
        auto it = std::lower_bound(v.begin(), v.end(), t,
                                   [](const Interval &i, Nanos x) { return i.from < x; });
        best = std::max(best, it != v.begin() ? std::min(std::prev(it)->to, t)
                                              : std::min(forgotten_end_[d], t));
    }
    return best;
}

bool Line::sending(Driver d, Nanos t) const {
    return covering(chars_[static_cast<size_t>(d)], t) != nullptr;
}

// Drops the intervals of `v` that ended by `t`, once they are at least half
// of it, so that the copying stays in proportion to what is added. Returns
// the end of the last one dropped, or `before` if none was.
static Nanos drop_ended(std::vector<Interval> &v, Nanos t, Nanos before) {
    // a driver's intervals never overlap, so their ends are sorted too
    auto it =
        std::partition_point(v.begin(), v.end(), [t](const Interval &i) { return i.to <= t; });
    if (it == v.begin() || 2 * static_cast<size_t>(it - v.begin()) < v.size())
        return before;
    Nanos end = std::prev(it)->to;
    v.erase(v.begin(), it);
    return end;
}

void Line::forget_until(Nanos t) {
    for (size_t d = 0; d < low_.size(); d++) {
        forgotten_end_[d] = drop_ended(low_[d], t, forgotten_end_[d]);
        drop_ended(chars_[d], t, -kNever);
    }
}

size_t Line::held() const {
    size_t n = 0;
    for (size_t d = 0; d < low_.size(); d++)
        n += low_[d].size() + chars_[d].size();
    return n;
}

void Receiver::restart(Nanos t) {
    pos_ = t - 1; // a start bit that begins right at `t` is heard
    need_idle_ = true;
}

Nanos Receiver::sample_at(Nanos start, int bit) const {
    return start + static_cast<Nanos>(std::llround((bit + 0.5) * bit_ns_));
}

std::optional<Frame> Receiver::peek(const Line &line) const {
    Nanos p = pos_;
    if (need_idle_ && line.low(p))
        p = line.high_again(p);
    while (p != kNever) {
        Nanos s = line.next_fall(p);
        if (s == kNever)
            return std::nullopt;
        if (!line.low(sample_at(s, 0))) { // a glitch, not a start bit
            p = line.high_again(s);
            continue;
        }
        uint8_t byte = 0;
        for (int k = 0; k < 8; k++)
            if (!line.low(sample_at(s, k + 1)))
                byte = static_cast<uint8_t>(byte | (1u << k));
        Nanos stop = sample_at(s, 9);
        bool framing_error = line.low(stop);
        Nanos done = framing_error ? stop : edge(s, 10, bit_ns_);
        return Frame{s, done, byte, framing_error};
    }
    return std::nullopt;
}

void Receiver::settle(const Line &line, Nanos by) {
    Nanos p = pos_;
    if (need_idle_ && line.low(p)) {
        Nanos high = line.high_again(p);
        if (high >= by)
            return;
        p = high;
    }
    for (;;) {
        Nanos s = line.next_fall(p);
        if (s == kNever || sample_at(s, 0) >= by || line.low(sample_at(s, 0)))
            break;
        p = line.high_again(s); // a glitch: high again before its sample
    }
    if (p != pos_) {
        pos_ = p; // the line is high here
        need_idle_ = false;
    }
}

void Receiver::consume(const Frame &f) {
    // the next start bit can only follow the stop bit's middle; after a
    // framing error the line must first go high again
    pos_ = sample_at(f.start, 9);
    need_idle_ = f.framing_error;
}

} // namespace vv
