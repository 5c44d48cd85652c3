#!/usr/bin/env python3
"""Drives a vesk as a host and many senders would, on an idle and on a loaded machine.

  vesk_load.py table [--vesk PATH] [--rows NAMES] [--row-limit S]
      Senders deliver to one agent while checkers run hook-check on it; afterwards hook-check
      drains what is left. Prints per row: deliveries that failed, messages that a deliver
      reported stored but no hook-check printed (lost), messages printed more than once
      (duplicated), and what hook-check reported on standard error.

  vesk_load.py under [--load cpu+disk] -- COMMAND...
      Runs COMMAND (for example a self-test) while the hogs run, and stops them when it ends or
      after --row-limit seconds.

  vesk_load.py settings [--writers N] [--commits N]
      The spool's commit as a deliver makes it (open, BEGIN IMMEDIATE, insert, commit, close),
      from many processes at once, for each journal mode and synchronous level, with and without
      the disk hog. Prints commits per second and the slowest commit.

The CPU hog is one `sha1sum /dev/zero` per core and one more; the disk hog is four loops of
`dd ... conv=fsync` beside the spool. Each hog runs in a session of its own under `timeout`, so it
ends even if this script is killed, and is stopped by its process group when the row ends. Every
row has a time limit; everything is made in one temporary folder that is removed at the end.
"""

import argparse
import collections
import json
import multiprocessing
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

AGENT = "load-agent"
SESSION = "load-session-001"
BODY = re.compile(r"m-\d+-\d+")
# Longer than any budget of the hook: a run that takes this long is stuck, not waiting.
PROCESS_LIMIT_S = 240

# name: (load, senders, messages per sender, checkers); the table.
ROWS = {
    "idle-32x50+8": ("none", 32, 50, 8),
    "cpu-16x100+8": ("cpu", 16, 100, 8),
    "disk-2x30+1": ("disk", 2, 30, 1),
    "disk-4x30+2": ("disk", 4, 30, 2),
    "disk-8x30+4": ("disk", 8, 30, 4),
    "cpu+disk-16x100+8": ("cpu+disk", 16, 100, 8),
}


