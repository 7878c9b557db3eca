#!/usr/bin/env python3
"""Helpers of tools/soak.sh: the event log, the stand-in cook, the memory sampler, the tone counter
and the final report.

  soak.py prepare DB
      add the event log (table soak_events and triggers on pedidosext) to a kitchen database
  soak.py cook DB --stats FILE [--monitor PID ...]
      every two seconds mark random shown lines ready and close orders, through the database, and
      close the comments windows the monitors open, through the screen; until SIGTERM
  soak.py sample --csv FILE --problems FILE --monitor PID ...
      every ten seconds write each monitor's resident memory to FILE and note windows that should
      not be there (an error box); until SIGTERM
  soak.py alsa-config
      print the configuration files ALSA reads by default, for ALSA_CONFIG_PATH
  soak.py tones WAV
      count the tone pairs in a recording
  soak.py report --db DB --csv FILE --problems FILE --stats FILE --wav WAV ... --minutes M
      check the run and print the report; exit status 1 when a check failed

Every status write to pedidosext is logged by a trigger with the time of the statement, so the
report knows exactly when each line was written and acknowledged, and how often.
"""

import argparse
import ctypes
import ctypes.util
import json
import os
import random
import signal
import sqlite3
import struct
import subprocess
import sys
import time

# What a board shows of an order: its first six lines (by id) in the board's centre range.
LINES_PER_PANEL = 6
# Monitor 1 shows every centre, monitor 2 only this one.
SINGLE_CENTRE = 1
# The cook keeps the board to this many orders so that every order stands on the first page.
BOARD_LIMIT = 12
# Acknowledgement deadline, seconds from the write of the line.
DEADLINE = 2.0

# One acknowledgement sounds two tones of 75 ms.
TONE_MS = 75
NEW_LINE_PAIR = (900, 1000)
CANCEL_PAIR = (1500, 1200)

# Window titles as the X server has them (Qt may add the program's name after a dash).
MAIN_TITLE = "Pedidos de Cozinha"
VIEWER_TITLE = "Comentários"


def titled(title, name):
    return title == name or title.startswith(name + " ")
# The comments window: client area 422 x 273, close button at (328, 227) 84 x 36.
VIEWER_CLOSE = (328 + 42, 227 + 18)

stopping = False


def on_term(_signum, _frame):
    global stopping
    stopping = True


def connect(db):
    return sqlite3.connect(db, timeout=10, isolation_level=None)


def now():
    return time.time()


def sleep_until(deadline):
    while not stopping and now() < deadline:
        time.sleep(min(0.2, max(0.0, deadline - now())))


# ---------------------------------------------------------------------------------------------
# prepare

EVENT_TIME = "((julianday('now') - 2440587.5) * 86400.0)"


def prepare(args):
    conn = connect(args.db)
    conn.executescript(f"""
        CREATE TABLE soak_events (
            seq INTEGER PRIMARY KEY AUTOINCREMENT,
            t REAL NOT NULL,
            kind TEXT NOT NULL,
            line INTEGER NOT NULL,
            numero INTEGER,
            impressora INTEGER,
            old INTEGER,
            new INTEGER,
            rank_all INTEGER,
            rank_centre INTEGER
        );
        CREATE TRIGGER soak_insert AFTER INSERT ON pedidosext BEGIN
            INSERT INTO soak_events (t, kind, line, numero, impressora, new, rank_all, rank_centre)
            VALUES ({EVENT_TIME}, 'insert', NEW.id, NEW.numero, NEW.impressora, NEW.status,
                    (SELECT COUNT(*) FROM pedidosext WHERE numero = NEW.numero),
                    (SELECT COUNT(*) FROM pedidosext WHERE numero = NEW.numero AND impressora = {SINGLE_CENTRE}));
        END;
        CREATE TRIGGER soak_status AFTER UPDATE OF status ON pedidosext BEGIN
            INSERT INTO soak_events (t, kind, line, numero, impressora, old, new)
            VALUES ({EVENT_TIME}, 'status', NEW.id, NEW.numero, NEW.impressora, OLD.status, NEW.status);
        END;
        CREATE TRIGGER soak_delete AFTER DELETE ON pedidosext BEGIN
            INSERT INTO soak_events (t, kind, line, numero, impressora, old)
            VALUES ({EVENT_TIME}, 'delete', OLD.id, OLD.numero, OLD.impressora, OLD.status);
        END;
    """)
    conn.close()


