# SPDX-License-Identifier: MIT
"""One request/response exchange on the wire, drawn with gnuplot from the
stamps of one run of the serial build against the pty peer.

The exchange shown is the request for one PID of the dump: the program's P3
sleep, the three groups of the request with their echoes read back, the
ECU's reply time P2, its answer, and the response read that waits out its
time-out. The program's sleeps and reads are the stamping object's stamps,
each group's first byte is its arrival at the peer, and the waveforms are
the peer's line, drawn from the times it put each byte and break on it.
"""

import os
import shutil
import subprocess

BIT_MS = 1e3 / 10400
HEADER = [0x68, 0x6A, 0xF1]


def low_runs(events, kinds):
    """The intervals the line is held low by the given line events: each
    byte's start bit and 0 bits at 10400 baud, and each break."""
    runs, brk = [], None
    for e in events:
        if e["ev"] == "break_on" and "break_on" in kinds:
            brk = e["t_ms"]
        elif e["ev"] == "break_off" and "break_on" in kinds and brk is not None:
            runs.append((brk, e["t_ms"]))
            brk = None
        elif e["ev"] in kinds and "byte" in e:
            for k in range(9):  # start bit, then bits 0..7; the stop bit is high
                if k == 0 or (e["byte"] >> (k - 1)) & 1 == 0:
                    t = e["t_ms"] + k * BIT_MS
                    runs.append((t, t + BIT_MS))
    if brk is not None:
        runs.append((brk, float("inf")))
    runs.sort()
    merged = []
    for a, b in runs:
        if merged and a <= merged[-1][1] + 1e-9:
            merged[-1] = (merged[-1][0], max(merged[-1][1], b))
        else:
            merged.append((a, b))
    changes = []
    for a, b in merged:
        changes += [(a, 0), (b, 1)]
    return changes


def find_exchange(calls, pid):
    """The calls of the request for `pid`, from its P3 sleep to the sleep
    that starts the next request (or the end); None if the run has none."""
    for i, c in enumerate(calls):
        if c["call"] != "FT_Write" or c["bytes"] != [0x01, pid]:
            continue
        head = next((k for k in range(i - 1, -1, -1) if calls[k]["call"] == "FT_Write"), None)
        if head is None or calls[head]["bytes"] != HEADER:
            continue
        p3 = next((k for k in range(head - 1, -1, -1) if calls[k]["call"] == "sleep"), None)
        if p3 is None:
            continue
        writes = [k for k in range(i + 1, len(calls)) if calls[k]["call"] == "FT_Write"]
        if not writes:
            continue
        end = next((k for k in range(writes[0] + 1, len(calls)) if calls[k]["call"] == "sleep"),
                   len(calls))
        return calls[p3:end + 1]
    return None


def measure(ex, peer):
    """The intervals of the exchange, in ms of the run's clock."""
    sleeps = [c for c in ex if c["call"] == "sleep"][:3]
    writes = [c for c in ex if c["call"] == "FT_Write"]
    reads = [c for c in ex if c["call"] == "FT_Read"]
    if len(sleeps) < 3 or len(writes) < 3 or len(reads) < 4:
        raise RuntimeError("the exchange is not a whole request and response")
    arrivals = [e for e in peer if e["ev"] == "from_tester"]
    groups = []
    for k, s in enumerate(sleeps):
        first = next(e for e in arrivals if e["t_ms"] >= s["start_ms"])
        groups.append({"sleep_at": s["start_ms"], "asked_ms": s["args"][0] / 1000.0,
                       "first_at_peer": first["t_ms"], "write": writes[k]["start_ms"],
                       "echo_back": reads[k]["end_ms"], "echo_bytes": reads[k]["done"]})
    resp = reads[3]
    cs = writes[2]["bytes"][0]
    cs_on_line = next(e["t_ms"] for e in peer
                      if e["ev"] == "tester_byte" and e["t_ms"] >= writes[2]["start_ms"])
    request_end = next(e["t_ms"] for e in peer if e["ev"] == "ecu_rx" and e["byte"] == cs
                       and e["t_ms"] >= cs_on_line)
    ecu = [e for e in peer if e["ev"] == "ecu_byte" and request_end <= e["t_ms"] <= resp["end_ms"]]
    return {
        "t0": sleeps[0]["start_ms"],
        "groups": groups,
        "group_bytes": [w["bytes"] for w in writes[:3]],
        "request_end": request_end,
        "answer_start": ecu[0]["t_ms"] if ecu else None,
        "answer_bytes": [e["byte"] for e in ecu],
        "answer_end": (ecu[-1]["t_ms"] + 10 * BIT_MS) if ecu else None,
        "read_start": resp["start_ms"],
        "read_back": resp["end_ms"],
        "read_got": resp["done"],
        "next_sleep": ex[-1]["start_ms"] if ex[-1]["call"] == "sleep" else ex[-1]["end_ms"],
    }


