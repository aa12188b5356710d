# SPDX-License-Identifier: MIT
"""bench/kw1281.py - figures 14 to 16 of bench/run: kelvara-scan's KW1281
timing.

14: over the serial-port backend on a pty (kelvara-bench-kw1281), from the
    line's own account of every byte: the tester's complement of each ECU
    byte, its pause before each block of its own, and its keep-alives.
15: a 60 s `log --group` of kelvara-scan on the virtual vehicle in real
    time: every round read, the gaps counted.
16: that log's group rate against its floor, worked out from the block
    sizes, the ECU's rate and both sides' delays.
"""

import json
import os
import statistics
import subprocess

COMPLEMENT_MIN_MS, COMPLEMENT_MAX_MS = 1.0, 10.0  # on the line, every one
COMPLEMENT_MEDIAN_TOL_MS = 2.0  # the median, off the tester's setting
BLOCK_PAUSE_TOL_MS = 1.0
RATE_MIN = 0.97
ACK, GROUP = 0x09, 0x29
LOG_ECU, LOG_GROUP, LOG_S = 0x01, 1, 60


def byte_ms(baud):
    """One character on the line: start bit, 8 data bits, stop bit."""
    return 10e3 / baud


def block_ms(n, baud, receiver_complement_ms, sender_pause_ms):
    """A block of n bytes from its first start bit to its 0x03's stop bit:
    every byte but the 0x03 answered with its complement after the
    receiver's delay, the sender's next byte after its own pause."""
    b = byte_ms(baud)
    return (2 * n - 1) * b + (n - 1) * (receiver_complement_ms + sender_pause_ms)


def round_floor_ms(request_bytes, answer_bytes, ecu, tester):
    """One request and its answer, and the tester's pause before the next."""
    return (block_ms(request_bytes, ecu["baud"], ecu["complement_delay_ms"],
                     tester["byte_pause_ms"])
            + ecu["block_pause_ms"]
            + block_ms(answer_bytes, ecu["baud"], tester["complement_delay_ms"],
                       ecu["byte_pause_ms"])
            + tester["block_pause_ms"])


def parse_blocks(line, baud):
    """The blocks after the wake-up's 0x75, from (t_ms, who, byte) events
    (the start of each byte). Returns the blocks and how many events could
    not be read as blocks (from the first one out of the protocol's order)."""
    first = next((i for i, e in enumerate(line) if e[1] == "T"), None)
    if first is None or line[first][2] != 0x75:
        return [], len(line)
    b = byte_ms(baud)
    blocks, p = [], first + 1
    while p < len(line):
        who, n = line[p][1], line[p][2]
        if n < 3 or p + 2 * n >= len(line):
            break
        starts, comps, ok = [], [], True
        for k in range(n):
            t, w, v = line[p + 2 * k]
            tc, wc, c = line[p + 2 * k + 1]
            if w != who or wc == who or c != (~v & 0xFF):
                ok = False
                break
            starts.append(t)
            comps.append(tc - (t + b))  # from the byte's stop bit
        end = line[p + 2 * n]
        if not ok or end[1] != who or end[2] != 0x03:
            break
        blocks.append({"who": who, "start": line[p][0], "end": end[0] + b,
                       "bytes": [line[p + 2 * k][2] for k in range(n)] + [0x03],
                       "complement_ms": comps})
        p += 2 * n + 1
    return blocks, len(line) - p


def line_figures(raw):
    """What the line shows of the tester in one pty run."""
    ecu, tester = raw["ecu"], raw["tester"]
    blocks, unparsed = parse_blocks(raw["line"], ecu["baud"])
    comps = [c for bl in blocks if bl["who"] == "E" for c in bl["complement_ms"]]
    pauses, keep = [], []
    idle = raw["phases"].get("idle")
    for prev, bl, nxt in zip(blocks, blocks[1:], blocks[2:] + [None]):
        if bl["who"] != "T" or prev["who"] != "E":
            continue
        pause = bl["start"] - prev["end"]
        pauses.append(pause)
        if idle and bl["bytes"][2] == ACK and idle[0] <= bl["start"] <= idle[1] and \
                nxt is not None and nxt["who"] == "E":
            # the period to the next block of ours: one ACK each way and the pause
            after = next((b for b in blocks if b["who"] == "T" and b["start"] > bl["start"]),
                         None)
            keep.append({"quiet_ms": pause,
                         "period_ms": after["start"] - bl["start"] if after else None,
                         "floor_ms": round_floor_ms(len(bl["bytes"]), len(nxt["bytes"]),
                                                    ecu, tester)})
    return {"blocks": len(blocks), "unparsed_events": unparsed,
            "complement_ms": comps, "block_pause_ms": pauses, "keep_alives": keep}