# ---------------------------------------------------------------------------------------------
# Which lines a board shows

def is_shown(impressora, rank_all, rank_centre):
    """Whether one of the two boards shows a line in its order's first block (no one scrolls in the
    soak): rank_all is its place among the order's lines, rank_centre among those of centre 1."""
    return rank_all <= LINES_PER_PANEL or (impressora == SINGLE_CENTRE and rank_centre <= LINES_PER_PANEL)


def shown_flags(lines):
    """lines: (id, impressora) of one order in id order; is_shown for each."""
    flags = []
    centre_rank = 0
    for rank, (_id, impressora) in enumerate(lines, start=1):
        if impressora == SINGLE_CENTRE:
            centre_rank += 1
        flags.append(is_shown(impressora, rank, centre_rank))
    return flags


# ---------------------------------------------------------------------------------------------
# cook

def xdotool(*args, failed=""):
    """xdotool's output, or failed when it fails (a window that is gone, say)."""
    try:
        out = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=10)
    except subprocess.TimeoutExpired:
        return failed
    return out.stdout if out.returncode == 0 else failed


def visible_windows(pid):
    """(window id, title) of each mapped window of the process; one that is gone before its title is
    read is left out."""
    windows = []
    for wid in xdotool("search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "").split():
        title = xdotool("getwindowname", wid, failed=None)
        if title is not None:
            windows.append((wid, title.rstrip("\n")))
    return windows


def ours(title):
    return titled(title, MAIN_TITLE) or titled(title, VIEWER_TITLE)


# How long a window that reads wrong is given before it is looked at again.
SECOND_LOOK = 0.5


def unexpected_windows(pid, windows, pause=SECOND_LOOK):
    """The (window id, title) of windows, as visible_windows(pid) gave them, that show a title other
    than the board's or the comments window's. A window that opens or closes while it is read can
    read as untitled, so one that reads wrong is looked at again after a pause: it counts only if it
    is still shown then, with a title, and not one of ours."""
    suspects = [wid for wid, title in windows if not ours(title)]
    if not suspects:
        return []
    time.sleep(pause)
    again = dict(visible_windows(pid))
    return [(wid, again[wid]) for wid in suspects if again.get(wid) and not ours(again[wid])]


def close_viewers(pid):
    """Touches the close button of each comments window the monitor has open; returns how many closed."""
    closed = 0
    for _ in range(50):
        viewers = [w for w, title in visible_windows(pid) if titled(title, VIEWER_TITLE)]
        if not viewers:
            break
        geometry = xdotool("getwindowgeometry", "--shell", viewers[-1])
        pos = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        if "X" not in pos:
            break
        x = int(pos["X"]) + VIEWER_CLOSE[0]
        y = int(pos["Y"]) + VIEWER_CLOSE[1]
        xdotool("mousemove", str(x), str(y), "click", "1")
        time.sleep(0.2)
        closed += 1
    return closed


class Cook:
    def __init__(self, conn, rng):
        self.conn = conn
        self.rng = rng
        self.stats = {"lines_ready": 0, "orders_closed": 0, "orders_cleared": 0, "orders_closed_random": 0,
                      "orders_closed_to_fit": 0, "max_board_orders": 0, "viewers_closed": 0, "cook_errors": 0}

    def orders(self):
        """numero -> list of (id, status, impressora, shown) in id order."""
        by_order = {}
        for line_id, numero, status, impressora in self.conn.execute(
                "SELECT id, numero, status, impressora FROM pedidosext ORDER BY numero, id"):
            by_order.setdefault(numero, []).append((line_id, status, impressora))
        result = {}
        for numero, lines in by_order.items():
            flags = shown_flags([(i, imp) for i, _s, imp in lines])
            result[numero] = [(i, s, imp, f) for (i, s, imp), f in zip(lines, flags)]
        return result

    @staticmethod
    def on_board(lines):
        return any(s not in (1, 5) for _i, s, _imp, _f in lines)

    @staticmethod
    def closable(lines):
        # Every line a board shows has been acknowledged (no new line, no unacknowledged cancellation).
        return all(s not in (0, 2) for _i, s, _imp, f in lines if f)

    @staticmethod
    def finished(lines):
        # Nothing left to cook among the lines a board shows: all ready or cancelled.
        return all(s in (1, 3) for _i, s, _imp, f in lines if f)

    def close(self, numero, require):
        """Deletes the order as the close button does, if require(lines) still holds."""
        self.conn.execute("BEGIN IMMEDIATE")
        try:
            rows = self.conn.execute("SELECT id, status, impressora FROM pedidosext WHERE numero=? ORDER BY id",
                                     (numero,)).fetchall()
            flags = shown_flags([(i, imp) for i, _s, imp in rows])
            lines = [(i, s, imp, f) for (i, s, imp), f in zip(rows, flags)]
            if not rows or not require(lines):
                self.conn.execute("ROLLBACK")
                return False
            self.conn.execute("DELETE FROM pedidos WHERE numero=?", (numero,))
            self.conn.execute("DELETE FROM pedidosext WHERE numero=?", (numero,))
            self.conn.execute("DELETE FROM pedidosbloqueados WHERE numero=?", (numero,))
            self.conn.execute("COMMIT")
        except Exception:
            self.conn.execute("ROLLBACK")
            raise
        self.stats["orders_closed"] += 1
        return True

    def tick(self):
        orders = self.orders()
        board = [n for n, lines in orders.items() if self.on_board(lines)]
        self.stats["max_board_orders"] = max(self.stats["max_board_orders"], len(board))

        # Lines the cooks finish: a few random lines on show.
        shown = [i for lines in orders.values() for i, s, _imp, _f in lines if s == 10]
        for line_id in self.rng.sample(shown, min(len(shown), self.rng.choice((0, 1, 1, 2)))):
            cur = self.conn.execute("UPDATE pedidosext SET status=1 WHERE id=? AND status=10", (line_id,))
            self.stats["lines_ready"] += cur.rowcount

        # Finished tickets are cleared; now and then a table leaves before its order is done.
        orders = self.orders()
        for numero, lines in orders.items():
            if self.finished(lines) and self.close(numero, self.finished):
                self.stats["orders_cleared"] += 1
        orders = self.orders()
        open_orders = [n for n, lines in orders.items() if self.on_board(lines) and self.closable(lines)]
        if open_orders and self.rng.random() < 0.15:
            if self.close(self.rng.choice(open_orders), self.closable):
                self.stats["orders_closed_random"] += 1

        # Never more orders than the first page holds, so that every new line is on show.
        orders = self.orders()
        board = sorted(n for n, lines in orders.items() if self.on_board(lines))
        for numero in board[: max(0, len(board) - BOARD_LIMIT)]:
            if self.close(numero, self.closable):
                self.stats["orders_closed_to_fit"] += 1


def cook(args):
    signal.signal(signal.SIGTERM, on_term)
    signal.signal(signal.SIGINT, on_term)
    rng = random.Random(args.seed)
    conn = connect(args.db)
    chef = Cook(conn, rng)
    next_tick = now()
    while not stopping:
        try:
            chef.tick()
        except sqlite3.Error as e:
            chef.stats["cook_errors"] += 1
            print(f"cook: {e}", file=sys.stderr)
        for pid in args.monitor:
            chef.stats["viewers_closed"] += close_viewers(pid)
        with open(args.stats + ".tmp", "w") as f:
            json.dump(chef.stats, f)
        os.replace(args.stats + ".tmp", args.stats)
        next_tick += 2.0
        sleep_until(next_tick)
    conn.close()


# ---------------------------------------------------------------------------------------------
# sample

def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def sample(args):
    signal.signal(signal.SIGTERM, on_term)
    signal.signal(signal.SIGINT, on_term)
    start = now()
    names = [f"monitor{k + 1}" for k in range(len(args.monitor))]
    with open(args.csv, "w") as csv:
        csv.write("seconds," + ",".join(f"{n}_rss_kb,{n}_windows" for n in names) + "\n")
        while True:
            cells = []
            for name, pid in zip(names, args.monitor):
                kb = rss_kb(pid)
                windows = visible_windows(pid) if kb is not None else []
                cells += ["" if kb is None else str(kb), str(len(windows))]
                for wid, title in unexpected_windows(pid, windows):
                    with open(args.problems, "a") as p:
                        p.write(f"{now() - start:.0f} s: {name} shows a window '{title}' ({wid})\n")
            csv.write(f"{now() - start:.0f}," + ",".join(cells) + "\n")
            csv.flush()
            if stopping:
                break
            sleep_until(start + 10 * (int((now() - start) / 10) + 1))


# ---------------------------------------------------------------------------------------------
# alsa-config

def alsa_config(_args):
    """ALSA_CONFIG_PATH replaces ALSA's own list of files, so ours goes after that list: the one
    already set, or alsa.conf in ALSA's own folder (which pulls in the system's and the user's)."""
    configured = os.environ.get("ALSA_CONFIG_PATH")
    if configured:
        print(configured)
        return
    name = ctypes.util.find_library("asound")
    if not name:
        return
    topdir = ctypes.CDLL(name).snd_config_topdir
    topdir.restype = ctypes.c_char_p
    folder = topdir()
    if folder:
        print(os.path.join(os.fsdecode(folder), "alsa.conf"))


# ---------------------------------------------------------------------------------------------
# tones

def read_wav(path):
    """(rate, samples) of a mono 16-bit WAV; a data chunk still being written runs to the end of the file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos, rate = 12, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        pos += 8
        if chunk == b"fmt ":
            fmt, channels, rate = struct.unpack_from("<HHI", data, pos)
            bits = struct.unpack_from("<H", data, pos + 14)[0]
            if (fmt, channels, bits) != (1, 1, 16):
                raise ValueError(f"{path}: want mono 16-bit PCM")
        elif chunk == b"data":
            if rate is None:
                raise ValueError(f"{path}: data before fmt")
            body = data[pos:] if size == 0 or pos + size > len(data) else data[pos:pos + size]
            body = body[: len(body) // 2 * 2]
            return rate, memoryview(body).cast("h")
        pos += size + (size & 1)
    raise ValueError(f"{path}: no data chunk")


def count_tones(path):
    """The player writes whole tones back to back with nothing between bursts, so the recording is a
    row of 75 ms tones; each is named by its count of rising zero crossings."""
    result = {"new": 0, "cancel": 0, "unknown": 0, "tones": 0, "partial_frames": 0}
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return result
    rate, samples = read_wav(path)
    frames = rate * TONE_MS // 1000
    known = {900, 1000, 1500, 1200}
    names = []
    count = len(samples) // frames
    result["partial_frames"] = len(samples) - count * frames
    for k in range(count):
        block = samples[k * frames:(k + 1) * frames]
        rising = sum(1 for a, b in zip(block, block[1:]) if a <= 0 < b)
        hz = rising * 1000 / TONE_MS
        nearest = min(known, key=lambda f: abs(f - hz))
        names.append(nearest if abs(nearest - hz) <= 0.05 * nearest else None)
    result["tones"] = count
    k = 0
    while k < len(names):
        pair = tuple(names[k:k + 2])
        if pair == NEW_LINE_PAIR:
            result["new"] += 1
            k += 2
        elif pair == CANCEL_PAIR:
            result["cancel"] += 1
            k += 2
        else:
            result["unknown"] += 1
            k += 1
    return result


def tones(args):
    print(json.dumps(count_tones(args.wav)))


# ---------------------------------------------------------------------------------------------
# report

def load_events(db):
    conn = connect(db)
    rows = conn.execute("SELECT seq, t, kind, line, numero, impressora, old, new, rank_all, rank_centre "
                        "FROM soak_events ORDER BY seq").fetchall()
    conn.close()
    return rows


def analyse(events, end_time):
    # Order numbers come back once an order is closed, so the ranks taken at insertion say where a
    # line stands in its order.
    lines = {}
    orders = 0
    for _seq, t, kind, line, numero, impressora, old, new, rank_all, rank_centre in events:
        if kind == "insert":
            lines[line] = {"t": t, "numero": numero, "impressora": impressora, "updates": [], "deleted": None,
                           "shown": is_shown(impressora, rank_all, rank_centre)}
            orders += 1 if rank_all == 1 else 0
        elif line in lines:
            if kind == "status":
                lines[line]["updates"].append((t, old, new))
            elif kind == "delete":
                lines[line]["deleted"] = t

    r = {"placed": len(lines), "orders": orders, "shown": 0, "not_shown": 0, "acknowledged": 0, "ack_writes": 0,
         "cancel_acks": 0, "cancel_ack_writes": 0, "ready": 0, "removed_by_close": 0, "stale": {},
         "late": [], "never": [], "removed_unacknowledged": [], "twice": [], "latencies": []}
    for line_id, info in sorted(lines.items()):
        ups = info["updates"]
        acks = [(t, old) for t, old, new in ups if new == 10]
        cancel_acks = [(t, old) for t, old, new in ups if new == 3]
        r["ack_writes"] += len(acks)
        r["cancel_ack_writes"] += len(cancel_acks)
        r["acknowledged"] += 1 if acks else 0
        r["cancel_acks"] += 1 if cancel_acks else 0
        r["ready"] += sum(1 for _t, _o, new in ups if new == 1)
        if info["deleted"] is not None:
            r["removed_by_close"] += 1
        # A board writes 10 over 0 and 3 over 2; any other old status means it wrote from a stale read.
        stale = [(old, new) for _t, old, new in ups if (new == 10 and old != 0) or (new == 3 and old != 2)]
        for old, new in stale:
            r["stale"][(old, new)] = r["stale"].get((old, new), 0) + 1
        if len(acks) > 1 or len(cancel_acks) > 1 or stale:
            r["twice"].append((line_id, info, ups))
        if not info["shown"]:
            r["not_shown"] += 1
            continue
        r["shown"] += 1
        # Each write a board must acknowledge: the new line, and every cancellation. A line cancelled
        # before any board saw it is never shown as new.
        due = []
        if not (ups and ups[0][2] == 2 and ups[0][1] == 0):
            due.append((info["t"], 10))
        due += [(t, 3) for t, _old, new in ups if new == 2]
        for written, wanted in due:
            ack = next((t for t, _old, new in ups if new == wanted and t >= written), None)
            if ack is None:
                gone = info["deleted"]
                if gone is not None:
                    r["removed_unacknowledged"].append((line_id, gone - written))
                elif end_time - written > DEADLINE:
                    r["never"].append((line_id, end_time - written))
                continue
            r["latencies"].append(ack - written)
            if ack - written > DEADLINE:
                r["late"].append((line_id, ack - written))
    return r


def percentile(values, p):
    if not values:
        return 0.0
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100.0 * (len(s) - 1))))]


def read_csv(path):
    with open(path) as f:
        header = f.readline().strip().split(",")
        rows = [dict(zip(header, line.strip().split(","))) for line in f if line.strip()]
    return header, rows


def report(args):
    failures = []
    events = load_events(args.db)
    r = analyse(events, args.end_time)
    stats = {}
    if os.path.exists(args.stats):
        with open(args.stats) as f:
            stats = json.load(f)
    tone_counts = [count_tones(w) for w in args.wav]
    header, rows = read_csv(args.csv)
    monitors = len(args.wav)

    out = []
    out.append(f"Soak: {args.minutes:g} min, simulator at {args.rate:g} orders/min, "
               f"monitor 1 all centres, monitor 2 centre {SINGLE_CENTRE}")
    out.append("")
    out.append("Memory (VmRSS, sampled every 10 s):")
    for k in range(monitors):
        col = f"monitor{k + 1}_rss_kb"
        values = [(int(row["seconds"]), int(row[col])) for row in rows if row.get(col)]
        if not values:
            failures.append(f"monitor {k + 1}: no memory sample")
            continue
        first, last = values[0][1], values[-1][1]
        peak = max(v for _s, v in values)
        out.append(f"  monitor {k + 1}: start {first / 1024:.1f} MB, end {last / 1024:.1f} MB, "
                   f"growth {(last - first) / 1024:+.1f} MB, peak {peak / 1024:.1f} MB ({len(values)} samples)")
        if args.max_growth_kb is not None and last - first > args.max_growth_kb:
            failures.append(f"monitor {k + 1}: memory grew {(last - first) / 1024:.1f} MB "
                            f"(limit {args.max_growth_kb / 1024:.1f} MB)")
    out.append("")
    lat = r["latencies"]
    out.append("Lines:")
    out.append(f"  placed {r['placed']} in {r['orders']} orders; "
               f"on show {r['shown']}, beyond the sixth line of their order {r['not_shown']}")
    out.append(f"  acknowledged {r['acknowledged']} (status 10 writes {r['ack_writes']}); "
               f"cancellations acknowledged {r['cancel_acks']} (status 3 writes {r['cancel_ack_writes']})")
    if lat:
        out.append(f"  acknowledgement delay: median {percentile(lat, 50):.2f} s, 99th percentile "
                   f"{percentile(lat, 99):.2f} s, max {max(lat):.2f} s (limit {DEADLINE:g} s)")
    out.append(f"  bumped: {r['ready']} lines made ready, {stats.get('orders_closed', 0)} orders closed "
               f"({stats.get('orders_cleared', 0)} finished, {stats.get('orders_closed_random', 0)} at random, "
               f"{stats.get('orders_closed_to_fit', 0)} to keep one page), {r['removed_by_close']} lines removed "
               f"by closing; most orders on the board {stats.get('max_board_orders', 0)}; "
               f"comments windows closed {stats.get('viewers_closed', 0)}")
    out.append("")
    out.append("Tones (two per acknowledgement):")
    total_new = total_cancel = 0
    for k, t in enumerate(tone_counts):
        out.append(f"  monitor {k + 1}: {t['new']} new-line pairs, {t['cancel']} cancellation pairs"
                   + (f", {t['unknown']} unrecognised tones" if t["unknown"] else "")
                   + (f", {t['partial_frames']} frames of a cut tone" if t["partial_frames"] else ""))
        total_new += t["new"]
        total_cancel += t["cancel"]
        if t["unknown"]:
            failures.append(f"monitor {k + 1}: {t['unknown']} tones that are not an acknowledgement pair")
    out.append(f"  together: {total_new} new-line pairs for {r['acknowledged']} lines acknowledged, "
               f"{total_cancel} cancellation pairs for {r['cancel_acks']} cancellations acknowledged")

    if total_new > r["acknowledged"] or total_cancel > r["cancel_acks"]:
        failures.append(f"acknowledged twice: {total_new - r['acknowledged']} extra new-line pairs, "
                        f"{total_cancel - r['cancel_acks']} extra cancellation pairs")
    if total_new < r["ack_writes"] or total_cancel < r["cancel_ack_writes"]:
        failures.append(f"tones missing: {r['ack_writes'] - total_new} new-line pairs, "
                        f"{r['cancel_ack_writes'] - total_cancel} cancellation pairs")
    if r["twice"]:
        failures.append(f"{len(r['twice'])} lines with more than one acknowledgement write or one over "
                        f"a status other than 0 or 2")
    for (old, new), n in sorted(r["stale"].items()):
        failures.append(f"{n} acknowledgement writes of {new} over status {old}")
    if r["late"]:
        failures.append(f"{len(r['late'])} lines acknowledged later than {DEADLINE:g} s")
    if r["never"]:
        failures.append(f"{len(r['never'])} lines on show never acknowledged")
    if r["removed_unacknowledged"]:
        failures.append(f"{len(r['removed_unacknowledged'])} lines closed before they were acknowledged")
    if stats.get("cook_errors"):
        failures.append(f"the cook met {stats['cook_errors']} database errors")
    if os.path.exists(args.problems):
        # A window that stays open is noted at every sample: report it once, from when it was first seen.
        seen = {}
        with open(args.problems) as f:
            for line in f:
                when, _, what = line.strip().partition(": ")
                seen.setdefault(what, [when, 0])[1] += 1
        for what, (when, count) in seen.items():
            failures.append(f"{what}, from {when} on ({count} samples)")
    for text in args.failure or []:
        failures.append(text)

    if r["twice"]:
        out.append("")
        out.append("Lines acknowledged more than once (time from the line's write, old -> new status):")
        for line_id, info, ups in r["twice"][:20]:
            steps = ", ".join(f"{t - info['t']:+.3f} s {old}->{new}" for t, old, new in ups)
            out.append(f"  line {line_id} (order {info['numero']}, centre {info['impressora']}): {steps}")
    for title, items in (("Late", r["late"]), ("Never acknowledged", r["never"]),
                         ("Closed before acknowledged", r["removed_unacknowledged"])):
        if items:
            out.append("")
            out.append(f"{title} (line, seconds):")
            out.append("  " + ", ".join(f"{i} {s:.2f}" for i, s in items[:30]))
    out.append("")
    if failures:
        out.append(f"FAILED ({len(failures)}):")
        out += [f"  {f}" for f in failures]
    else:
        out.append("PASSED: every line on show acknowledged within "
                   f"{DEADLINE:g} s, none twice, both monitors alive")
    text = "\n".join(out) + "\n"
    sys.stdout.write(text)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)
    return 1 if failures else 0


# ---------------------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description="helpers of tools/soak.sh")
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("prepare")
    p.add_argument("db")
    p = sub.add_parser("cook")
    p.add_argument("db")
    p.add_argument("--stats", required=True)
    p.add_argument("--monitor", type=int, action="append", default=[])
    p.add_argument("--seed", type=int)
    p = sub.add_parser("sample")
    p.add_argument("--csv", required=True)
    p.add_argument("--problems", required=True)
    p.add_argument("--monitor", type=int, action="append", required=True)
    sub.add_parser("alsa-config")
    p = sub.add_parser("tones")
    p.add_argument("wav")
    p = sub.add_parser("report")
    p.add_argument("--db", required=True)
    p.add_argument("--csv", required=True)
    p.add_argument("--problems", required=True)
    p.add_argument("--stats", required=True)
    p.add_argument("--wav", action="append", required=True)
    p.add_argument("--minutes", type=float, required=True)
    p.add_argument("--rate", type=float, required=True)
    p.add_argument("--end-time", type=float, required=True)
    p.add_argument("--max-growth-kb", type=int)
    p.add_argument("--failure", action="append")
    p.add_argument("--out")
    args = parser.parse_args()
    handlers = {"prepare": prepare, "cook": cook, "sample": sample, "alsa-config": alsa_config, "tones": tones,
                "report": report}
    sys.exit(handlers[args.command](args) or 0)


if __name__ == "__main__":
    main()
