// SPDX-License-Identifier: MIT
// session.h - kelvara-scan's K-line session, ISO 9141-2 or ISO 14230-4
// (KWP2000), over an adapter object: the five-baud wake-up or KWP2000's fast
// init, requests with the tester's P4 between bytes, the
// answers of every ECU collected until P2max passes with no new byte (or
// until every expected ECU has answered), and a session kept alive: never
// P3max without a request, and a new wake-up after W5 when it is lost.
//
// ISO measures the ECU's times (W1 to W4, P1, P2, P2*) to the start of its
// byte, and a byte is seen only once it has arrived, one byte time later:
// every wait for the ECU lasts its maximum plus that byte time, counted from
// the arrival of the byte it follows. No request goes out before the line
// has been silent for P3min after the last byte of any ECU.
//
// It sees only the adapter interface. Time is the line's: waits go through
// the adapter's sleep, and the time is read from the adapter's clock (the
// system's monotonic clock for a cable, the virtual vehicle's for the sim).
#pragma once

#include "backend.h"
#include "collector.h"

#include <csignal>
#include <string>

namespace kscan {

// What the wake-up may find. Auto: the five-baud wake-up, whose key bytes
// tell ISO 9141-2 from KWP2000, and a fast init when no ECU sent its sync.
// AnySlow: the five-baud wake-up alone, whichever of the two its key
// bytes name (a survey of the bus tries the fast init itself).
enum class Protocol { Auto, Iso9141, KwpSlow, KwpFast, AnySlow };

enum class Init { None, Slow, Fast };

struct SessionTiming {
    unsigned p4_ms = 5;            // between the bytes of a request (ISO: 5-20)
    unsigned p1max_ms = 20;        // a silence this long inside an answer ends a frame
    unsigned p2max_ms = 50;        // a silence this long ends the answers
    unsigned p2_pending_ms = 5000; // the same, while an ECU said its answer is pending
    unsigned p3min_ms = 55;        // idle after the answers before the next request
    unsigned p3max_ms = 5000;      // the ECU ends a session this long after the last request
    unsigned keep_alive_ms = 4000; // a request at the latest this long after the last
    unsigned w5_ms = 300;          // idle before a new wake-up
    unsigned tinil_ms = 25;        // fast init: the line low, from the falling edge
    unsigned twup_ms = 50;         // fast init: the whole pattern, from the falling edge
    unsigned busy_repeats = 2;     // KWP2000: a request again after "busy" (0x21)
    unsigned w4_ms = 30;           // slow init: KB2 -> ~KB2 (ISO: 25-50)
};

// Why the last wake(), request() or idle() failed. Adapter: an adapter call
// failed (a cable pulled, a port gone), which trying again does not mend;
// NoAnswer: the line worked and no ECU answered; Ecu: an ECU answered
// wrongly; Line: the K-line itself (no echo, a collision, held low, never
// silent); Asleep: there was no session to send on; Stopped: the stop flag.
enum class Failure { None, Adapter, NoAnswer, Ecu, Line, Asleep, Stopped };

class Session {
  public:
    // The default protocol is ISO 9141-2 alone; kelvara-scan's is Auto.
    explicit Session(kelvara::Adapter &adapter, const SessionTiming &timing = {},
                     Protocol protocol = Protocol::Iso9141);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // The ECU the next wake-up picks, by its address: at five baud its
    // address with odd parity instead of 0x33, at the fast init the target
    // of StartCommunication; KWP2000 requests then go to it physically.
    // 0x00 (the default): the OBD functional address.
    void set_target(uint8_t ecu) { target_ = ecu; }
    void set_protocol(Protocol p) { protocol_ = p; }
    // The windows agreed with the ECU (KWP2000's AccessTimingParameter):
    // they hold until the next wake-up, which starts again with the timing
    // the session was made with, as the ECU does in a new session.
    void set_timing(const SessionTiming &t) { t_ = t; }
    void reset_timing() { t_ = base_; }
    uint8_t target() const { return target_; }
    // Opens adapter device 0 at 10400 baud, 8N1, no flow control.
    std::string open();
    // A flag that a signal handler sets (Ctrl-C): a wake-up then ends within
    // 100 ms, the line released and nothing more sent, and idle() returns.
    // Requests are not cut short by it: a normal end still ends the session.
    void set_stop(const volatile std::sig_atomic_t *stop) { stop_ = stop; }
    // The wake-up of the protocol: the five-baud address 0x33 or the fast
    // init, after W5 of idle (and, after a lost session, once the ECU has
    // ended it). Returns "" or what went wrong.
    std::string wake();
    // Sends a request after P3min and collects its answers. A failing
    // adapter call, a wrong echo or a session that is not awake is an error
    // of the answer; the session is then no longer awake.
    Answer request(const Request &req);
    // Idles `ms`, with a keep-alive request (ISO 9141-2: service $01 PID
    // 0x00; KWP2000: TesterPresent 0x3E, which any answer keeps) whenever
    // the last request would otherwise be P3max old; returns early, within
    // 100 ms, once `*stop` (else the flag of set_stop) is set.
    std::string idle(double ms, const volatile std::sig_atomic_t *stop = nullptr);
    // Ends an awake KWP2000 session with StopCommunication (0x82), then
    // releases the adapter.
    void close();
    // Ends an awake session and keeps the adapter open: KWP2000 with
    // StopCommunication, ISO 9141-2 by letting it lapse; the next wake-up
    // waits P3max after the last request, unless every ECU of the session
    // confirmed the StopCommunication (it is asleep: W5 is enough).
    void end_session();
    // The session is over (the ECU stopped answering); the next request
    // needs a wake-up.
    void close_session() { awake_ = false; }