def steps(points, t0, lo, hi, base, height):
    """A waveform as gnuplot data lines, levels mapped to base..base+height."""
    level = 1
    out = []
    for t, v in points:
        if t < t0 + lo:
            level = v
    out.append(f"{lo:.4f} {base + height * level}")
    for t, v in points:
        x = t - t0
        if lo <= x <= hi:
            out.append(f"{x:.4f} {base + height * level}")
            level = v
            out.append(f"{x:.4f} {base + height * level}")
    out.append(f"{hi:.4f} {base + height * level}")
    return "\n".join(out)


def hexs(bs):
    return " ".join(f"{b:02X}" for b in bs)


def draw(run, svg_path, pid=0x0C, vehicle="small"):
    """Writes the picture of one run (kelvara-bench-timing's, its peer events
    in time order); returns what it shows as a dict (times in ms)."""
    gnuplot = shutil.which("gnuplot")
    if gnuplot is None:
        raise RuntimeError("gnuplot not found (tools/deps --ci installs gnuplot-nox)")
    ex = find_exchange(run["calls"], pid)
    if ex is None:
        raise RuntimeError(f"no request for PID 0x{pid:02X} in the run")
    peer = run["peer"]
    try:
        m = measure(ex, peer)
    except StopIteration as e:
        raise RuntimeError(f"the request for PID 0x{pid:02X} misses a byte at the peer") from e
    wave = {"kline": low_runs(peer, {"break_on", "tester_byte", "ecu_byte"}),
            "tester": low_runs(peer, {"break_on", "tester_byte"}),
            "ecu": low_runs(peer, {"ecu_byte"})}
    t0 = m["t0"]
    lo, hi = -4.0, m["next_sleep"] - t0 + 4.0
    rel = lambda t: t - t0  # noqa: E731

    g = m["groups"]
    p2 = m["answer_start"] - m["request_end"] if m["answer_start"] else None
    read_ms = m["read_back"] - m["read_start"]
    out = []
    out.append(f'set terminal svg size 1100,470 font "sans,11" background "white"')
    out.append(f'set output "{svg_path}"')
    out.append(f'set title "One request and its answer on the K-line (PID 0x{pid:02X}, vehicle '
               f'{vehicle}): the serial build against the pty, as stamped" font "sans,12"')
    out.append(f"set xrange [{lo}:{hi}]")
    out.append("set yrange [-0.2:7.4]")
    out.append('set xlabel "ms from the start of the P3 sleep"')
    out.append('set ytics ("K-line" 6.3, "tester drives" 5.1, "ECU drives" 3.9, '
               '"program sleeps" 2.7, "program reads" 1.6, "ECU" 0.5) scale 0')
    out.append("set xtics 10 nomirror")
    out.append("set mxtics 2")
    out.append("set grid xtics lc rgb '#dddddd'")
    out.append("unset key")
    out.append("set border 1")
    obj = [0]

    def bar(x1, x2, y, color, text, text_y=None, align="center"):
        obj[0] += 1
        out.append(f"set object {obj[0]} rect from {x1:.4f},{y - 0.3} to {x2:.4f},{y + 0.3} "
                   f'fc rgb "{color}" fs solid 0.55 border lc rgb "#555555" behind')
        if text:
            xm = (x1 + x2) / 2 if align == "center" else x2 + 0.8
            just = "center" if align == "center" else "left"
            out.append(f'set label "{text}" at {xm:.4f},{text_y if text_y else y} {just} '
                       'font "sans,10" front')

    # the program's sleeps, each to its group's first byte at the peer
    names = ["P3 sleep", "P4", "P4"]
    for k, s in enumerate(g):
        a, b = rel(s["sleep_at"]), rel(s["first_at_peer"])
        label = (f"{names[k]}: {s['asked_ms']:g} ms asked, {b - a:.2f} measured" if k == 0
                 else f"{b - a:.2f}")
        bar(a, b, 2.7, "#8fb3e0", label, 2.7 if k == 0 else 3.15)
        if k > 0:
            out.append(f'set label "{names[k]} {s["asked_ms"]:g}" at {(a + b) / 2:.4f},2.25 '
                       'center font "sans,9"')
    # each group's echo read: from the write to the echo's return
    for k, s in enumerate(g):
        a, b = rel(s["write"]), rel(s["echo_back"])
        bar(a, b, 1.6, "#f2c45a", "")
        out.append(f'set label "echo {b - a:.2f}" at {(a + b) / 2:.4f},1.1 center '
                   'font "sans,9"')
    # the response read, which returns on its time-out
    a, b = rel(m["read_start"]), rel(m["read_back"])
    bar(a, b, 1.6, "#e89a8a",
        f"response read: {m['read_got']} bytes, returns on its 50 ms time-out: {b - a:.2f}")
    # the ECU's reply time and its answer
    if p2 is not None:
        a, b = rel(m["request_end"]), rel(m["answer_start"])
        bar(a, b, 0.5, "#b9d9a5", f"P2 {p2:.2f}")
        a, b = rel(m["answer_start"]), rel(m["answer_end"])
        bar(a, b, 0.5, "#6fae57", f"answer {b - a:.1f}", 0.5, "right")
    # what each group and the answer carry
    for k, s in enumerate(g):
        x = rel(s["first_at_peer"]) + len(m["group_bytes"][k]) * 0.48
        out.append(f'set label "{hexs(m["group_bytes"][k])}" at {x:.4f},7.05 center '
                   'font "monospace,10"')
    if m["answer_bytes"]:
        x = (rel(m["answer_start"]) + rel(m["answer_end"])) / 2
        out.append(f'set label "{hexs(m["answer_bytes"])}" at {x:.4f},7.05 center '
                   'font "monospace,10"')

    out.append("$kline << EOD")
    out.append(steps(wave.get("kline", []), t0, lo, hi, 6.0, 0.6))
    out.append("EOD")
    out.append("$tester << EOD")
    out.append(steps(wave.get("tester", []), t0, lo, hi, 4.8, 0.6))
    out.append("EOD")
    out.append("$ecu << EOD")
    out.append(steps(wave.get("ecu", []), t0, lo, hi, 3.6, 0.6))
    out.append("EOD")
    out.append("plot $kline with lines lw 1.2 lc rgb '#222222', "
               "$tester with lines lw 1.2 lc rgb '#1f5fa8', "
               "$ecu with lines lw 1.2 lc rgb '#3c8a2e'")
    script = "\n".join(out) + "\n"
    os.makedirs(os.path.dirname(os.path.abspath(svg_path)), exist_ok=True)
    subprocess.run([gnuplot], input=script, text=True, check=True)
    return {
        "pid": pid,
        "p3_gap_ms": rel(g[0]["first_at_peer"]),
        "p4_gaps_ms": [s["first_at_peer"] - s["sleep_at"] for s in g[1:]],
        "echo_ms": [s["echo_back"] - s["write"] for s in g],
        "p2_ms": p2,
        "response_read_ms": read_ms,
        "response_bytes": m["read_got"],
    }
