// SPDX-License-Identifier: MIT
// services.h - the OBD services over an awake session: what every service
// shares. A request is a service and its data; the session frames it for
// the protocol of the wake-up. Each ECU's problems are kept with that ECU,
// the line's apart, so that a result always says why a part of it is
// missing.
#pragma once

#include "session.h"

#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kscan {

using Address = uint8_t;

// What went wrong without stopping the run: of one ECU, or of the line.
class Problems {
  public:
    // Told of each problem as it is found; `ecu` is empty for the line's.
    using Listener = std::function<void(std::optional<Address> ecu, const std::string &what)>;

    void of_ecu(Address ecu, const std::string &what);
    void of_line(const std::string &what);
    const std::vector<std::string> &ecu(Address a) const;
    const std::vector<std::string> &line() const { return line_; }
    // The ECUs that have a problem, whether or not they answered anything.
    std::set<Address> ecus() const;
    bool empty() const { return line_.empty() && ecus_.empty(); }
    void listen(Listener l) { listener_ = std::move(l); }

  private:
    std::map<Address, std::vector<std::string>> ecus_;
    std::vector<std::string> line_;
    Listener listener_;
};

// The answers to one request, and who had trouble with it: an ECU whose
// frame was bad, or the line (a collision, stray bytes) when no ECU can be
// named. What came whole is used; a list is only complete when none had.
struct Asked : Answer {
    std::set<Address> troubled;
    bool line_trouble = false;
    bool clean(Address a) const { return !line_trouble && troubled.count(a) == 0; }
};

// The services' way to the line: each request through the session, the
// answers' errors shared out to the ECUs they name, and Ctrl-C seen
// between requests.
class Services {
  public:
    Services(Session &session, Problems &problems,
             const volatile std::sig_atomic_t *stop = nullptr);

    // The answers of every ECU to `req`, their errors kept as problems;
    // nothing is sent once a stop was asked. A refusal of the request's
    // service with one of `answers` (7F <service> <code>, "not supported")
    // is an answer, kept among the refusals and no problem.
    Asked ask(const Request &req, const std::set<uint8_t> &answers = {});
    // Ctrl-C or SIGTERM: no further request is sent.
    bool stopped() const { return stop_ != nullptr && *stop_ != 0; }
    Session &session() { return session_; }
    Problems &problems() { return problems_; }
    // Called before each request with what it asks, for a progress line.
    void on_request(std::function<void(const Request &)> f) { on_request_ = std::move(f); }

  private:
    Session &session_;
    Problems &problems_;
    const volatile std::sig_atomic_t *stop_;
    std::function<void(const Request &)> on_request_;
};

// "0x0C"
std::string hex_byte(unsigned v);

// The bit of `pid` in a support map of four bytes (A B C D) that begins
// after `range` (0x00, 0x20, ...): PID range+1 is A's top bit.
bool map_bit(const std::vector<uint8_t> &map4, int range, int pid);

} // namespace kscan