    bool awake() const { return awake_; }
    // Of the last wake-up: KWP2000 framing, and how the ECU was woken.
    bool kwp() const { return kwp_; }
    Init init() const { return init_; }
    // "ISO 9141-2" or "ISO 14230-4 (KWP2000)"
    std::string protocol_name() const;
    // The ECU of the StartCommunication answer; 0x00 unknown (slow init).
    uint8_t ecu() const { return ecu_; }
    uint8_t kb1() const { return kb1_; }
    // Whether the last five-baud wake-up heard both key bytes (kb1(), kb2()),
    // whatever protocol they name: a survey reports an ECU it cannot speak to.
    bool heard_key_bytes() const { return heard_keys_; }
    uint8_t kb2() const { return kb2_; }
    // Whether the last five-baud wake-up heard a byte other than 0x55 for
    // the sync, or more 0x00 than the address drew: an ECU at another rate
    // (KW1281 ECUs announce several), or a line held low.
    bool odd_sync() const { return odd_sync_; }
    // With odd_sync(): what the sync read as at 10400 baud (0x00 for a sync
    // so slow that only zeros came).
    uint8_t odd_sync_byte() const { return odd_sync_byte_; }
    static constexpr unsigned kBaud = 10400; // the rate of either protocol's session
    // ms on the adapter's clock
    double now() const;
    // When the last request's first byte went on the line (ms, as now()).
    double last_request_start() const { return request_start_; }
    const SessionTiming &timing() const { return t_; }
    // The adapter and its open handle, for a protocol that the session does
    // not speak (KW1281) over the same cable.
    kelvara::Adapter &adapter() { return a_; }
    FT_HANDLE handle() const { return h_; }
    // That protocol has used the adapter and the line until now (and left
    // the rate at 10400): W5 counts from now, and the read time-out is set
    // again before the next read.
    void adapter_used_elsewhere() {
        read_timeout_ms_ = kUnknownTimeout;
        last_traffic_ = now();
    }
    // The ECUs heard since the wake-up: those a keep-alive expects.
    const std::set<uint8_t> &ecus() const { return ecus_; }
    // The ECUs of frames that could not be used since the wake-up (see
    // Collector::doubtful()): one outside a request's `expect` keeps the
    // session listening for P2max after the others, so that an answer of
    // its is not lost.
    const std::set<uint8_t> &doubtful() const { return doubtful_; }
    // Of the last wake(), request() or idle(); None after a success.
    Failure failure() const { return failure_; }
    bool adapter_failed() const { return failure_ == Failure::Adapter; }

  private:
    std::string fail(const std::string &what, FT_STATUS st);
    std::string failed(Failure kind, std::string what);
    bool stop_set() const { return stop_ != nullptr && *stop_ != 0; }
    std::string stopped();
    bool sleep_until(double t, bool at_most = false, bool stoppable = false);
    std::string set_read_timeout(unsigned ms);
    std::string read(uint8_t *buf, size_t n, double deadline, size_t &got, bool stoppable = false);
    std::string quiet(double ms, double listen_ms, bool stoppable, Collector *c, size_t &zeros);
    std::string idle_before_wake();
    void stop_communication();
    std::string send_5baud(uint8_t byte, double &first_edge);
    std::string slow_init(bool &no_sync);
    std::string read_sync(double first, size_t lows, bool &no_sync);
    std::string read_key_bytes(bool &kwp);
    std::string fast_init();
    Answer request_once(const Request &req);
    std::string send_request(const std::vector<uint8_t> &frame);
    std::string collect(Collector &c);
    void note(const Collector &c);
    bool may_stop_early(const Collector &c) const;

    kelvara::Adapter &a_;
    SessionTiming t_;
    SessionTiming base_; // the timing of the constructor
    Protocol protocol_;
    unsigned lost_p3max_ms_; // of the session before the wake-up
    bool kwp_ = false;
    Init init_ = Init::None;
    uint8_t ecu_ = 0;
    FT_HANDLE h_ = nullptr;
    bool open_ = false, awake_ = false, woken_before_ = false;
    bool all_stopped_ = false; // every ECU of the last session confirmed StopCommunication
    uint8_t kb1_ = 0, kb2_ = 0;
    bool heard_keys_ = false;
    bool odd_sync_ = false;
    uint8_t odd_sync_byte_ = 0;
    uint8_t target_ = 0x00;
    static constexpr unsigned kUnknownTimeout = ~0u;
    unsigned read_timeout_ms_ = 0;
    double last_request_ = 0; // for P3max
    double request_start_ = 0;
    // The arrival of the line's last byte (an ECU's, an echo, a break read
    // back), the tester's last edge, or a failure: P3min and W5 count from it.
    double last_traffic_ = 0;
    const volatile std::sig_atomic_t *stop_ = nullptr;
    Failure failure_ = Failure::None;
    std::set<uint8_t> ecus_;     // every ECU that sent a good frame since the wake-up
    std::set<uint8_t> doubtful_; // senders of frames not used
    bool stray_ = false;         // bytes of no sender that can be named
    Request asked_;              // the request last sent: what its answers, late ones too, answer
};

} // namespace kscan
