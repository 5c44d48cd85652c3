"""The seven hook_chain cases written with pytest, for timing the check program against.

Same seeding, same runs, same checks as the C++ cases. The hook executable comes from the
environment variable HOOK_CHAIN_PEER_VESK. Used only by bench/compare_with_pytest.sh.
"""

import json
import os
import shutil
import sqlite3
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

LIVE_AGENT_IDS_TEXT = '{"ids":[],"last_used":""}'
LATE_INBOX_MESSAGE = "__REPLY_TO__:late-sender\nLate message for idle drain"
SPOOL_SCHEMA_SQL = """CREATE TABLE IF NOT EXISTS messages (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            from_id TEXT NOT NULL,
            body TEXT NOT NULL,
            created_at INTEGER NOT NULL,
            ttl_seconds INTEGER NOT NULL DEFAULT 0,
            delivered INTEGER NOT NULL DEFAULT 0
        )"""
SPOOL_INSERT_SQL = (
    "INSERT INTO messages (from_id, body, created_at, ttl_seconds) VALUES (?1, ?2, ?3, ?4)"
)


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


@pytest.fixture(scope="session")
def vesk():
    path = os.environ.get("HOOK_CHAIN_PEER_VESK")
    if not path:
        pytest.fail("HOOK_CHAIN_PEER_VESK is not set")
    return Path(path)


@pytest.fixture
def home(vesk):
    """A fresh home with the host settings in .claude, removed with its contents afterwards."""
    path = Path(tempfile.mkdtemp())
    try:
        claude = path / ".claude"
        claude.mkdir()
        forward = str(vesk).replace("\\", "/")
        settings = '{"env":{"VESK":"%s","LIVE":"%s live"},"hooks":{}}' % (forward, forward)
        (claude / "settings.json").write_text(settings, encoding="utf-8")
        (claude / "LIVE_AGENT_IDS.json").write_text(LIVE_AGENT_IDS_TEXT, encoding="utf-8")
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)


def create_perch(home, agent_id, session_id):
    perch = home / ".kvt" / "veskery" / agent_id
    (perch / "inbox").mkdir(parents=True)
    info = {
        "vesk_id": agent_id,
        "started": "12:00:00 PDT",
        "mode": "listen",
        "pid": os.getpid(),
        "session_id": session_id,
        "state": "listener",
    }
    (perch / "info.json").write_text(compact(info), encoding="utf-8")
    (perch / "ready").write_text("", encoding="utf-8")
    return perch


def run(vesk, home, args, payload, session_id=None):
    env = dict(os.environ)
    env.update({"HOME": str(home), "USERPROFILE": str(home), "KVT_HOME": str(home / ".kvt")})
    if session_id is not None:
        env["VESK_SESSION_ID"] = session_id
    done = subprocess.run(
        [str(vesk), *args], input=payload.encode("utf-8"), capture_output=True, env=env
    )
    return (
        done.returncode,
        done.stdout.decode("utf-8", errors="replace"),
        done.stderr.decode("utf-8", errors="replace"),
    )


def run_hook_check(vesk, home, session_id):
    return run(vesk, home, ["hook-check"], compact({"session_id": session_id}), session_id)


def run_hook_idle(vesk, home, session_id):
    payload = compact({"session_id": session_id, "hook_event_name": "Stop"})
    return run(vesk, home, ["hook-idle"], payload, session_id)


def run_deliver(vesk, home, agent_id, sender, message):
    return run(vesk, home, ["deliver", agent_id, sender], message)


def count_message_files(inbox):
    count = 0
    for entry in os.listdir(inbox):
        dot = entry.rfind(".")
        if dot > 0 and entry[dot + 1 :] == "msg":
            count += 1
    return count


def count_rows(perch, where):
    connection = sqlite3.connect(perch / "spool.db")
    try:
        return connection.execute("SELECT COUNT(*) FROM messages WHERE " + where).fetchone()[0]
    finally:
        connection.close()


def test_full_hook_chain_deliver_check_idle(vesk, home):
    perch = create_perch(home, "chain-agent", "test-session-chain-007")

    code, _, err = run_deliver(vesk, home, "chain-agent", "test-sender", "Chain test message\n")
    assert code == 0, "deliver should exit 0, stderr: " + err
    assert (perch / ".has-messages").exists(), ".has-messages should be set after deliver"

    code, out, _ = run_hook_check(vesk, home, "test-session-chain-007")
    assert code == 0
    assert "Chain test message" in out, "hook-check should output the delivered message, got: " + out
    assert not (perch / ".has-messages").exists()
    assert not (perch / ".idle-ready").exists()

    code, out, _ = run_hook_idle(vesk, home, "test-session-chain-007")
    assert code == 0
    assert "Chain test message" not in out, "hook-idle should NOT re-output already drained messages"
    assert (perch / ".idle-ready").exists(), ".idle-ready should be set after hook-idle"


