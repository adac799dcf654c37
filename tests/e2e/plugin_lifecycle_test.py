#!/usr/bin/env python3
"""tellbusd with pelu_xmlapi.so and agentsim.so on a fresh state directory: the service answers
over TLS with its self-signed certificate, registers its queue with the agent, and stops cleanly
on SIGTERM.

usage: plugin_lifecycle_test.py BIN_DIR
Exits 77 (skipped) when a program or plug-in it needs is not built.
"""

import hashlib
import http.client
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

SKIPPED = 77
START_LIMIT = 30.0  # seconds; only bounds a daemon that never comes up
STOP_LIMIT = 10.0
BIN_DIR = ""

SET_LOCALE = (b'<?xml version="1.0"?><broker version="15.0">'
              b'<set-locale><locale>en_US</locale></set-locale></broker>')


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def settings_reg(https_port):
    return ("Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\Platform]\r\n"
            "\"ComputerName\"=\"e2e-desktop\"\r\n"
            "\"DnsDomainName\"=\"e2e-desktop.example.test\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Arvenna\\Agent\\Configuration\\XMLAPI]\r\n"
            f"\"httpsPortNumber\"=\"{https_port}\"\r\n")


def tls_context():
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def wait_until(condition, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


class Daemon:
    """tellbusd with both plug-ins; its log goes to a file in the state directory."""

    def __init__(self, state_dir):
        self.state_dir = state_dir
        self.https_port = free_port()
        self.control_port = free_port()
        self.log_path = os.path.join(state_dir, "tellbusd.log")
        reg = os.path.join(state_dir, "settings.reg")
        with open(reg, "w", encoding="ascii") as out:
            out.write(settings_reg(self.https_port))
        self.process = subprocess.Popen([
            os.path.join(BIN_DIR, "tellbusd"), "--state-dir", state_dir, "--import", reg,
            "--log-level", "trace", "--log-file", self.log_path,
            "--plugin", os.path.join(BIN_DIR, f"agentsim.so,control=127.0.0.1:{self.control_port}"),
            "--plugin", os.path.join(BIN_DIR, "pelu_xmlapi.so")])

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def handshake(self):
        """The DER certificate the service presents, or None while it does not answer."""
        try:
            with socket.create_connection(("127.0.0.1", self.https_port), timeout=2) as raw:
                with tls_context().wrap_socket(raw) as tls:
                    return tls.getpeercert(binary_form=True)
        except OSError:
            return None

    def post(self, body):
        connection = http.client.HTTPSConnection("127.0.0.1", self.https_port,
                                                 context=tls_context(), timeout=10)
        try:
            connection.request("POST", "/broker/xml", body, {"Content-Type": "text/xml"})
            response = connection.getresponse()
            return response.status, response.read().decode("utf-8")
        finally:
            connection.close()

    def journal(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.control_port, timeout=10)
        try:
            connection.request("GET", "/journal")
            return json.loads(connection.getresponse().read())
        finally:
            connection.close()

    def stop(self):
        """Sends SIGTERM; the exit code, or None when it did not end within the limit."""
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=STOP_LIMIT)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def stored_thumbprint(state_dir, friendly_name):
    listing = subprocess.run(
        [os.path.join(BIN_DIR, "tellbusctl"), "--state-dir", state_dir, "cert", "list", "My"],
        capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        fields = line.split("\t")
        if len(fields) > 2 and fields[2] == friendly_name:
            return fields[1].upper()
    return None


class PluginLifecycleTest(unittest.TestCase):

    def setUp(self):
        self.state_dir = tempfile.mkdtemp(prefix="xmlapi_e2e.")
        self.daemon = Daemon(self.state_dir)
        self.addCleanup(shutil.rmtree, self.state_dir, ignore_errors=True)
        self.addCleanup(self.daemon.kill)

    def test_serves_registers_and_stops_cleanly(self):
        daemon = self.daemon
        certificate = None
        if wait_until(lambda: daemon.process.poll() is not None or daemon.handshake(), START_LIMIT):
            certificate = daemon.handshake()
        self.assertIsNotNone(certificate, "no TLS service on the port:\n" + daemon.log())

        thumbprint = hashlib.sha1(certificate).hexdigest().upper()
        self.assertEqual(thumbprint, stored_thumbprint(self.state_dir, "kovdefault"))

        status, body = daemon.post(SET_LOCALE)
        self.assertEqual(status, 200)
        self.assertIn("<set-locale><result>ok</result></set-locale>", body)

        registrations = [entry for entry in daemon.journal()
                         if entry["message"] == "NotifyQueueAdd"]
        self.assertEqual(len(registrations), 1)
        self.assertEqual(registrations[0]["to"], "DesktopManager")
        self.assertIn(["QUEUE", "XmlApi"], registrations[0]["request"])

        self.assertEqual(daemon.stop(), 0)
        log = daemon.log()
        unregistering = log.find("unregistering with DesktopManager queue")
        self.assertGreaterEqual(unregistering, 0, log)
        self.assertGreater(log.find("tlbPluginDll: all threads gone", unregistering), unregistering)


def missing_pieces():
    needed = ["tellbusd", "tellbusctl", "agentsim.so", "pelu_xmlapi.so"]
    return [name for name in needed if not os.path.exists(os.path.join(BIN_DIR, name))]


if __name__ == "__main__":
    BIN_DIR = sys.argv.pop(1) if len(sys.argv) > 1 else ""
    missing = missing_pieces()
    if missing:
        print("SKIPPED: not built yet: " + ", ".join(missing))
        sys.exit(SKIPPED)
    unittest.main()
