"""One request/response exchange on the wire, drawn with gnuplot from the
trace and the line dump of a real-clock run.

The exchange shown is the request for one PID of the dump: the program's P3
sleep, the three groups of the request with their echoes read back, the
ECU's reply time P2, its answer, and the response read that waits out its
time-out. Every time in the picture is one that was measured in that run.
"""

import json
import os
import shutil
import subprocess


def parse_vcd(path):
    """{signal name: [(t_ms, level), ...]} from the line dump (1 us steps)."""
    ids, changes, t = {}, {}, 0
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("$var"):
                parts = line.split()
                ids[parts[3]] = parts[4]
                changes[parts[4]] = []
            elif line.startswith("#"):
                t = int(line[1:]) / 1000.0
            elif line[:1] in "01" and line[1:] in ids:
                changes[ids[line[1:]]].append((t, int(line[0])))
    return changes


def find_exchange(trace, pid):
    """The events of the request for `pid`, from its P3 sleep to the next
    sleep after its response read; None if the run has no such request."""
    for i, e in enumerate(trace):
        if e["ev"] != "sleep" or e["us"] != 55000:
            continue
        sent = [x["byte"] for x in trace[i + 1:i + 40] if x["ev"] == "tester_byte"][:6]
        if sent[:5] != [0x68, 0x6A, 0xF1, 0x01, pid]:
            continue
        end = next(k for k in range(i + 1, len(trace)) if trace[k]["ev"] == "sleep"
                   and trace[k]["us"] == 55000)
        return trace[i:end + 1]
    return None


def measure(ex):
    """The intervals of the exchange, in ms of the run's clock."""
    sleeps = [e for e in ex if e["ev"] == "sleep"][:-1]  # the last starts the next request
    writes = [e for e in ex if e["ev"] == "call" and e["op"] == "FT_Write"]
    reads = [e for e in ex if e["ev"] == "call" and e["op"] == "FT_Read"]
    tester = [e for e in ex if e["ev"] == "tester_byte"]
    ecu = [e for e in ex if e["ev"] == "ecu_byte"]
    ecu_rx = [e for e in ex if e["ev"] == "ecu_rx"]
    groups = []
    for k, s in enumerate(sleeps):
        first = next(b for b in tester if b["t_ms"] >= s["t_ms"])
        groups.append({"sleep_at": s["t_ms"], "asked_ms": s["us"] / 1000.0,
                       "first_bit": first["t_ms"], "write": writes[k]["t_ms"],
                       "echo_back": reads[k]["t_ms"], "echo_bytes": reads[k]["value"]})
    request_end = [e for e in ecu_rx if e["byte"] == tester[-1]["byte"]][-1]["t_ms"]
    resp = reads[3]
    return {
        "t0": sleeps[0]["t_ms"],
        "groups": groups,
        "group_bytes": [[b["byte"] for b in tester[0:3]], [b["byte"] for b in tester[3:5]],
                        [b["byte"] for b in tester[5:6]]],
        "request_end": request_end,
        "answer_start": ecu[0]["t_ms"] if ecu else None,
        "answer_bytes": [b["byte"] for b in ecu],
        "answer_end": (ecu[-1]["t_ms"] + 10 / 10.4) if ecu else None,
        "read_start": reads[2]["t_ms"],  # the program's previous return
        "read_back": resp["t_ms"],
        "read_got": resp["value"],
        "next_sleep": ex[-1]["t_ms"],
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


def draw(trace_path, vcd_path, svg_path, pid=0x0C, vehicle="small"):
    """Writes the picture; returns what it shows as a dict (times in ms)."""
    gnuplot = shutil.which("gnuplot")
    if gnuplot is None:
        raise RuntimeError("gnuplot not found (tools/deps --ci installs gnuplot-nox)")
    with open(trace_path) as f:
        trace = json.load(f)
    ex = find_exchange(trace, pid)
    if ex is None:
        raise RuntimeError(f"no request for PID 0x{pid:02X} in {trace_path}")
    m = measure(ex)
    wave = parse_vcd(vcd_path)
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
               f'{vehicle}, real clock): every time as measured in the run" font "sans,12"')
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

    # the program's sleeps, each up to the first bit of its group
    names = ["P3 sleep", "P4", "P4"]
    for k, s in enumerate(g):
        a, b = rel(s["sleep_at"]), rel(s["first_bit"])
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
        x = rel(s["first_bit"]) + len(m["group_bytes"][k]) * 0.48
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
        "p3_sleep_ms": rel(g[0]["first_bit"]),
        "p4_sleeps_ms": [s["first_bit"] - s["sleep_at"] for s in g[1:]],
        "echo_ms": [s["echo_back"] - s["write"] for s in g],
        "p2_ms": p2,
        "response_read_ms": read_ms,
        "response_bytes": m["read_got"],
    }