def test_hook_check_clears_idle_ready(vesk, home):
    perch = create_perch(home, "idle-agent", "test-session-idle-003")
    (perch / ".idle-ready").write_text("", encoding="utf-8")
    assert (perch / ".idle-ready").exists()

    code, _, _ = run_hook_check(vesk, home, "test-session-idle-003")
    assert code == 0
    assert not (perch / ".idle-ready").exists(), (
        ".idle-ready should be cleared by hook-check (agent is busy)"
    )


def test_hook_check_drains_pending_message(vesk, home):
    perch = create_perch(home, "msg-agent", "test-session-msg-002")
    seeding = sqlite3.connect(perch / "spool.db")
    try:
        # As the check program seeds: no pragma, every setting the library's default.
        seeding.execute(SPOOL_SCHEMA_SQL)
        seeding.execute(SPOOL_INSERT_SQL, ("friend", "Hello from integration test", 0, 0))
        seeding.commit()
    finally:
        seeding.close()  # closed before the marker is raised and the hook runs
    (perch / ".has-messages").write_text("", encoding="utf-8")

    code, out, _ = run_hook_check(vesk, home, "test-session-msg-002")
    assert code == 0, "hook-check should always exit 0"
    assert "hookSpecificOutput" in out, "hook-check should output hookSpecificOutput JSON, got: " + out
    assert "Hello from integration test" in out, (
        "hook-check should include message body in output, got: " + out
    )
    assert "vesk_messages" in out, "hook-check should wrap messages in vesk_messages XML, got: " + out
    assert not (perch / ".has-messages").exists(), (
        ".has-messages sentinel should be cleared after hook-check drain"
    )
    assert count_rows(perch, "delivered = 1") == 1, (
        "spool message should be marked delivered after hook-check"
    )
    assert count_rows(perch, "delivered = 0") == 0, "no pending messages should remain after hook-check"


def test_hook_check_no_messages_returns_empty(vesk, home):
    create_perch(home, "empty-agent", "test-session-empty-001")

    code, out, _ = run_hook_check(vesk, home, "test-session-empty-001")
    assert code == 0, "hook-check should always exit 0"
    assert out.strip() == "", "hook-check with no messages should produce empty stdout, got: " + out


def test_hook_idle_leaves_messages_for_poll(vesk, home):
    perch = create_perch(home, "idle-drain-agent", "test-session-idle-drain-005")
    name = "%d-99999.msg" % time.time_ns()
    (perch / "inbox" / name).write_text(LATE_INBOX_MESSAGE, encoding="utf-8")

    code, out, _ = run_hook_idle(vesk, home, "test-session-idle-drain-005")
    assert code == 0
    assert out == "", "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got: " + out
    assert count_message_files(perch / "inbox") == 1, "inbox message should remain for poll to deliver"
    assert (perch / ".idle-ready").exists(), ".idle-ready should be set after hook-idle completes"


def test_hook_idle_sets_idle_ready(vesk, home):
    perch = create_perch(home, "idle-set-agent", "test-session-idle-004")
    assert not (perch / ".idle-ready").exists()

    code, _, _ = run_hook_idle(vesk, home, "test-session-idle-004")
    assert code == 0, "hook-idle should always exit 0"
    assert (perch / ".idle-ready").exists(), ".idle-ready should be set by hook-idle"


def test_session_cache_populated_on_lookup(vesk, home):
    create_perch(home, "cache-agent", "test-session-cache-006")
    cache = home / ".kvt" / "veskery" / ".session-cache"
    assert not cache.exists(), "session cache should not pre-exist"

    code, _, _ = run_hook_check(vesk, home, "test-session-cache-006")
    assert code == 0
    assert cache.exists(), "session cache should be populated after hook-check lookup"
    text = cache.read_bytes().decode("utf-8")  # not valid UTF-8 fails the case
    assert "test-session-cache-006" in text, "session cache should contain the session_id, got: " + text
    assert "cache-agent" in text, "session cache should map session_id to vesk_id, got: " + text
