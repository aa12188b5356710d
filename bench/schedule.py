# SPDX-License-Identifier: MIT
"""The schedule of one whole run, derived from the protocol's constants and
the vehicle alone, never from a run of the program: every sleep the program
is to make, how long and between which adapter calls; the requests it is to
send; and the floor, the least time a run can take.

The vehicle comes as kelvara-bench-timing writes it: its key bytes, its
timing (sim/vehicle.h, Timing) and the number of data bytes of each PID.
"""

# The protocol's constants: ISO 9141-2's and those of its use for OBD-II.
PRE_ADDRESS_US = 2000  # line idle high before the address byte
BIT_US = 200000  # one bit of the address byte at 5 baud
ADDRESS = 0x33  # the OBD functional address
ADDRESS_BITS = 10  # start, 8 data bits, stop
PRE_INV_KB2_US = 25000  # W4's lower bound, before the inverted key byte 2
P3_US = 55000  # P3 min: idle before each request
P4_US = 5000  # before the data and before the checksum of a request
READ_TIMEOUT_MS = 50.0  # P2 max: the adapter's read time-out
BAUD = 10400
BYTE_MS = 10 / BAUD * 1e3  # 8N1: ten bits a byte
HEADER = [0x68, 0x6A, 0xF1]
SERVICE = 0x01
RESPONSE_READ = 11  # header, at most 7 data bytes, checksum: read in one go
KEY_READ = 4  # asked, so that a third key byte shows
SYNC_READS = 100
PID_RANGE = 0x20
LAST_PID = 0xFF  # a request carries one PID byte
# Key bytes of ISO 9141-2, and what P2 the ECU answers within when its
# vehicle file leaves P2 out (sim/vehicle.h, Timing::p2_ms).
KEY_BYTES_P2_MS = {(0x08, 0x08): 26.0, (0x94, 0x94): 4.0}


def checksum(bs):
    return sum(bs) & 0xFF


