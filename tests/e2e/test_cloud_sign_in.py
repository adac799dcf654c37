#!/usr/bin/env python3
"""Cloud identity sign-in over HTTPS on a machine joined to the cloud directory: a device id, a
device certificate issued by "MS-Organization-P2P-Access", an issuer of assertions in "Cloud Token
Issuer" and a cloud account. "get-configuration" offers the cloud screen with a request signed by
the device key; the test, as the client and its identity provider, signs an assertion for the
nonce of that request and posts the reply; the user is signed in, the desktop connection's
"StartSession" carries "ENTRAAUTH" with the assertion (shown as "REDACTED" in the trace log), and
the same reply posted again is refused.

usage: test_cloud_sign_in.py BIN_DIR
Exits 77 (skipped) when a program or plug-in it needs is not built, or the openssl command is
missing (it signs the assertion: the standard library has no RSA).
"""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

from service_harness import (Daemon, GROUP, KeptAliveClient, SKIPPED, broker, run_tests,
                             session_cookie)

BIN_DIR = ""
DEVICE_ID = "6F1C1A52-1D7E-4D83-9BDE-0B7B0E0F3A11"
UPN = "ada@cloud.example"
RESOURCE = "rdp.e2e.invalid/agent"
AUDIENCE = f"ms-device-service://{RESOURCE}/id/{DEVICE_ID}"
SETTINGS = ("\"traceBrokerXML\"=\"true\"\r\n\"RdsAadAuthEnabled\"=\"true\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\Platform]\r\n"
            f"\"CloudDeviceId\"=\"{DEVICE_ID}\"\r\n"
            f"\"CloudResourceHostPath\"=\"{RESOURCE}\"\r\n")
SCENARIO = {"domains": ["E2E-DESKTOP"], "maxSessions": 5, "sessions": [],
            "startSession": {"ports": {"RDP": "3389"}}}

GET_CONFIGURATION = broker(
    "<get-configuration><have-authentication-types><name>entramivo</name>"
    "</have-authentication-types></get-configuration>")
GET_DESKTOP_CONNECTION = broker(
    "<get-desktop-connection>"
    "<desktop-id>cn=desktop1,ou=applications,dc=vdi,dc=dakmere,dc=int</desktop-id>"
    "<protocol><name>RDP</name></protocol></get-desktop-connection>")


def sign_in(reply):
    return broker(
        "<do-submit-authentication><screen><name>entramivo</name><params>"
        f"<param><name>password</name><values><value>{reply}</value></values></param>"
        "</params></screen></do-submit-authentication>")


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def unb64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def openssl(*args, stdin=None):
    return subprocess.run(["openssl", *args], input=stdin, capture_output=True,
                          check=True).stdout


