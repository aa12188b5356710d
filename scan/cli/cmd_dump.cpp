// SPDX-License-Identifier: MIT
// cmd_dump.cpp - `dump`: every supported service $01 PID of every ECU once,
// decoded, written as each is read (text and csv) or as one document (json);
// a PID an ECU did not answer is in it, as not read.
#include "command_table.h"
#include "current_data.h"
#include "render.h"

namespace kscan {

int run_dump(Run &r) {
    std::set<int> all;
    for (const Ecu &e : r.ecus.list())
        if (e.pids)
            all.insert(e.pids->begin(), e.pids->end());
    EcuText text(r);
    std::map<Address, std::vector<PidValue>> read;
    if (r.text() && r.reading())
        for (const Ecu &e : r.ecus.list())
            text.line(e.address, "ECU " + hex_byte(e.address));
    if (r.csv() && r.reading())
        r.line(csv_row({"ecu", "pid", "name", "value", "unit", "note", "key"}));
    if (r.reading())
        r.contexts = learn_contexts(r.services, r.ecus);
    size_t n = 0;
    for (int pid : all) {
        if (!r.reading())
            break;
        r.doing = "PID " + hex_byte(static_cast<unsigned>(pid)) + ", " + std::to_string(++n) +
                  " of " + std::to_string(all.size());
        for (const auto &[addr, v] :
             read_pid(r.services, pid, r.ecus.supporting(pid), &r.contexts)) {
            read[addr].push_back(v);
            if (r.text())
                for (const std::string &l : pid_lines(v, r.opt.units))
                    text.line(addr, l);
            else if (r.csv())
                for (const std::vector<std::string> &row : pid_csv_rows(v, r.opt.units))
                    r.line(csv_row(concat({hex_byte(addr)}, row)));
        }
    }
    text.flush();
    r.settle(read);
    if (!r.json())
        return finish(r);
    json doc = document(r, "dump");
    for (const Ecu &e : r.ecus.list()) {
        json &j = ecu_in(doc, e.address);
        j["pids"] = json::array();
        for (const PidValue &v : read[e.address])
            j["pids"].push_back(pid_json(v));
    }
    return write_document(r, doc);
}

} // namespace kscan