def _map_bits(vehicle):
    """The supported-PID answers: range PID -> its 4 bytes, as the vehicle
    file defines them (its PIDs, and its ranges chained up to last_range)."""
    pids = {p["pid"] for p in vehicle["pids"]}
    highest = max(pids, default=0)
    chain_end = max(vehicle["last_range"], (highest - 1) // PID_RANGE * PID_RANGE)
    answers = {}
    for r in range(0, 0xE1, PID_RANGE):
        if r != 0 and r > chain_end:
            break
        bits = [0, 0, 0, 0]
        nxt = r + PID_RANGE <= chain_end or (r == 0xE0 and vehicle["supports_pid_0x100"])
        for p in sorted(pids | ({r + PID_RANGE} if nxt else set())):
            if r < p <= r + PID_RANGE:
                n = p - r - 1
                bits[n // 8] |= 0x80 >> (n % 8)
        answers[r] = bits
    return answers


def requests(vehicle):
    """The PIDs requested, in order, and the data bytes each answer carries:
    the discovery of 0x00, 0x20, ... while bit 0 of D chains the next range,
    then every PID of the map once, in ascending order, up to 0xFF."""
    answers = _map_bits(vehicle)
    sizes = {p["pid"]: p["data_bytes"] for p in vehicle["pids"]}
    out, pid_map = [], [0] * 32
    for r in range(0, LAST_PID + 1, PID_RANGE):
        if r not in answers:
            break
        out.append((r, 4))
        pid_map[r // 8:r // 8 + 4] = answers[r]
        if answers[r][3] & 1 == 0:
            break
    for pid in range(1, LAST_PID + 1):
        n = pid - 1
        if pid_map[n // 8] & (0x80 >> (n % 8)):
            out.append((pid, 4 if pid % PID_RANGE == 0 else sizes.get(pid, 0)))
    return out


def p2_ms(vehicle):
    t = vehicle["timing"]["p2_ms"]
    return t if t >= 0 else KEY_BYTES_P2_MS.get(tuple(vehicle["key_bytes"]), 26.0)


def derive(vehicle):
    """The steps, the requests, the floor and its parts, and what of the
    vehicle's windows the schedule would break ([] when it fits)."""
    t = vehicle["timing"]
    kb = tuple(vehicle["key_bytes"])
    known = kb in KEY_BYTES_P2_MS
    reqs = requests(vehicle) if known else []
    steps = [{"name": "idle before the address byte", "us": PRE_ADDRESS_US,
              "after": ("FT_SetTimeouts", None, None), "before": ("FT_SetBreakOn", None, None)}]
    levels = [True] + [(ADDRESS >> k) & 1 == 0 for k in range(8)] + [False]  # True: low
    for k, low in enumerate(levels):
        call = "FT_SetBreakOn" if low else "FT_SetBreakOff"
        nxt = (("FT_SetBreakOn" if levels[k + 1] else "FT_SetBreakOff", None, None)
               if k + 1 < len(levels) else ("FT_Read", 1, None))
        steps.append({"name": f"address bit {k}", "us": BIT_US, "after": (call, None, None),
                      "before": nxt})
    steps.append({"name": "W4 before the inverted key byte 2", "us": PRE_INV_KB2_US,
                  "after": ("FT_Read", KEY_READ, None),
                  "before": ("FT_Write", 1, [~kb[1] & 0xFF])})
    for i, (pid, _) in enumerate(reqs):
        tag = f"request {i + 1} (PID 0x{pid:02X})"
        steps += [
            {"name": f"P3 before {tag}", "us": P3_US, "kind": "p3", "first": HEADER[0],
             "after": ("FT_Read", 1 if i == 0 else RESPONSE_READ, None),
             "before": ("FT_Write", 3, HEADER)},
            {"name": f"P4 before the data of {tag}", "us": P4_US, "kind": "group",
             "first": SERVICE, "after": ("FT_Read", 3, None), "before": ("FT_Write", 2, None)},
            {"name": f"P4 before the checksum of {tag}", "us": P4_US, "kind": "group",
             "first": checksum(HEADER + [SERVICE, pid]), "after": ("FT_Read", 2, None),
             "before": ("FT_Write", 1, None)},
        ]

    b = BYTE_MS
    w1, w2, w3, w4 = t["w1_ms"], t["w2_ms"], t["w3_ms"], t["w4_ms"]
    wake_sleeps = (PRE_ADDRESS_US + ADDRESS_BITS * BIT_US + PRE_INV_KB2_US) / 1e3
    # sync after W1 from the address byte's end; the key read waits out its
    # time-out; the inverted key byte's echo; the inverted address after W4
    wake_waits = w1 + b + READ_TIMEOUT_MS + b + w4 + b
    per_request = (P3_US + 2 * P4_US) / 1e3 + 6 * b + READ_TIMEOUT_MS
    n = len(reqs)
    floor = wake_sleeps + wake_waits + n * per_request

    broken = []
    if not known:
        broken.append(f"key bytes {kb[0]:02X} {kb[1]:02X}: not ISO 9141-2's, no request follows")
    if w1 + b > SYNC_READS * READ_TIMEOUT_MS:
        broken.append(f"W1 {w1:g} ms: the sync comes after the tester has given up")
    keys_end = w2 + b + w3 + b
    if keys_end > READ_TIMEOUT_MS:
        broken.append(f"W2+W3 and two bytes, {keys_end:.2f} ms: past the key read's time-out")
    inv_at = READ_TIMEOUT_MS + PRE_INV_KB2_US / 1e3 - keys_end
    if not t["w4_accept_min_ms"] <= inv_at <= t["w4_accept_max_ms"]:
        broken.append(f"the inverted key byte {inv_at:.2f} ms after key byte 2: outside the "
                      f"ECU's {t['w4_accept_min_ms']:g} to {t['w4_accept_max_ms']:g} ms")
    if P3_US / 1e3 < t["p3_min_ms"]:
        broken.append(f"P3 {P3_US / 1e3:g} ms: under the ECU's P3 min {t['p3_min_ms']:g} ms")
    if P4_US / 1e3 + b > t["p4_max_ms"]:
        broken.append(f"P4 {P4_US / 1e3:g} ms: past the ECU's {t['p4_max_ms']:g} ms between bytes")
    for pid, data in reqs:
        n_bytes = 5 + data + 1
        end = p2_ms(vehicle) + n_bytes * b + (n_bytes - 1) * t["p1_ms"]
        idle = READ_TIMEOUT_MS + P3_US / 1e3 - end
        if end > READ_TIMEOUT_MS:
            broken.append(f"PID 0x{pid:02X}: its answer ends {end:.2f} ms after the request, "
                          "past the response read's time-out")
        elif not t["p3_min_ms"] <= idle < t["p3_max_ms"]:
            broken.append(f"PID 0x{pid:02X}: {idle:.2f} ms idle before the next request, "
                          "outside the ECU's P3")
    return {
        "steps": steps,
        "requests": [pid for pid, _ in reqs],
        "floor_ms": floor,
        "parts": {"wake_up_sleeps_ms": wake_sleeps, "wake_up_waits_ms": wake_waits,
                  "requests": n, "per_request_ms": per_request,
                  "sleeps_ms": wake_sleeps + n * (P3_US + 2 * P4_US) / 1e3,
                  "read_timeouts": 1 + n, "wire_bytes_waited": 3 + 6 * n,
                  "ecu_windows_ms": w1 + w4},
        "broken": broken,
    }


def _matches(call, want):
    name, asked, data = want
    if call is None or call["call"] != name:
        return False
    if asked is not None and call["args"][0] != asked:
        return False
    return data is None or call.get("bytes") == data


def _show(call):
    if call is None:
        return "nothing"
    if call["call"] in ("FT_Read", "FT_Write"):
        s = f"{call['call']} of {call['args'][0]}"
        if call["call"] == "FT_Write":
            s += " (" + " ".join(f"{x:02X}" for x in call["bytes"]) + ")"
        return s
    return call["call"]


def _want(w):
    name, asked, data = w
    s = name if asked is None else f"{name} of {asked}"
    return s + (" (" + " ".join(f"{x:02X}" for x in data) + ")" if data else "")


def check_sleeps(calls, sched):
    """Every sleep of a run against the schedule's step of the same rank: its
    length the step's constant, between the step's calls. Returns, for each
    sleep, (the sleep, its step or None, whether it sits between the step's
    calls); what is wrong with each sleep that fits no step; and how many of
    the schedule's steps the run never reached."""
    steps = sched["steps"]
    sleeps = []
    for i, c in enumerate(calls):
        if c["call"] != "sleep":
            continue
        before = next((x for x in calls[i + 1:] if x["call"] != "sleep"), None)
        after = next((x for x in reversed(calls[:i]) if x["call"] != "sleep"), None)
        sleeps.append((c, after, before))
    fits, misfits = [], []
    for k, (c, after, before) in enumerate(sleeps):
        us = c["args"][0]
        where = f"sleep {k + 1}, {us} us, after {_show(after)}, before {_show(before)}"
        if k >= len(steps):
            fits.append((c, None, False))
            misfits.append(f"{where}: past the schedule's {len(steps)} steps")
            continue
        st = steps[k]
        why = []
        if us != st["us"]:
            why.append(f"the step is {st['us']} us")
        if not _matches(after, st["after"]):
            why.append(f"it follows {_want(st['after'])}")
        if not _matches(before, st["before"]):
            why.append(f"it precedes {_want(st['before'])}")
        fits.append((c, st, _matches(after, st["after"]) and _matches(before, st["before"])))
        if why:
            misfits.append(f"{where}: fits no step ({st['name']}: {'; '.join(why)})")
    return fits, misfits, max(0, len(steps) - len(sleeps))


def requested(calls):
    """The PIDs a run asked for: the data group after each header."""
    out = []
    for i, c in enumerate(calls):
        if c["call"] == "FT_Write" and c["bytes"] == HEADER:
            data = next((x for x in calls[i + 1:] if x["call"] == "FT_Write"), None)
            if data is not None and len(data["bytes"]) == 2 and data["bytes"][0] == SERVICE:
                out.append(data["bytes"][1])
    return out
