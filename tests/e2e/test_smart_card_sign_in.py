#!/usr/bin/env python3
"""Smart-card sign-in over HTTPS with a test CA imported into "Root" and a user certificate that
names its owner by UPN: the certificate sent in the request, then a desktop connection whose
"StartSession" carries the PIN (the trace log shows it only as REDACTED); with certificate sign-in
over TLS, the client follows the redirect to /brokercert/xml presenting its certificate and back,
and is signed in; with certificate sign-in disabled, the same request is refused.

usage: test_smart_card_sign_in.py BIN_DIR
Exits 77 (skipped) when a program or plug-in it needs, or the openssl tool, is missing.
"""

import http.client
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from service_harness import Daemon, GROUP, SKIPPED, broker, run_tests, session_cookie, tls_context

BIN_DIR = ""
UPN = "carda@e2e.example.test"
PIN = "Pin-Card-e2e-7531"
SCENARIO = {"domains": ["E2E-DESKTOP"], "maxSessions": 20, "sessions": [],
            "startSession": {"ports": {"RDP": "3389"}}}
XMLAPI_KEY = "HKLM\\Software\\Velmora\\Arvenna\\Agent\\Configuration\\XMLAPI"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_certificates(folder):
    """A test CA and a client certificate issued by it with the UPN; their PEM file names."""
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", "ca.key", "-out", "ca.pem", "-days", "30", "-subj", "/CN=E2E Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", "card.key", "-out", "card.csr", "-subj", "/CN=Card A", cwd=folder)
    with open(os.path.join(folder, "card.ext"), "w", encoding="utf-8") as out:
        out.write("extendedKeyUsage=clientAuth,1.3.6.1.4.1.311.20.2.2\n"
                  f"subjectAltName=otherName:1.3.6.1.4.1.311.20.2.3;UTF8:{UPN}\n")
    openssl("x509", "-req", "-in", "card.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "card.pem", "-days", "10", "-extfile", "card.ext",
            cwd=folder)
    return os.path.join(folder, "ca.pem"), os.path.join(folder, "card.pem"), \
        os.path.join(folder, "card.key")


def cert_screen(certificate_pem=None, accept=None):
    params = f"<param><name>smartCardPIN</name><values><value>{PIN}</value></values></param>"
    if certificate_pem is not None:
        params += ("<param><name>x509Cert</name><values><value>%s</value></values></param>"
                   % certificate_pem)
    if accept is not None:
        params += f"<param><name>accept</name><values><value>{accept}</value></values></param>"
    return ("<do-submit-authentication><screen><name>cert-auth</name><params>%s</params>"
            "</screen></do-submit-authentication>" % params)


class SmartCardService:
    """tellbusd with the test CA in "Root", the card's owner as a member of the group, and the
    given certificate settings."""

    def __init__(self, folder, certificates, settings):
        self.state_dir = tempfile.mkdtemp(prefix="xmlapi_e2e.")
        ca, _, _ = certificates
        reg = "".join(f"\"{name}\"=\"{value}\"\r\n" for name, value in settings.items())

        self.daemon = Daemon(BIN_DIR, self.state_dir, extra_reg=reg, scenario=SCENARIO)
        if not self.daemon.wait_ready():
            log = self.daemon.log()
            self.close()
            raise AssertionError("no TLS service:\n" + log)
        # The group exists once the service has started.
        self.daemon.ctl("cert", "import", "Root", ca)
        self.sid = self.daemon.ctl("account", "add", "carda", "--upn", UPN, "--password-stdin",
                                   stdin="Card-Owner-Pw-1\n").strip()
        self.daemon.ctl("group", "add-member", GROUP, "carda")

    def close(self):
        self.daemon.kill()
        shutil.rmtree(self.state_dir, ignore_errors=True)

    def post(self, path, body, cookie, context=None):
        connection = http.client.HTTPSConnection("127.0.0.1", self.daemon.https_port,
                                                 context=context or tls_context(), timeout=30)
        try:
            connection.request("POST", path, body, {"Content-Type": "text/xml",
                                                    "Cookie": f"JSESSIONID={cookie}"})
            response = connection.getresponse()
            return response.status, response.getheader("Location"), \
                response.read().decode("utf-8")
        finally:
            connection.close()

    def configure(self):
        status, body, response = self.daemon.post(broker("<get-configuration/>"))
        assert status == 200, body
        return session_cookie(response)


class SmartCardSignInTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="xmlapi_e2e_certs.")
        cls.certificates = make_certificates(cls.folder)
        with open(cls.certificates[1], encoding="utf-8") as pem:
            cls.card_pem = pem.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def start(self, settings):
        service = SmartCardService(self.folder, self.certificates, settings)
        self.addCleanup(service.close)
        return service

    def test_certificate_in_the_request_then_desktop_connection(self):
        service = self.start({"x509CertAuth": "1", "traceBrokerXML": "true"})
        cookie = service.configure()
        status, _, body = service.post("/broker/xml", broker(cert_screen(self.card_pem)), cookie)
        self.assertEqual(status, 200, body)
        answer = ElementTree.fromstring(body)
        self.assertEqual(answer.findtext("submit-authentication/result"), "ok", body)
        self.assertEqual(answer.findtext("submit-authentication/user-sid"), service.sid)

        status, _, body = service.post("/broker/xml", broker(
            "<get-desktop-connection><protocol><name>RDP</name></protocol>"
            "</get-desktop-connection>"), cookie)
        self.assertEqual(ElementTree.fromstring(body).findtext("desktop-connection/result"),
                         "ok", body)
        starts = [entry["request"] for entry in service.daemon.journal()
                  if entry["message"] == "StartSession"]
        self.assertEqual(len(starts), 1)
        self.assertIn(["SMARTCARDPIN", PIN], starts[0])

        log = service.daemon.log()
        self.assertIn("REDACTED", log)
        self.assertEqual([line for line in log.splitlines() if PIN in line], [])

    def test_certificate_on_the_tls_handshake_with_redirects(self):
        service = self.start({"x509CertAuth": "1", "x509SSLCertAuth": "true"})
        _, card, key = self.certificates
        with_card = tls_context()
        with_card.load_cert_chain(card, key)
        cookie = service.configure()
        document = broker(cert_screen(accept="true"))
        path, context, answers = "/broker/xml", None, []
        for _ in range(4):
            status, location, body = service.post(path, document, cookie, context)
            answers.append((status, location))
            if status != 307:
                break
            path = location.split(str(service.daemon.https_port), 1)[1]
            context = with_card if path.lower() == "/brokercert/xml" else None
        self.assertEqual([a[0] for a in answers], [307, 307, 200], answers)
        self.assertTrue(answers[0][1].endswith("/brokercert/xml"), answers)
        self.assertTrue(answers[1][1].endswith("/broker/xml"), answers)
        answer = ElementTree.fromstring(body)
        self.assertEqual(answer.findtext("submit-authentication/result"), "ok", body)
        self.assertEqual(answer.findtext("submit-authentication/user-sid"), service.sid)

    def test_refused_while_certificate_sign_in_is_disabled(self):
        service = self.start({"x509CertAuth": "0"})
        cookie = service.configure()
        status, _, body = service.post("/broker/xml", broker(cert_screen(self.card_pem)), cookie)
        self.assertEqual(status, 200, body)
        self.assertNotEqual(
            ElementTree.fromstring(body).findtext("submit-authentication/result"), "ok", body)
        self.assertIn("Smart Card authentication is not enabled", body)


if __name__ == "__main__":
    if shutil.which("openssl") is None:
        print("SKIPPED: the openssl tool is missing")
        sys.exit(SKIPPED)
    run_tests()