class CloudSignInTest(KeptAliveClient, unittest.TestCase):

    def setUp(self):
        self.state_dir = tempfile.mkdtemp(prefix="xmlapi_e2e.")
        self.addCleanup(shutil.rmtree, self.state_dir, ignore_errors=True)
        self.make_keys()
        self.daemon = Daemon(BIN_DIR, self.state_dir, extra_reg=SETTINGS, scenario=SCENARIO,
                             before_start=self.import_certificates)
        self.addCleanup(self.daemon.kill)
        self.assertTrue(self.daemon.wait_ready(), "no TLS service:\n" + self.daemon.log())
        self.user_sid = self.daemon.ctl("account", "add", "ada", "--cloud", "--upn", UPN).strip()
        self.daemon.ctl("group", "add-member", GROUP, self.user_sid)
        self.open_connection()

    def path(self, name):
        return os.path.join(self.state_dir, name)

    def make_keys(self):
        """The P2P issuer, the device certificate it issued, and the assertion issuer."""
        def self_signed(name, subject):
            openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", subject, "-keyout", self.path(name + ".key"),
                    "-out", self.path(name + ".pem"))
        self_signed("p2p", "/CN=MS-Organization-P2P-Access")
        self_signed("issuer", "/CN=Cloud Token Issuer")
        openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={DEVICE_ID}",
                "-keyout", self.path("device.key"), "-out", self.path("device.csr"))
        openssl("x509", "-req", "-in", self.path("device.csr"), "-days", "2",
                "-CA", self.path("p2p.pem"), "-CAkey", self.path("p2p.key"),
                "-set_serial", "7", "-out", self.path("device.pem"))

    def import_certificates(self, daemon):
        daemon.ctl("cert", "import", "AAD Token Issuer", self.path("p2p.pem"))
        daemon.ctl("cert", "import", "My", self.path("device.pem"),
                   "--key", self.path("device.key"))
        daemon.ctl("cert", "import", "Cloud Token Issuer", self.path("issuer.pem"))


    def verifies(self, signed_text, signature, certificate):
        public_key = openssl("x509", "-in", certificate, "-noout", "-pubkey")
        with open(self.path("public.pem"), "wb") as out:
            out.write(public_key)
        with open(self.path("signature.bin"), "wb") as out:
            out.write(signature)
        result = subprocess.run(
            ["openssl", "dgst", "-sha256", "-verify", self.path("public.pem"),
             "-signature", self.path("signature.bin")],
            input=signed_text.encode("ascii"), capture_output=True)
        return result.returncode == 0

    def offered_request(self):
        """The payload of the signed request "get-configuration" offers, checked against the
        device certificate."""
        configuration, response = self.post(GET_CONFIGURATION, "configuration")
        self.assertEqual(configuration.findtext("result"), "ok")
        self.cookie = session_cookie(response)
        auth_data = configuration.findtext("authentication/entramivo-capa/auth-data")
        self.assertTrue(auth_data, ElementTree.tostring(configuration) + self.daemon.log().encode())
        header, payload, signature = auth_data.split(".")
        self.assertEqual(json.loads(unb64url(header)), {"alg": "RS256", "typ": "JWT"})
        self.assertTrue(self.verifies(f"{header}.{payload}", unb64url(signature),
                                      self.path("device.pem")))
        request = json.loads(unb64url(payload))
        self.assertEqual(request["deviceId"], DEVICE_ID)
        self.assertEqual(request["requestId"], "80609041730904")
        return request

    def assertion(self, nonce):
        """The RDP assertion the identity provider issues for `nonce`."""
        header = b64url(json.dumps({"alg": "RS256", "typ": "JWT"}).encode())
        claims = b64url(json.dumps({"upn": UPN, "aud": AUDIENCE, "nonce": nonce,
                                    "exp": int(time.time()) + 300}).encode())
        signature = openssl("dgst", "-sha256", "-sign", self.path("issuer.key"),
                            stdin=f"{header}.{claims}".encode())
        return f"{header}.{claims}.{b64url(signature)}"

    def reply(self, request, assertion):
        payload = {"cmd": "authenticate", "ver": "2", "req": False,
                   "requestId": request["requestId"], "status": 0, "rdpAssertion": assertion}
        header = b64url(json.dumps({"alg": "none"}).encode())
        return f"{header}.{b64url(json.dumps(payload).encode())}."

    def test_cloud_account_signs_in_and_its_session_start_carries_the_assertion(self):
        request = self.offered_request()
        assertion = self.assertion(request["deviceNonce"])
        reply = self.reply(request, assertion)
        answer, _ = self.post(sign_in(reply), "submit-authentication")
        self.assertEqual(answer.findtext("result"), "ok",
                         ElementTree.tostring(answer) + self.daemon.log().encode())

        connection, _ = self.post(GET_DESKTOP_CONNECTION, "desktop-connection")
        self.assertEqual(connection.findtext("result"), "ok", ElementTree.tostring(connection))
        starts = [e for e in self.daemon.journal() if e["message"] == "StartSession"]
        self.assertEqual(len(starts), 1)
        bag = dict((name, value) for name, value in starts[0]["request"])
        self.assertNotIn("PASSWORD", bag)
        entra = dict((name, value) for name, value in bag["ENTRAAUTH"])
        self.assertEqual(entra, {"RDPASSERTION": assertion, "RESOURCEURI": AUDIENCE,
                                 "ENABLED": True, "CORRELATIONID": request["correlationId"]})

        log = self.daemon.log()
        self.assertIn('RDPASSERTION = "REDACTED"', log)
        self.assertNotIn(assertion.split(".")[2], log)

        # The same reply a second time: its nonce is spent.
        self.cookie = None
        self.offered_request()
        again, _ = self.post(sign_in(reply), "submit-authentication")
        self.assertNotEqual(again.findtext("result"), "ok", ElementTree.tostring(again))
        self.assertIn("nonce is unknown, used or expired", self.daemon.log())


if __name__ == "__main__":
    if shutil.which("openssl") is None:
        print("SKIPPED: the openssl command is missing")
        sys.exit(SKIPPED)
    run_tests()
