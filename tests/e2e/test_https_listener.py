#!/usr/bin/env python3
"""The HTTPS listener end to end: web_server_harness with the real request handler on a fresh
state directory and a free port, driven by Python's own TLS client.

XMLAPI_BIN_DIR names the folder that holds web_server_harness.
"""

import http.client
import os
import struct
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import unittest
import warnings

BIN_DIR = os.environ.get("XMLAPI_BIN_DIR", os.path.join(os.getcwd(), "bin"))
HARNESS = os.path.join(BIN_DIR, "web_server_harness")

SET_LOCALE = (b'<?xml version="1.0"?><broker version="15.0">'
              b'<set-locale><locale>en_US</locale></set-locale></broker>')


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def client_context(minimum=ssl.TLSVersion.TLSv1_2, maximum=ssl.TLSVersion.TLSv1_3,
                   ciphers=None, certificate=None):
    """A client that trusts any server certificate (the harness makes a self-signed one)."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    if ciphers:
        context.set_ciphers(ciphers)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # old versions are tried on purpose
        context.minimum_version = minimum
        context.maximum_version = maximum
    if certificate:
        context.load_cert_chain(*certificate)
    return context


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def make_client_certificates(folder):
    """A root and a client certificate it issued; returns (root.pem, (cert.pem, key.pem))."""
    root_key, root = os.path.join(folder, "root.key"), os.path.join(folder, "root.pem")
    key, request = os.path.join(folder, "alice.key"), os.path.join(folder, "alice.csr")
    cert, extensions = os.path.join(folder, "alice.pem"), os.path.join(folder, "alice.ext")
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", root_key, "-out", root, "-days", "30", "-subj", "/CN=Test Root",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
            "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", key, "-out", request, "-subj", "/CN=alice")
    with open(extensions, "w", encoding="ascii") as text:
        text.write("extendedKeyUsage=clientAuth\n"
                   "subjectAltName=otherName:1.3.6.1.4.1.311.20.2.3;UTF8:alice@example.test\n")
    openssl("x509", "-req", "-in", request, "-CA", root, "-CAkey", root_key, "-CAcreateserial",
            "-days", "30", "-out", cert, "-extfile", extensions)
    return root, (cert, key)


def client_hello(suites):
    """A TLS 1.2 ClientHello record offering exactly `suites` (cipher suite numbers), built by
    hand so that it can offer suites this machine's TLS library no longer has."""
    def extension(kind, body):
        return struct.pack("!HH", kind, len(body)) + body
    groups = struct.pack("!H3H", 6, 0x001d, 0x0017, 0x0018)
    signatures = struct.pack("!H4H", 8, 0x0401, 0x0804, 0x0403, 0x0201)
    extensions = (extension(0x000a, groups) + extension(0x000b, b"\x01\x00") +
                  extension(0x000d, signatures))
    body = (b"\x03\x03" + os.urandom(32) + b"\x00" +
            struct.pack("!H", 2 * len(suites)) + struct.pack("!%dH" % len(suites), *suites) +
            b"\x01\x00" + struct.pack("!H", len(extensions)) + extensions)
    handshake = b"\x01" + struct.pack("!I", len(body))[1:] + body
    return b"\x16\x03\x01" + struct.pack("!H", len(handshake)) + handshake


