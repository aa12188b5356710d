// SPDX-License-Identifier: MIT
// collector.h - the answers to one request on the K-line, byte by byte: frames
// cut apart, checked against the request, and kept apart by the address of
// the ECU that sent them. Pure logic, no adapter: the session feeds it what
// the line brought and when the line fell silent. It frames as ISO 9141-2
// (48 6B <ECU>, fixed lengths) or as ISO 14230-4 (the header's own length).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kscan {

enum class Framing { Iso9141, Kwp2000 };

// A request: its service byte and parameters, and what its answers look like,
// whatever the protocol; the framing adds the headers, lengths and checksums.
struct Request {
    std::vector<uint8_t> msg; // {0x01, 0x0C}: service $01, PID 0x0C
    // The bytes of each positive answer from its service byte on (41 0C A B:
    // 4); 0 unknown. ISO 9141-2 frames say no length, so there it also tells
    // where a frame ends; KWP2000 headers carry their own, which is checked.
    size_t data_len = 0;
    std::set<uint8_t> expect; // the ECUs that will answer; empty: unknown
    size_t frames_each = 1;   // frames each expected ECU sends; 0 unknown (several)
};

// A negative response 7F <service> <code> to the request itself.
struct Refusal {
    uint8_t ecu, code;
};

// One answer frame that passed every check: the ECU's address, and its bytes
// from the service byte on, without the checksum.
struct EcuFrame {
    uint8_t ecu;
    std::vector<uint8_t> data;
};

// What was wrong with an answer: of one ECU, by its address, or of the line
// (a collision, a line held low, stray bytes), which names none.
struct AnswerError {
    std::optional<uint8_t> ecu;
    std::string what;
    // One line: "ECU 0x10: bad checksum (...)", or `what` alone.
    std::string text() const;
};

struct Answer {
    std::vector<EcuFrame> frames;    // in the order heard
    std::vector<AnswerError> errors; // one each: a frame not used, and why
    std::vector<Refusal> refusals;   // also among the errors; "pending" is none
    // The addresses that answered, in the order of their first frame.
    std::vector<uint8_t> ecus() const;
    // The data of the frames of one ECU, in order.
    std::vector<std::vector<uint8_t>> of(uint8_t ecu) const;
};

class Collector {
  public:
    // `known_ecu`: the address given to KWP2000 frames without addresses
    // (one-byte headers): the ECU the session knows, 0x00 when it knows none.
    explicit Collector(Request req, Framing framing = Framing::Iso9141, uint8_t known_ecu = 0x00);
    // A byte from the line; `after_gap`: the line was silent for P1max before it.
    void byte(uint8_t b, bool after_gap);
    // P2max of silence: the answers are over.
    void end();
    // Every expected ECU has sent all its frames (only known when the request
    // says who answers and how many frames).
    bool done() const;
    // An ECU said "answer pending" (7F <service> 78) and has not answered
    // since: the answer may come later than P2max.
    bool pending() const { return !pending_.empty(); }
    // The bytes taken so far: a line that never falls silent is cut off.
    bool overflowed() const { return taken_ > kMaxBytes; }
    // An ECU said "pending" kMaxPending times in a row: no use waiting for
    // it. What it sends after is ignored, while the answers of the others
    // are still collected until the line falls silent.
    bool given_up() const { return !given_up_on_.empty(); }
    const Answer &answer() const { return answer_; }
    // The senders of frames that could not be used: cut short, a bad
    // checksum or length, or no answer to this request (a refusal is an
    // answer). What they support or send is not known for sure: they may
    // answer where no one expects them to.
    const std::set<uint8_t> &doubtful() const { return doubtful_; }
    // Bytes whose sender no header names: stray bytes, zeros of a line held
    // low, a frame cut before its address.
    bool unattributed() const { return unattributed_; }

    static constexpr size_t kMaxFrame = 11; // header 3, 7 data bytes, checksum
    static constexpr size_t kMaxBytes = 64 * kMaxFrame;
    static constexpr unsigned kMaxPending = 10;

  private:
    void byte_kwp(uint8_t b);
    void finish();
    void finish_9141(std::vector<uint8_t> &f);
    void finish_kwp(std::vector<uint8_t> &f);
    void accept(uint8_t ecu, std::vector<uint8_t> data, const std::vector<uint8_t> &f);
    void flush_junk();
    std::string check(const std::vector<uint8_t> &data) const;
    size_t expected_len() const;

    Request req_;
    Framing framing_;
    uint8_t known_ecu_;
    std::set<uint8_t> given_up_on_;
    std::map<uint8_t, unsigned> pendings_; // "pending" in a row, of each ECU
    Answer answer_;
    std::vector<uint8_t> cur_;  // the frame being received
    std::vector<uint8_t> junk_; // bytes before any header
    std::set<uint8_t> pending_; // ECUs whose answer is still to come
    std::set<uint8_t> doubtful_;
    bool unattributed_ = false;
    size_t taken_ = 0;
};

// Bytes as "48 6B 10", for messages.
std::string hex(const std::vector<uint8_t> &bytes);

} // namespace kscan