def rng(xs):
    return f"{min(xs):.3f} to {max(xs):.3f} ms, median {statistics.median(xs):.3f}"


def pty_rows(exe, out_dir, quick, log):
    out = os.path.join(out_dir, "kw1281-pty.json")
    groups, idle_ms = (2, 300) if quick else (200, 10000)
    log(f"kelvara-scan's KW1281 session over the serial backend: ECU 0x17, {groups} group "
        f"readings, {idle_ms} ms of keep-alives")
    subprocess.run([exe, "--ecu", "0x17", "--groups", str(groups), "--idle-ms", str(idle_ms),
                    "--out", out], check=True)
    with open(out) as f:
        raw = json.load(f)
    fig = line_figures(raw)
    tester, ecu = raw["tester"], raw["ecu"]
    where = f"ECU 0x{ecu['address']:02X} at {ecu['baud']} baud, the pty's own rate"
    problems = []
    if raw["error"]:
        problems.append(f"figure 14: the session failed: {raw['error']}")
    if fig["unparsed_events"]:
        problems.append(f"figure 14: {fig['unparsed_events']} line events after the last "
                        "block read as the protocol's")
    rows = []
    c, want = fig["complement_ms"], tester["complement_delay_ms"]
    rows.append({
        "figure": "14a", "name": f"the tester's complement of each ECU byte, from its stop bit "
                                 f"to the complement's start bit on the line ({where})",
        "goal": f"every one {COMPLEMENT_MIN_MS:g} to {COMPLEMENT_MAX_MS:g} ms, the median "
                f"within {COMPLEMENT_MEDIAN_TOL_MS:g} ms of its setting ({want:g} ms)",
        "measured": f"{rng(c)} ({len(c)} complements)" if c else "none measured",
        "met": bool(c) and min(c) >= COMPLEMENT_MIN_MS and max(c) <= COMPLEMENT_MAX_MS and
        abs(statistics.median(c) - want) <= COMPLEMENT_MEDIAN_TOL_MS,
        "value": statistics.median(c) if c else None})
    p, want = fig["block_pause_ms"], tester["block_pause_ms"]
    out_p = sum(1 for x in p if abs(x - want) > BLOCK_PAUSE_TOL_MS)
    rows.append({
        "figure": "14b", "name": "the tester's pause before each block of its own, from the "
                                 "ECU's 0x03 to its length byte on the line",
        "goal": f"every one within ± {BLOCK_PAUSE_TOL_MS:g} ms of its setting ({want:g} ms)",
        "measured": (f"{rng(p)} ({len(p)} pauses" + (f", {out_p} outside)" if out_p else ")"))
        if p else "none measured",
        "met": bool(p) and out_p == 0,
        "value": max((abs(x - want) for x in p), default=None)})
    k = fig["keep_alives"]
    periods = [x["period_ms"] for x in k if x["period_ms"] is not None]
    floor = k[0]["floor_ms"] if k else None
    quiet = [x["quiet_ms"] for x in k]
    late = sum(1 for x in quiet if abs(x - want) > BLOCK_PAUSE_TOL_MS)
    rows.append({
        "figure": "14c", "name": "every keep-alive (an ACK block while idle): the line quiet "
                                 f"before it, and its period against an ACK each way "
                                 f"({floor:.3f} ms floor)" if floor else "keep-alives",
        "goal": f"each {want:g} ± {BLOCK_PAUSE_TOL_MS:g} ms after the ECU's last byte, far "
                f"inside its idle timeout ({ecu['idle_timeout_ms']:g} ms); the period is "
                "shown, not judged",
        "measured": (f"{len(k)} keep-alives, quiet {rng(quiet)}; period "
                     f"{min(periods):.3f} to {max(periods):.3f} ms: {floor / max(periods):.4f} "
                     "of the floor's rate at worst" + (f"; {late} outside" if late else ""))
        if periods else "none measured",
        "met": bool(periods) and late == 0 and max(quiet) < ecu["idle_timeout_ms"],
        "value": floor / max(periods) if periods else None})
    raw_out = {k2: v for k2, v in raw.items() if k2 != "line"}
    raw_out.update({"blocks": fig["blocks"], "unparsed_events": fig["unparsed_events"],
                    "complements": len(c), "block_pauses": len(p), "keep_alives": len(k),
                    "keep_alive_periods_ms": [round(x, 4) for x in periods]})
    return rows, problems, raw_out


