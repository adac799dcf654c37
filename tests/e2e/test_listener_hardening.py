#!/usr/bin/env python3
"""The service under hostile traffic, against tellbusd with the plug-in and the simulated agent:
a flood of requests with made-up cookies from one address cannot lock out a client from another
address; connections beyond the configured bound wait until one ends; a client that trickles its
request is cut off at the header time-out.

usage: test_listener_hardening.py BIN_DIR
Exits 77 (skipped) when a program or plug-in it needs is not built.
"""

import http.client
import shutil
import socket
import tempfile
import time
import unittest
import uuid
import xml.etree.ElementTree as ElementTree
from xml.sax.saxutils import escape

from service_harness import Daemon, GROUP, broker, run_tests, session_cookie, tls_context

BIN_DIR = ""
DOMAIN = "E2E-DESKTOP"
PASSWORD = "Alice-Pw-e2e-1"
MAX_CONNECTIONS = 8
HEADER_TIMEOUT = 2  # seconds
SETTINGS = (f"\"maxConnections\"=\"{MAX_CONNECTIONS}\"\r\n"
            f"\"requestHeaderTimeout\"=\"{HEADER_TIMEOUT}\"\r\n")
SET_LOCALE = broker("<set-locale><locale>en_US</locale></set-locale>")
FLOOD = 1100  # more than the 1,024 rows of the session table


def sign_in_request(user, password):
    params = "".join(
        f"<param><name>{key}</name><values><value>{escape(value)}</value></values></param>"
        for key, value in [("username", user), ("domain", DOMAIN), ("password", password)])
    return ("<do-submit-authentication><screen><name>windows-password</name>"
            f"<params>{params}</params></screen></do-submit-authentication>")


class ListenerHardeningTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.state_dir = tempfile.mkdtemp(prefix="xmlapi_e2e.")
        scenario = {"domains": [DOMAIN], "maxSessions": 2, "sessions": []}
        cls.daemon = Daemon(BIN_DIR, cls.state_dir, extra_reg=SETTINGS, scenario=scenario,
                            before_start=cls.prepare_machine)
        if not cls.daemon.wait_ready():
            log = cls.daemon.log()
            cls.tearDownClass()
            raise AssertionError("no TLS service:\n" + log)

    @classmethod
    def prepare_machine(cls, daemon):
        daemon.ctl("group", "add", GROUP)
        cls.sid = daemon.ctl("account", "add", "alice", "--password-stdin",
                             stdin=PASSWORD + "\n").strip()
        daemon.ctl("group", "add-member", GROUP, "alice")

    @classmethod
    def tearDownClass(cls):
        cls.daemon.kill()
        shutil.rmtree(cls.state_dir, ignore_errors=True)

    def connect_from(self, address):
        return http.client.HTTPSConnection("127.0.0.1", self.daemon.https_port,
                                           context=tls_context(), timeout=30,
                                           source_address=(address, 0))

    def test_flood_from_one_address_does_not_lock_out_another(self):
        connection = self.connect_from("127.0.0.2")
        given = 0
        try:
            for _ in range(FLOOD):
                status, _, response = self.daemon.post(
                    SET_LOCALE, connection, cookies={"JSESSIONID": uuid.uuid4().hex})
                self.assertEqual(status, 200)
                given += session_cookie(response) is not None
        finally:
            connection.close()
        self.assertEqual(given, 64)
        self.assertIn("No free sessions available", self.daemon.log())

        connection = self.connect_from("127.0.0.1")
        try:
            status, body, response = self.daemon.post(broker("<get-configuration/>"), connection)
            self.assertEqual(status, 200, body)
            cookie = session_cookie(response)
            self.assertIsNotNone(cookie, body)
            status, body, _ = self.daemon.post(broker(sign_in_request("alice", PASSWORD)),
                                               connection, cookies={"JSESSIONID": cookie})
        finally:
            connection.close()
        self.assertEqual(status, 200, body)
        answer = ElementTree.fromstring(body).find("submit-authentication")
        self.assertEqual(answer.findtext("result"), "ok", body)
        self.assertEqual(answer.findtext("user-sid"), self.sid)

    def test_connections_beyond_the_bound_wait_for_one_to_end(self):
        held = []
        try:
            for _ in range(MAX_CONNECTIONS):
                connection = self.daemon.connect()
                connection.connect()
                held.append(connection)
            waiting = socket.create_connection(("127.0.0.1", self.daemon.https_port), timeout=1)
            tls = tls_context().wrap_socket(waiting, do_handshake_on_connect=False)
            with self.assertRaises((socket.timeout, TimeoutError)):
                tls.do_handshake()  # accepted by the kernel, not served
            held.pop().close()
            tls.settimeout(10)
            tls.do_handshake()
            tls.close()
        finally:
            for connection in held:
                connection.close()
        status, _, _ = self.daemon.post(SET_LOCALE)
        self.assertEqual(status, 200)

    def test_a_slow_client_is_cut_off_at_the_header_time_out(self):
        raw = socket.create_connection(("127.0.0.1", self.daemon.https_port), timeout=10)
        tls = tls_context().wrap_socket(raw)
        tls.settimeout(0.5)
        request = (b"POST /broker/xml HTTP/1.1\r\nHost: e2e\r\nContent-Type: text/xml\r\n"
                   b"Content-Length: %d\r\n\r\n" % len(SET_LOCALE)) + SET_LOCALE
        started = time.monotonic()
        closed = False
        try:
            # One byte every half second: the whole request would take over a minute.
            for byte in request:
                if time.monotonic() - started > HEADER_TIMEOUT + 5:
                    break
                try:
                    tls.sendall(bytes([byte]))
                    self.assertEqual(tls.recv(1), b"", "answered a request never completed")
                    closed = True
                    break
                except socket.timeout:
                    continue
                except OSError:
                    closed = True
                    break
        finally:
            tls.close()
        elapsed = time.monotonic() - started
        self.assertTrue(closed)
        self.assertLess(elapsed, HEADER_TIMEOUT + 2)

if __name__ == "__main__":
    run_tests()
