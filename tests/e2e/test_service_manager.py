#!/usr/bin/env python3
"""tellbusd under a service manager: the notify messages it sends to a NOTIFY_SOCKET that the
test owns. READY=1 comes only once the HTTPS port answers, WATCHDOG=1 keeps coming while
WATCHDOG_USEC is set, STOPPING=1 on SIGTERM; a listener that cannot open its port never
reports ready and says why in STATUS.

usage: test_service_manager.py BIN_DIR
Exits 77 (skipped) when a program or plug-in it needs is not built.
"""

import os
import shutil
import socket
import tempfile
import time
import unittest

from service_harness import START_LIMIT, Daemon, run_tests

BIN_DIR = ""
WATCHDOG_USEC = 300_000


class NotifySocket:
    """A datagram socket standing in for the service manager's notify socket."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "notify")
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(self.path)
        self.messages = []

    def receive(self, limit):
        """The next message (a dict of its assignments), or None within `limit` seconds."""
        self.socket.settimeout(limit)
        try:
            data = self.socket.recv(4096).decode("utf-8")
        except socket.timeout:
            return None
        message = dict(line.split("=", 1) for line in data.split("\n") if "=" in line)
        self.messages.append(message)
        return message

    def wait_for(self, key, limit, on_message=None):
        """Messages until one holds `key`; that message, or None when none came in time."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            message = self.receive(max(0.01, deadline - time.monotonic()))
            if message is None:
                return None
            if on_message:
                on_message(message)
            if key in message:
                return message
        return None

    def close(self):
        self.socket.close()


class ServiceManagerTest(unittest.TestCase):

    def setUp(self):
        # A short path: a unix socket's name is limited to 107 bytes.
        self.directory = tempfile.mkdtemp(prefix="xn.", dir="/tmp")
        self.state_dir = os.path.join(self.directory, "state")
        os.mkdir(self.state_dir)
        self.notify = NotifySocket(self.directory)
        self.daemon = None

    def tearDown(self):
        if self.daemon:
            self.daemon.kill()
        self.notify.close()
        shutil.rmtree(self.directory, ignore_errors=True)

    def start(self, env=None, before_start=None):
        self.daemon = Daemon(BIN_DIR, self.state_dir, before_start=before_start,
                             env={"NOTIFY_SOCKET": self.notify.path, **(env or {})})

    def test_ready_only_once_the_port_answers_then_watchdog_and_stopping(self):
        self.start(env={"WATCHDOG_USEC": str(WATCHDOG_USEC)})
        answered_at_ready = []

        def check_port_when_ready(message):
            if "READY" in message:
                answered_at_ready.append(self.daemon.handshake() is not None)

        ready = self.notify.wait_for("READY", START_LIMIT, check_port_when_ready)
        self.assertIsNotNone(ready, self.daemon.log())
        self.assertEqual(ready["READY"], "1")
        self.assertIn("running", ready.get("STATUS", ""))
        self.assertEqual(answered_at_ready, [True])

        # Keep-alives at about half the allowed interval: at least three in a second.
        first = time.monotonic()
        pings = 0
        while (left := 1.0 - (time.monotonic() - first)) > 0:
            message = self.notify.receive(left)
            if message and message.get("WATCHDOG") == "1":
                pings += 1
        self.assertGreaterEqual(pings, 3)
        self.assertLessEqual(pings, 1.0 / (WATCHDOG_USEC / 2 / 1e6) + 2)

        self.daemon.process.send_signal(15)
        stopping = self.notify.wait_for("STOPPING", 10)
        self.assertIsNotNone(stopping)
        self.assertIn("SIGTERM", stopping.get("STATUS", ""))
        self.assertEqual(self.daemon.process.wait(timeout=10), 0)

    def test_no_watchdog_messages_without_watchdog_usec(self):
        self.start()
        self.assertIsNotNone(self.notify.wait_for("READY", START_LIMIT), self.daemon.log())
        self.assertIsNone(self.notify.wait_for("WATCHDOG", 0.5))
        self.assertEqual(self.daemon.stop(), 0)

    def test_a_port_in_use_never_reports_ready_and_says_why(self):
        holder = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)

        def occupy_port(daemon):
            holder.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
            holder.bind(("::", daemon.https_port))
            holder.listen()

        try:
            self.start(before_start=occupy_port)
            failed = None
            deadline = time.monotonic() + START_LIMIT
            while failed is None and time.monotonic() < deadline:
                message = self.notify.receive(deadline - time.monotonic())
                if message is None:
                    break
                self.assertNotIn("READY", message)
                if "failed" in message.get("STATUS", ""):
                    failed = message
            self.assertIsNotNone(failed, self.daemon.log())
            self.assertIn("pelu_xmlapi", failed["STATUS"])
            self.assertIn(str(self.daemon.https_port), failed["STATUS"])
            self.assertIsNone(self.notify.wait_for("READY", 0.3))
            self.assertEqual(self.daemon.stop(), 0)
        finally:
            holder.close()


if __name__ == "__main__":
    run_tests()