def log_rows(scan, describe_exe, out_dir, quick, log):
    """Figures 15 and 16: kelvara-scan's own `log --group` in real time."""
    desc = os.path.join(out_dir, "kw1281-ecu01.json")
    subprocess.run([describe_exe, "--ecu", hex(LOG_ECU), "--describe", "1", "--out", desc],
                   check=True)
    with open(desc) as f:
        d = json.load(f)
    ecu, tester = d["ecu"], d["tester"]
    span = ["--count", "3"] if quick else ["--duration", str(LOG_S)]
    log(f"kelvara-scan log --group {LOG_GROUP} of ECU 0x{LOG_ECU:02X} on sim:kw1281 in real "
        f"time, {' '.join(span)}")
    r = subprocess.run([scan, "--cable", "sim:kw1281", "--protocol", "kw1281", "--ecu",
                        hex(LOG_ECU), "--format", "json", "log", "--group", str(LOG_GROUP),
                        *span], stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    lines, unread = [], 0
    for x in r.stdout.decode(errors="replace").splitlines():
        try:
            lines.append(json.loads(x))
        except ValueError:
            unread += 1
    read = [x for x in lines if x.get("state") == "values"]
    gaps = [x for x in lines if x.get("state") != "values" or "gap" in x]
    problems = []
    if unread:
        problems.append(f"figure 15: {unread} lines of the log are not JSON")
    if r.returncode != 0 or not read:
        problems.append(f"figure 15: kelvara-scan exited {r.returncode}: "
                        f"{r.stderr.decode().strip()[:200]}")
    t = [x["time_ms"] for x in read]
    rows = [{
        "figure": "15", "name": f"{'a 3-round' if quick else f'a {LOG_S} s'} log --group "
                                f"{LOG_GROUP} of ECU "
                                f"0x{LOG_ECU:02X} ({ecu['baud']} baud) on the virtual vehicle "
                                "in real time",
        "goal": "every round read: no gap, no session lost, exit 0",
        "measured": f"{len(read)} rounds read in {(t[-1] - t[0]) / 1e3:.3f} s, {len(gaps)} "
                    f"gaps, exit {r.returncode}" if len(t) > 1 else
                    f"{len(read)} rounds, exit {r.returncode}",
        "met": r.returncode == 0 and not gaps and len(read) > 1,
        "value": len(gaps)}]
    # each round's floor from its own answer: LEN CNT E7 DATA 03
    floors = [round_floor_ms(5, 4 + len(x["bytes"]), ecu, tester) for x in read[1:]]
    if len(t) > 1:
        period = (t[-1] - t[0]) / (len(t) - 1)
        floor = statistics.mean(floors)
        rows.append({
            "figure": "16", "name": "that log's group rate over its floor (each byte at the "
                                    "ECU's rate, each complement's delay both ways, the byte "
                                    "pauses and block pauses of both sides)",
            "goal": f">= {RATE_MIN:g}",
            "measured": f"{floor / period:.4f} ({1e3 / period:.3f} rounds/s against "
                        f"{1e3 / floor:.3f}: {period:.3f} ms a round over {floor:.3f} ms)",
            "met": floor / period >= RATE_MIN, "value": floor / period})
    else:
        rows.append({"figure": "16", "name": "the group rate over its floor", "goal":
                     f">= {RATE_MIN:g}", "measured": "too few rounds", "met": False})
    raw = {"ecu": ecu, "tester": tester, "exit": r.returncode, "rounds": len(read),
           "gaps": len(gaps), "span_ms": t[-1] - t[0] if len(t) > 1 else None,
           "round_floor_ms": statistics.mean(floors) if floors else None}
    return rows, problems, raw


def rows(exes, out_dir, quick, log):
    """The rows of figures 14-16, the problems found apart from timing
    (judged in either run), and the raw figures for the results."""
    exe, scan = exes.get("kelvara-bench-kw1281"), exes.get("kelvara-scan")
    if exe is None or scan is None:
        return [{"figure": "14", "name": "kelvara-scan's KW1281 timing", "goal": "",
                 "measured": "not measured: kelvara-bench-kw1281 is not built (it needs the "
                             "serial-port backend)", "met": None}], [], None
    r14, p14, pty = pty_rows(exe, out_dir, quick, log)
    r15, p15, lg = log_rows(scan, exe, out_dir, quick, log)
    return r14 + r15, p14 + p15, {"pty": pty, "log": lg}
