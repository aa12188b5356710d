// SPDX-License-Identifier: MIT
// cmd_tests.cpp - `tests`: the oxygen sensor monitoring test results
// (service $05) and the on-board monitor test results (service $06) of every
// ECU, each test's value against its limits, passed or failed, as text, csv
// or json. A test the ECU refuses shows as not supported, never as passed.
#include "command_table.h"
#include "render.h"
#include "test_results.h"

#include <array>
#include <cstdio>

namespace kscan {

namespace {

// NotRead leaves the switch for the final return. With no default label, a compiler that warns
// about unhandled enumerators points here when a state is added; until it is handled, the new
// state would come out as "not_read".
const char *state_id(TestsState s) {
    switch (s) {
    case TestsState::Read:
        return "read";
    case TestsState::NotSupported:
        return "not_supported";
    case TestsState::NotRead:
        break;
    }
    return "not_read";
}

// The status of one test, whereas state_id() is for a whole set: a set can be read while single
// tests in it were refused or stayed unanswered.
const char *status_id(TestStatus s) {
    switch (s) {
    case TestStatus::Read:
        return "read";
    case TestStatus::NotSupported:
        return "not_supported";
    case TestStatus::NotRead:
        break;
    }
    return "not_read";
}

// "not_supported" as words
std::string words(std::string id) {
    // Works on its own copy of the id, so the result can be returned without touching the caller's
    // string.
    for (char &c : id)
        if (c == '_')
            c = ' ';
    return id;
}

// A test's verdict: "pass", "fail", "" without limits, else its status
// ("not_supported"; in text, "not supported").
std::string verdict(const TestResult &t, bool text) {
    // The status comes first, because `passed` has a meaning only for a test that was read. A read
    // test without limits has no `passed` value and gives an empty verdict rather than "pass".
    if (t.status != TestStatus::Read)
        return text ? words(status_id(t.status)) : status_id(t.status);
    return !t.passed ? "" : *t.passed ? "pass" : "fail";
}

// A count of $05 in its unit where the standard gives one: "0.072 s", "18".
std::string o2_text(int tid, int count) {
    const O2TestDef *d = o2_test_def(tid);
    // Without a definition for the TID neither unit nor scale is known, so the bare count is
    // shown.
    if (d == nullptr)
        return std::to_string(count);
    char buf[32];
    // per_unit is the number of counts in one unit. With per_unit 250 and 3 decimals, a count of
    // 18 becomes 18 / 250 = "0.072", and the unit is added behind it.
    std::snprintf(buf, sizeof buf, "%.*f", d->decimals, count / d->per_unit);
    return std::string(buf) + " " + d->unit;
}

// $05's numbers in csv and json: in the unit, or the count.
double o2_number(int tid, int count) {
    // When o2_scaled() has no value for the TID the count itself is returned as a double, so a
    // reader must look at the unit column or field to know which of the two it got.
    return o2_scaled(tid, count).value_or(count);
}

std::string o2_name(int tid) {
    const O2TestDef *d = o2_test_def(tid);
    return d != nullptr ? d->name : "(the manufacturer's)";
}

std::string limits_text(const TestResult &t, bool o2) {
    if (t.min && t.max)
        return o2_text(t.tid, *t.min) + " to " + o2_text(t.tid, *t.max);
    if (t.max)
        return "at most " + std::to_string(*t.max);
    if (t.min)
        return (o2 ? "at least " + o2_text(t.tid, *t.min) : "at least " + std::to_string(*t.min));
    // No limits at all: test_line() still pads the empty text, which keeps the verdict column in
    // place.
    return "";
}

std::string rtrim(std::string s) {
    // If the string is all spaces, find_last_not_of() returns npos, npos + 1 wraps to 0 and the
    // whole string is erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// "ECU 0x10: oxygen sensor tests (service $05): 8 read, 1 failed"
std::string head(Address a, const char *what, const TestSet &set) {
    const std::string h = "ECU " + hex_byte(a) + ": " + what;
    // Counts make sense only for a set that was read; otherwise the state in words takes their
    // place.
    if (set.state != TestsState::Read)
        return h + ": " + words(state_id(set.state));
    size_t read = 0, failed = 0, refused = 0, missing = 0;
    for (const TestResult &t : set.tests) {
        // Each comparison adds 0 or 1, so one pass over the tests gives all four counts.
        read += t.status == TestStatus::Read;
        // `passed` is optional and an empty one is not equal to false, so a test without limits
        // counts as read but not as failed.
        failed += t.passed == false;
        refused += t.status == TestStatus::NotSupported;
        missing += t.status == TestStatus::NotRead;
    }
    std::string s =
        h + ": " + std::to_string(read) + " read, " + std::to_string(failed) + " failed";
    // The last two counts appear only when they are not zero, while "read" and "failed" are always
    // given.
    if (refused != 0)
        s += ", " + std::to_string(refused) + " not supported";
    if (missing != 0)
        s += ", " + std::to_string(missing) + " not read";
    return s;
}

// The two services share the columns from the value on. $05 starts with sensor, TID and name, $06
// with TID and component; the component is left blank for a test that was not read.
std::string test_line(const TestResult &t, bool o2) {
    const std::string tid = "TID " + hex_byte(static_cast<unsigned>(t.tid));
    std::string l = "  ";
    if (o2)
        l += pad(t.sensor, 6) + pad(tid, 10) + pad(o2_name(t.tid), 50);
    else
        l += pad(tid, 10) + pad(t.status == TestStatus::Read
                                    ? "component " + hex_byte(static_cast<unsigned>(t.id))
                                    : "",
                                16);
    // A test without a result ends here with its status, since it has no value to show.
    if (t.status != TestStatus::Read)
        return l + verdict(t, true);
    l += pad(o2 ? o2_text(t.tid, t.value) : std::to_string(t.value), 10);
    l += pad(limits_text(t, o2), 22);
    // A test without limits has an empty verdict, and the padding of the columns before it would
    // be left as trailing spaces.
    return rtrim(l + verdict(t, true));
}

json o2_json(const TestResult &t) {
    const O2TestDef *d = o2_test_def(t.tid);
    const bool read = t.status == TestStatus::Read;
    // Scales a count to the unit of this TID and turns an absent limit into null. t.value, a plain
    // int, converts to an optional that is always set, which is why `read` is checked separately
    // for it.
    auto number = [&](const std::optional<int> &c) {
        return c ? json(o2_number(t.tid, *c)) : json(nullptr);
    };
    json j = {{"tid", t.tid},
              {"sensor", t.sensor},
              {"sensor_bit", t.id},
              {"name", d != nullptr ? json(d->name) : json(nullptr)},
              {"status", status_id(t.status)}};
    j["value"] = read ? number(t.value) : json(nullptr);
    j["min"] = number(t.min);
    j["max"] = number(t.max);
    j["unit"] = d != nullptr ? json(d->unit) : json(nullptr);
    // The unscaled counts stand beside the scaled numbers, so the ECU's own figures can be had
    // without undoing the division.
    j["counts"] = read ? json{{"value", t.value},
                              {"min", t.min ? json(*t.min) : json(nullptr)},
                              {"max", t.max ? json(*t.max) : json(nullptr)}}
                       : json(nullptr);
    j["passed"] = t.passed ? json(*t.passed) : json(nullptr);
    return j;
}

// The $06 counterpart of o2_json(): values and limits are written as they came, with no scaling,
// name or unit.
json monitor_json(const TestResult &t) {
    const bool read = t.status == TestStatus::Read;
    json j = {{"tid", t.tid},
              {"component", read ? json(t.id) : json(nullptr)},
              {"status", status_id(t.status)}};
    j["value"] = read ? json(t.value) : json(nullptr);
    j["min"] = t.min ? json(*t.min) : json(nullptr);
    j["max"] = t.max ? json(*t.max) : json(nullptr);
    j["passed"] = t.passed ? json(*t.passed) : json(nullptr);
    return j;
}

// `one` is o2_json or monitor_json, chosen by the caller to suit the set.
json set_json(const TestSet &set, json (*one)(const TestResult &)) {
    json tests = json::array();
    for (const TestResult &t : set.tests)
        tests.push_back(one(t));
    // A set that was read and holds no test gives an empty array; one that was not read or is not
    // supported gives null.
    return {{"state", state_id(set.state)},
            {"tests", set.state == TestsState::Read ? tests : json(nullptr)}};
}

// The twelve fields must keep the order of the heading in run_tests() and the number of fields in
// the placeholder row of write_csv().
std::vector<std::string> csv_fields(Address a, bool o2, const TestResult &t) {
    const bool read = t.status == TestStatus::Read;
    auto number = [&](const std::optional<int> &c) {
        // An absent limit gives an empty field, a $05 count its scaled number, a $06 value its
        // plain digits.
        return !c ? std::string() : o2 ? csv_number(o2_number(t.tid, *c)) : std::to_string(*c);
    };
    // The definitions are looked up for $05 alone, as a $06 TID is numbered separately; d stays
    // null for it and the unit column empty.
    const O2TestDef *d = o2 ? o2_test_def(t.tid) : nullptr;
    return {hex_byte(a),
            o2 ? "0x05" : "0x06",
            hex_byte(static_cast<unsigned>(t.tid)),
            o2 ? t.sensor : "",
            !o2 && read ? hex_byte(static_cast<unsigned>(t.id)) : "",
            o2 ? o2_name(t.tid) : "",
            read ? number(t.value) : "",
            d != nullptr ? d->unit : "",
            number(t.min),
            number(t.max),
            read ? std::to_string(t.value) : "",
            verdict(t, false)};
}

int write_json(Run &r, std::map<Address, EcuTests> &results) {
    json doc = document(r, "tests");
    for (const Ecu &e : r.ecus.list()) {
        json &j = ecu_in(doc, e.address);
        // operator[] adds an empty EcuTests for an ECU that was not read, so the document has both
        // sets for each ECU.
        const EcuTests &t = results[e.address];
        j["o2_tests"] = set_json(t.o2, o2_json);
        j["monitor_tests"] = set_json(t.monitor, monitor_json);
    }
    return write_document(r, doc);
}

void write_text(Run &r, Address a, const char *what, const TestSet &set, bool o2) {
    r.line(head(a, what, set));
    for (const TestResult &t : set.tests)
        r.line(test_line(t, o2));
}

void write_csv(Run &r, Address a, const TestSet &set, bool o2) {
    // An ECU without a single test still gets a row for the service: "none" in the result column
    // if the set was read and empty, else its state. It has twelve fields, like every other row.
    if (set.state != TestsState::Read || set.tests.empty())
        r.line(csv_row({hex_byte(a), o2 ? "0x05" : "0x06", "", "", "", "", "", "", "", "", "",
                        set.state == TestsState::Read ? "none" : words(state_id(set.state))}));
    for (const TestResult &t : set.tests)
        r.line(csv_row(csv_fields(a, o2, t)));
}

} // namespace

int run_tests(Run &r) {
    std::map<Address, EcuTests> results;
    if (r.reading())
        results = read_test_results(r.services, r.ecus);
    r.settle(results);
    // The pairs hold pointers into the EcuTests passed in, so that object must outlive the array.
    // The loop below passes elements of `results`, which stays alive to the end of the function.
    const auto sets = [](const EcuTests &e) {
        return std::array{std::pair{"oxygen sensor tests (service $05)", &e.o2},
                          std::pair{"monitor tests (service $06)", &e.monitor}};
    };
    if (r.json())
        return write_json(r, results);
    if (r.csv())
        r.line(csv_row({"ecu", "service", "tid", "sensor", "component", "name", "value", "unit",
                        "min", "max", "raw", "result"}));
    for (const Ecu &e : r.ecus.list()) {
        for (const auto &[what, set] : sets(results[e.address])) {
            // Both uses of results[e.address] reach the same map element, so comparing the
            // addresses tells the $05 set from the $06 set.
            const bool o2 = set == &results[e.address].o2;
            // The json case has returned above, so what is not text here is csv.
            if (r.text())
                write_text(r, e.address, what, *set, o2);
            else
                write_csv(r, e.address, *set, o2);
        }
    }
    return finish(r);
}

} // namespace kscan
