#!/usr/bin/env python3
"""tellbusd's log in the journal: one entry per record with MESSAGE, PRIORITY,
SYSLOG_IDENTIFIER, TELLBUS_MODULE and TID, chosen with --log-target journal or by default when
JOURNAL_STREAM names standard error. The journal is a datagram socket the test owns, mounted
over /run/systemd/journal in a mount namespace of the daemon's own (unshare).

usage: test_journal_log.py BIN_DIR
Exits 77 (skipped) when a program it needs is not built, or unshare is not installed.
"""

import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from service_harness import SKIPPED, free_port, missing_pieces, settings_reg

BIN_DIR = ""
# Runs the daemon with the test's socket directory as the journal's.
IN_NAMESPACE = ('mount -t tmpfs none /run && mkdir -p /run/systemd/journal && '
                'mount --bind "$0" /run/systemd/journal && exec "$@"')


def parse_entry(data):
    """A journal datagram (the native protocol) as a dict: KEY=value lines, or KEY, a 64-bit
    little-endian length and the value for values holding line breaks."""
    fields = {}
    at = 0
    while at < len(data):
        end = data.index(b"\n", at)
        line = data[at:end]
        if b"=" in line:
            key, value = line.split(b"=", 1)
            at = end + 1
        else:
            key = line
            (length,) = struct.unpack_from("<Q", data, end + 1)
            value = data[end + 9:end + 9 + length]
            at = end + 9 + length + 1
        fields[key.decode()] = value.decode("utf-8", "replace")
    return fields


class JournalLogTest(unittest.TestCase):

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="xj.", dir="/tmp")
        self.state_dir = os.path.join(self.directory, "state")
        self.journal_dir = os.path.join(self.directory, "journal")
        os.mkdir(self.state_dir)
        os.mkdir(self.journal_dir)
        self.journal = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.journal.bind(os.path.join(self.journal_dir, "socket"))
        self.https_port = free_port()
        reg = os.path.join(self.state_dir, "settings.reg")
        with open(reg, "w", encoding="utf-8") as out:
            out.write(settings_reg(self.https_port))
        self.imports = ["--import", reg]

    def tearDown(self):
        self.journal.close()
        shutil.rmtree(self.directory, ignore_errors=True)

    def run_daemon(self, log_args, env=None):
        """Starts tellbusd in its namespace, waits for the listener's first record, stops it;
        (journal entries, standard error)."""
        stderr_path = os.path.join(self.directory, "stderr")
        control = free_port()
        with open(stderr_path, "wb") as stderr:
            stream = os.fstat(stderr.fileno())
            environment = dict(os.environ)
            for key, value in (env or {}).items():
                environment[key] = value.replace("STDERR", f"{stream.st_dev}:{stream.st_ino}")
            process = subprocess.Popen(
                ["unshare", "-rm", "sh", "-c", IN_NAMESPACE, self.journal_dir,
                 os.path.join(BIN_DIR, "tellbusd"), "--state-dir", self.state_dir,
                 *self.imports, "--log-level", "debug", *log_args,
                 "--plugin", os.path.join(BIN_DIR, f"agentsim.so,control=127.0.0.1:{control}"),
                 "--plugin", os.path.join(BIN_DIR, "pelu_xmlapi.so")],
                stderr=stderr, env=environment)
        entries = []
        try:
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and process.poll() is None:
                self.journal.settimeout(0.5)
                try:
                    entries.append(parse_entry(self.journal.recv(1 << 16)))
                except socket.timeout:
                    if any("WebServerThread started" in e.get("MESSAGE", "") for e in entries):
                        break
                    # Nothing in the journal: the records may be going to standard error.
                    with open(stderr_path, encoding="utf-8", errors="replace") as text:
                        if "WebServerThread started" in text.read():
                            break
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(timeout=10), 0)
            self.journal.settimeout(0.2)
            while True:
                entries.append(parse_entry(self.journal.recv(1 << 16)))
        except socket.timeout:
            pass
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        with open(stderr_path, encoding="utf-8", errors="replace") as text:
            return entries, text.read()

    def test_journal_target_sends_one_entry_per_record_with_its_fields(self):
        entries, stderr = self.run_daemon(["--log-target", "journal"])
        self.assertEqual(stderr, "")
        started = [e for e in entries if e.get("MESSAGE", "").startswith("tellbusd started")]
        self.assertEqual(len(started), 1, entries[:5])
        self.assertEqual(started[0]["PRIORITY"], "6")
        self.assertEqual(started[0]["SYSLOG_IDENTIFIER"], "tellbusd")
        self.assertEqual(started[0]["TELLBUS_MODULE"], "tellbusd")
        self.assertRegex(started[0]["TID"], r"^[0-9]+$")
        plugin = [e for e in entries if e.get("TELLBUS_MODULE") == "pelu_xmlapi"]
        self.assertTrue(plugin)
        debug = [e for e in plugin if e["PRIORITY"] == "7"]
        self.assertTrue(debug, "debug records come in at priority 7")
        self.assertTrue(any("WebServerThread started" in e["MESSAGE"] for e in plugin))
        self.assertTrue(all("\n" not in e["MESSAGE"] or "\n\t" in e["MESSAGE"] for e in entries))
        self.assertTrue(any(e["MESSAGE"] == "tellbusd stopped" for e in entries))

    def test_default_target_follows_journal_stream(self):
        cases = [
            ("JOURNAL_STREAM names standard error", {"JOURNAL_STREAM": "STDERR"}, True),
            ("JOURNAL_STREAM names another file", {"JOURNAL_STREAM": "1:1"}, False),
            ("no JOURNAL_STREAM", {}, False),
        ]
        for name, env, to_journal in cases:
            with self.subTest(name):
                os.environ.pop("JOURNAL_STREAM", None)
                entries, stderr = self.run_daemon([], env)
                started_in_journal = any(
                    e.get("MESSAGE", "").startswith("tellbusd started") for e in entries)
                self.assertEqual(started_in_journal, to_journal)
                self.assertEqual("tellbusd started" in stderr, not to_journal)


def main():
    global BIN_DIR
    BIN_DIR = sys.argv.pop(1) if len(sys.argv) > 1 else ""
    missing = missing_pieces(BIN_DIR)
    if missing:
        print("SKIPPED: not built yet: " + ", ".join(missing))
        sys.exit(SKIPPED)
    if shutil.which("unshare") is None:
        print("SKIPPED: no unshare")
        sys.exit(SKIPPED)
    unittest.main()


if __name__ == "__main__":
    main()