class Hogs:
    """CPU and disk hogs, each in its own process group, bounded in time and stopped by group."""

    def __init__(self, load, scratch, limit_s):
        self.load = load
        self.scratch = scratch
        self.limit_s = int(limit_s)
        self.groups = []

    def _start(self, command):
        bounded = ["timeout", "-s", "KILL", str(self.limit_s)] + command
        process = subprocess.Popen(bounded, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        self.groups.append(process)

    def __enter__(self):
        if "cpu" in self.load:
            for _ in range((os.cpu_count() or 1) + 1):
                self._start(["sha1sum", "/dev/zero"])
        if "disk" in self.load:
            for index in range(4):
                target = os.path.join(self.scratch, "disk-hog-%d" % index)
                self._start(["bash", "-c",
                             'while :; do dd if=/dev/zero of="$1" bs=1M count=128 conv=fsync '
                             '2>/dev/null; done', "disk-hog", target])
            time.sleep(2)  # let the writeback queue fill before the row starts
        return self

    def __exit__(self, *_):
        for process in self.groups:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for process in self.groups:
            process.wait()
        self.groups.clear()
        for index in range(4):
            try:
                os.remove(os.path.join(self.scratch, "disk-hog-%d" % index))
            except FileNotFoundError:
                pass


class Row:
    """One run of senders and checkers against a fresh data home."""

    def __init__(self, vesk, scratch, senders, messages, checkers, limit_s):
        self.vesk = vesk
        self.senders = senders
        self.messages = messages
        self.checkers = checkers
        self.deadline = time.monotonic() + limit_s
        self.home = tempfile.mkdtemp(prefix="row-", dir=scratch)
        data_home = os.path.join(self.home, ".kvt")
        self.perch = os.path.join(data_home, "veskery", AGENT)
        os.makedirs(os.path.join(self.perch, "inbox"))
        with open(os.path.join(self.perch, "info.json"), "w") as info:
            json.dump({"agent_id": AGENT, "session_id": SESSION}, info)
        self.environment = dict(os.environ, HOME=self.home, USERPROFILE=self.home,
                                KVT_HOME=data_home, VESK_SESSION_ID=SESSION)
        self.lock = threading.Lock()
        self.stored = set()
        self.failures = collections.Counter()
        self.not_sent = 0
        self.printed = collections.Counter()
        self.check_errors = collections.Counter()
        self.slowest_deliver = 0.0
        self.senders_left = senders

    def _run(self, arguments, data):
        try:
            return subprocess.run([self.vesk] + arguments, input=data, capture_output=True,
                                  env=self.environment, timeout=PROCESS_LIMIT_S)
        except subprocess.TimeoutExpired:
            return None

    def _send(self, sender):
        for index in range(self.messages):
            if time.monotonic() > self.deadline:
                with self.lock:
                    self.not_sent += self.messages - index
                break
            body = "m-%d-%d" % (sender, index)
            started = time.monotonic()
            run = self._run(["deliver", AGENT, "sender-%d" % sender], body.encode())
            took = time.monotonic() - started
            with self.lock:
                self.slowest_deliver = max(self.slowest_deliver, took)
                if run is not None and run.returncode == 0:
                    self.stored.add(body)
                else:
                    self.failures[_first_line(run)] += 1
        with self.lock:
            self.senders_left -= 1

    def check_once(self):
        """One hook-check; True when it printed nothing and reported nothing."""
        event = json.dumps({"session_id": SESSION}).encode()
        run = self._run(["hook-check"], event)
        if run is None:
            with self.lock:
                self.check_errors["killed after %d s" % PROCESS_LIMIT_S] += 1
            return False
        bodies = []
        for line in run.stdout.decode("utf-8", "replace").splitlines():
            try:
                context = json.loads(line)["hookSpecificOutput"]["additionalContext"]
            except (ValueError, KeyError, TypeError):
                continue  # an output cut short by a failed write; its rows stayed pending
            bodies.extend(BODY.findall(context))
        error = run.stderr.decode("utf-8", "replace").strip()
        with self.lock:
            self.printed.update(bodies)
            if error:
                self.check_errors[_shorten(error)] += 1
        return not bodies and not error

    def _check(self):
        while True:
            with self.lock:
                if self.senders_left == 0:
                    return
            self.check_once()

    def run(self):
        started = time.monotonic()
        threads = [threading.Thread(target=self._send, args=(s,)) for s in range(self.senders)]
        threads += [threading.Thread(target=self._check) for _ in range(self.checkers)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        send_time = time.monotonic() - started
        # What the last deliveries left; a hook-check that timed out on the lock leaves rows
        # pending on purpose, so a few tries are allowed.
        for _ in range(20):
            if self.check_once():
                break
        return send_time

    def pending_rows(self):
        try:
            spool = sqlite3.connect("file:%s?mode=ro" % os.path.join(self.perch, "spool.db"),
                                    uri=True, timeout=30)
            try:
                return spool.execute("SELECT COUNT(*) FROM messages WHERE delivered = 0").fetchone()[0]
            finally:
                spool.close()
        except sqlite3.Error as error:
            return "error: %s" % error

    def marker_agrees(self):
        """False when rows are pending but .has-messages is missing."""
        pending = self.pending_rows()
        return not (isinstance(pending, int) and pending > 0 and
                    not os.path.exists(os.path.join(self.perch, ".has-messages")))


def _first_line(run):
    if run is None:
        return "killed after %d s" % PROCESS_LIMIT_S
    text = run.stderr.decode("utf-8", "replace").strip() or "exit %d" % run.returncode
    return _shorten(text)


def _shorten(text):
    line = text.splitlines()[0]
    # Paths differ from row to row; the reason is what counts.
    line = re.sub(r'"[^"]*spool\.db"', '"spool.db"', line)
    return line if len(line) <= 120 else line[:117] + "..."


def table(arguments):
    vesk = os.path.abspath(arguments.vesk)
    names = arguments.rows.split(",") if arguments.rows else list(ROWS)
    scratch = tempfile.mkdtemp(prefix="vesk-load-", dir=arguments.dir)
    reasons = collections.Counter()
    check_reasons = collections.Counter()
    print("vesk: %s" % vesk)
    print("| load | senders + checkers | messages | failed | lost | duplicated | not sent (row "
          "limit) | pending after drain | hook-check errors | send time s | slowest deliver s |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    try:
        for name in names:
            load, senders, messages, checkers = ROWS[name]
            with Hogs(load, scratch, arguments.row_limit + 60):
                row = Row(vesk, scratch, senders, messages, checkers, arguments.row_limit)
                send_time = row.run()
            lost = len(row.stored - set(row.printed))
            duplicated = sum(count - 1 for count in row.printed.values() if count > 1)
            failed = sum(row.failures.values())
            pending = row.pending_rows()
            if not row.marker_agrees():
                pending = "%s, no .has-messages" % pending
            print("| %s | %d + %d | %d | %d | %d | %d | %d | %s | %d | %.1f | %.1f |" % (
                load, senders, checkers, senders * messages, failed, lost, duplicated,
                row.not_sent, pending, sum(row.check_errors.values()), send_time,
                row.slowest_deliver), flush=True)
            reasons.update(row.failures)
            check_reasons.update(row.check_errors)
            shutil.rmtree(row.home, ignore_errors=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for title, counter in (("deliver failures", reasons), ("hook-check errors", check_reasons)):
        if counter:
            print("\n%s:" % title)
            for reason, count in counter.most_common(8):
                print("  %5d  %s" % (count, reason))


# --- journal and synchronous settings ------------------------------------------------------------

SETTINGS = [("DELETE", "FULL"), ("DELETE", "NORMAL"), ("TRUNCATE", "FULL"), ("TRUNCATE", "NORMAL"),
            ("PERSIST", "FULL"), ("PERSIST", "NORMAL"), ("WAL", "FULL"), ("WAL", "NORMAL")]


def _writer(path, journal, synchronous, commits, results):
    slowest = 0.0
    for index in range(commits):
        started = time.monotonic()
        spool = sqlite3.connect(path, timeout=PROCESS_LIMIT_S, isolation_level=None)
        spool.execute("PRAGMA journal_mode = %s" % journal)
        spool.execute("PRAGMA synchronous = %s" % synchronous)
        spool.execute("BEGIN IMMEDIATE")
        spool.execute("INSERT INTO messages (from_id, body, created_at, ttl_seconds) "
                      "VALUES (?1, ?2, ?3, 0)", ("w", "m-%d" % index, int(time.time())))
        spool.execute("COMMIT")
        spool.close()
        slowest = max(slowest, time.monotonic() - started)
    results.put(slowest)


def settings(arguments):
    scratch = tempfile.mkdtemp(prefix="vesk-settings-", dir=arguments.dir)
    print("| load | journal_mode | synchronous | commits | commits/s | slowest commit s |")
    print("|---|---|---|---|---|---|")
    try:
        for load in ("none", "disk"):
            for journal, synchronous in SETTINGS:
                path = os.path.join(scratch, "spool-%s-%s.db" % (journal, synchronous))
                setup = sqlite3.connect(path, isolation_level=None)
                setup.execute("PRAGMA journal_mode = %s" % journal)
                setup.execute("CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                              "from_id TEXT NOT NULL, body TEXT NOT NULL, created_at INTEGER "
                              "NOT NULL, ttl_seconds INTEGER NOT NULL DEFAULT 0, delivered "
                              "INTEGER NOT NULL DEFAULT 0)")
                setup.close()
                results = multiprocessing.Queue()
                with Hogs(load, scratch, arguments.row_limit + 60):
                    started = time.monotonic()
                    writers = [multiprocessing.Process(
                        target=_writer, args=(path, journal, synchronous, arguments.commits,
                                              results)) for _ in range(arguments.writers)]
                    for writer in writers:
                        writer.start()
                    slowest = [results.get(timeout=arguments.row_limit) for _ in writers]
                    for writer in writers:
                        writer.join()
                    took = time.monotonic() - started
                total = arguments.writers * arguments.commits
                print("| %s | %s | %s | %d | %.1f | %.2f |" % (
                    load, journal, synchronous, total, total / took, max(slowest)), flush=True)
                for suffix in ("", "-journal", "-wal", "-shm"):
                    try:
                        os.remove(path + suffix)
                    except FileNotFoundError:
                        pass
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def under(arguments):
    command = arguments.rest[1:] if arguments.rest[:1] == ["--"] else arguments.rest
    if not command:
        sys.exit("under: no command given")
    scratch = tempfile.mkdtemp(prefix="vesk-under-", dir=arguments.dir)
    try:
        with Hogs(arguments.load, scratch, arguments.row_limit + 60):
            child = subprocess.Popen(command, start_new_session=True)
            try:
                status = child.wait(timeout=arguments.row_limit)
            except subprocess.TimeoutExpired:
                os.killpg(child.pid, signal.SIGKILL)
                child.wait()
                status = 124
            finally:
                if child.poll() is None:
                    os.killpg(child.pid, signal.SIGKILL)
                    child.wait()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    sys.exit(status)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", default=None,
                        help="where the temporary folder goes (default: the system's); the "
                             "disk hog writes there too")
    parser.add_argument("--row-limit", type=float, default=600,
                        help="seconds after which a row starts no new delivery (default 600)")
    commands = parser.add_subparsers(dest="command", required=True)
    table_command = commands.add_parser("table", help="the load table against one vesk")
    table_command.add_argument("--vesk", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "default", "bin", "vesk"))
    table_command.add_argument("--rows", help="comma-separated row names: " + ",".join(ROWS))
    under_command = commands.add_parser("under", help="run a command under the hogs")
    under_command.add_argument("--load", default="cpu+disk", choices=["cpu", "disk", "cpu+disk"])
    under_command.add_argument("rest", nargs=argparse.REMAINDER)
    settings_command = commands.add_parser("settings", help="journal and synchronous settings")
    settings_command.add_argument("--writers", type=int, default=8)
    settings_command.add_argument("--commits", type=int, default=20)
    arguments = parser.parse_args()
    # SIGTERM ends the script through its finally blocks, which stop the hogs.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    if arguments.command == "table":
        table(arguments)
    elif arguments.command == "under":
        under(arguments)
    else:
        settings(arguments)


if __name__ == "__main__":
    main()