class Harness:
    """One web_server_harness process on its own state directory and port; its log goes to a
    file (a pipe nobody reads while it runs could fill and stall it)."""

    def __init__(self, *arguments, port=None):
        self.folder = tempfile.mkdtemp(prefix="xmlapi-listener-")
        self.port = port or free_port()
        self.log_path = os.path.join(self.folder, "harness.log")
        with open(self.log_path, "w", encoding="utf-8") as log:
            self.process = subprocess.Popen(
                [HARNESS, "--state-dir", os.path.join(self.folder, "state"), "--port",
                 str(self.port), "--log-level", "trace", *arguments],
                stderr=log)

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return log.read()

    def wait_until_serving(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError("harness ended: " + self.log())
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return self
            except OSError:
                time.sleep(0.05)
        raise AssertionError("harness did not listen")

    def stop(self):
        """Stops the harness and returns its exit code (0: a clean stop)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=60)
        return self.process.returncode

    def stop_cleanly(self):
        returncode = self.stop()
        log = self.log()
        shutil.rmtree(self.folder, ignore_errors=True)
        if returncode != 0:
            raise AssertionError("harness exit %d:\n%s" % (returncode, log[-4000:]))

    def connection(self, context=None):
        return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=10,
                                           context=context or client_context())


def post(connection, path, body=SET_LOCALE):
    connection.request("POST", path, body=body, headers={"Content-Type": "text/xml"})
    response = connection.getresponse()
    return response, response.read()


class ListenerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.harness = Harness().wait_until_serving()

    @classmethod
    def tearDownClass(cls):
        cls.harness.stop_cleanly()

    def handshake(self, context):
        with socket.create_connection(("127.0.0.1", self.harness.port), timeout=10) as raw:
            with context.wrap_socket(raw) as tls:
                return tls.version(), tls.cipher()[0]

    def test_only_tls_1_2_and_1_3_are_accepted(self):
        for version, accepted in [(ssl.TLSVersion.TLSv1, False), (ssl.TLSVersion.TLSv1_1, False),
                                  (ssl.TLSVersion.TLSv1_2, True), (ssl.TLSVersion.TLSv1_3, True)]:
            with self.subTest(version=version):
                context = client_context(version, version, "DEFAULT:@SECLEVEL=0")
                if accepted:
                    self.assertEqual(self.handshake(context)[0], version.name.replace("_", "."))
                    continue
                with self.assertRaises(ssl.SSLError) as refused:
                    self.handshake(context)
                # The server refused: the client did offer the version.
                self.assertNotIn("NO_PROTOCOLS_AVAILABLE", str(refused.exception))

    def test_tls_1_2_negotiates_forward_secret_aead(self):
        _, cipher = self.handshake(client_context(maximum=ssl.TLSVersion.TLSv1_2))
        self.assertTrue(cipher.startswith("ECDHE-"), cipher)
        self.assertTrue("GCM" in cipher or "CHACHA20" in cipher, cipher)

    def test_weak_suites_are_refused(self):
        for suites in ["ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA384",
                       "AES128-GCM-SHA256:AES256-GCM-SHA384", "AES128-SHA:AES256-SHA256"]:
            with self.subTest(suites=suites):
                context = client_context(maximum=ssl.TLSVersion.TLSv1_2,
                                         ciphers=suites + ":@SECLEVEL=0")
                with self.assertRaises(ssl.SSLError):
                    self.handshake(context)

    def test_3des_and_cbc_only_hello_gets_a_handshake_failure(self):
        # TLS_RSA_WITH_3DES_EDE_CBC_SHA, TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA,
        # TLS_RSA_WITH_AES_128_CBC_SHA, TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA.
        with socket.create_connection(("127.0.0.1", self.harness.port), timeout=10) as raw:
            raw.sendall(client_hello([0x000a, 0xc012, 0x002f, 0xc013]))
            answer = raw.recv(7)
        # An alert record: fatal (2), handshake_failure (40); no ServerHello.
        self.assertEqual(answer[:1], b"\x15")
        self.assertEqual(answer[5:7], b"\x02\x28")

    def test_the_same_hello_with_an_aead_suite_is_accepted(self):
        # The hand-made hello itself is sound: add TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256.
        with socket.create_connection(("127.0.0.1", self.harness.port), timeout=10) as raw:
            raw.sendall(client_hello([0x000a, 0xc012, 0xc02f]))
            answer = raw.recv(6)
        self.assertEqual(answer[:1], b"\x16")  # handshake record
        self.assertEqual(answer[5:6], b"\x02")  # ServerHello

    def test_set_locale_is_answered(self):
        connection = self.harness.connection()
        response, body = post(connection, "/broker/xml")
        connection.close()
        self.assertEqual(response.status, 200)
        self.assertEqual(response.getheader("Content-Type"), "text/xml;charset=UTF-8")
        self.assertIsNone(response.getheader("Server"))
        self.assertIn(b"<set-locale><result>ok</result></set-locale>", body)

    def test_keep_alive_serves_two_requests_on_one_connection(self):
        connection = self.harness.connection()
        first, _ = post(connection, "/broker/xml")
        tls = connection.sock
        second, _ = post(connection, "/broker/xml")
        self.assertIs(connection.sock, tls)
        connection.close()
        self.assertEqual((first.status, second.status), (200, 200))
        self.assertFalse(first.will_close)

    def test_paths_outside_broker_are_404(self):
        connection = self.harness.connection()
        for method, path in [("GET", "/"), ("POST", "/index.html"), ("POST", "/brokercert/xml"),
                             ("GET", "/broker")]:
            with self.subTest(path=path):
                connection.request(method, path, body=b"" if method == "POST" else None)
                response = connection.getresponse()
                response.read()
                self.assertEqual((response.status, response.reason), (404, "Not Found"))
        connection.close()

    def test_body_over_4_mib_closes_the_connection_without_reply(self):
        connection = self.harness.connection()
        with self.assertRaises((ConnectionError, http.client.RemoteDisconnected, ssl.SSLError)):
            post(connection, "/broker/xml", b"x" * (5 * 1024 * 1024))
        connection.close()
        response, _ = post(self.harness.connection(), "/broker/xml")  # the service goes on
        self.assertEqual(response.status, 200)

    def test_sigterm_stops_the_service_cleanly(self):
        harness = Harness().wait_until_serving()
        connection = harness.connection()
        response, _ = post(connection, "/broker/xml")  # left open: the stop closes it
        self.assertEqual(response.status, 200)
        harness.stop_cleanly()
        connection.close()

    def test_port_in_use_is_a_logged_failure(self):
        second = Harness(port=self.harness.port)
        returncode = second.process.wait(timeout=60)  # it ends by itself
        log = second.log()
        shutil.rmtree(second.folder, ignore_errors=True)
        self.assertEqual(returncode, 1)
        self.assertIn("WebServerThread started - listening on https://+:%d/broker/"
                      % self.harness.port, log)
        self.assertIn("Failure: errorCode=0x800700b7", log)
        self.assertIn("Cannot create a file when that file already exists.", log)


class CertificateEndpointTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="xmlapi-client-certs-")
        root, cls.alice = make_client_certificates(cls.folder)
        cls.harness = Harness("--certificate-endpoint", "--client-ca", root).wait_until_serving()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)
        cls.harness.stop_cleanly()

    def test_certificate_endpoint_needs_a_client_certificate(self):
        for certificate, expected in [(None, 403), (self.alice, 200)]:
            with self.subTest(with_certificate=certificate is not None):
                connection = self.harness.connection(client_context(certificate=certificate))
                response, _ = post(connection, "/brokercert/xml")
                connection.close()
                self.assertEqual(response.status, expected)

    def test_xml_endpoint_needs_none(self):
        connection = self.harness.connection()
        response, _ = post(connection, "/broker/xml")
        connection.close()
        self.assertEqual(response.status, 200)


if __name__ == "__main__":
    unittest.main()
