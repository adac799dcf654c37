#!/usr/bin/env python3
"""Secrets never reach the log, however the client writes them: tellbusd at trace level with the
broker XML traced, password sign-ins whose password parameter is named or written in each way the
service reads as the password (any case, a character reference in the name, an attribute on the
value, quotes and markup in the value), a password change written the same ways, smart-card PINs
and a PIN passed over a security context, and a desktop connection that hands the password to
the agent. Every sign-in succeeds; afterwards the whole log is searched for every secret and holds
none of them.

usage: test_log_redaction.py BIN_DIR
Exits 77 (skipped) when a program or plug-in it needs is not built.
"""

import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from service_harness import Daemon, GROUP, broker, run_tests, session_cookie

BIN_DIR = ""
DOMAIN = "E2E-DESKTOP"
TRACE_XML = "\"traceBrokerXML\"=\"true\"\r\n"
SCENARIO = {"domains": [DOMAIN], "maxSessions": 20, "sessions": [],
            "startSession": {"ports": {"RDP": "3389"}}}


def param(name, value, value_open="<value>"):
    """A parameter as the client writes it: `name` and `value` are markup, inserted as given."""
    return f"<param><name>{name}</name><values>{value_open}{value}</value></values></param>"


# The ways of writing the password parameter: (account, password as the account has it, the
# password parameter as the client writes it, the parts of the password the log must not show).
SPELLINGS = [
    ("plain", "Plain-Pw-e2e-1", param("password", "Plain-Pw-e2e-1"), ["Plain-Pw-e2e-1"]),
    ("capital", "Capital-Pw-e2e-1", param("Password", "Capital-Pw-e2e-1"),
     ["Capital-Pw-e2e-1"]),
    ("upper", "Upper-Pw-e2e-1", param("PASSWORD", "Upper-Pw-e2e-1"), ["Upper-Pw-e2e-1"]),
    ("reference", "Reference-Pw-e2e-1", param("pass&#119;ord", "Reference-Pw-e2e-1"),
     ["Reference-Pw-e2e-1"]),
    ("attribute", "Attribute-Pw-e2e-1",
     param("password", "Attribute-Pw-e2e-1", '<value a="1">'), ["Attribute-Pw-e2e-1"]),
    ("quote", 'Quote"Tail-Pw-e2e-1', param("password", 'Quote"Tail-Pw-e2e-1'),
     ["Tail-Pw-e2e-1"]),
    ("escapedquote", 'Quote"Tail-Pw-e2e-2', param("Password", "Quote&quot;Tail-Pw-e2e-2"),
     ["Tail-Pw-e2e-2"]),
    ("markup", "Markup</value>Tail-Pw-e2e-3",
     param("password", "Markup&lt;/value&gt;Tail-Pw-e2e-3"), ["Tail-Pw-e2e-3"]),
]
CHANGER = ("changer", "Old-Pw-e2e-1")
NEW_PASSWORD = 'New"Tail-Pw-e2e-4'
PIN_PARAMS = [
    param("smartCardPIN", "Pin-Camel-e2e-1"),
    param("SMARTCARDPIN", "Pin-Upper-e2e-1"),
    param("smartcardpin", "Pin-Lower-e2e-1"),
    param("smartCard&#80;IN", "Pin-Reference-e2e-1"),
    param("smartCardPIN", '12"Pin-Quote-e2e-1'),
    param("smartCardPIN", "Pin-Attribute-e2e-1", '<value a="1">'),
]
PINS = ["Pin-Camel-e2e-1", "Pin-Upper-e2e-1", "Pin-Lower-e2e-1", "Pin-Reference-e2e-1",
        "Pin-Quote-e2e-1", "Pin-Attribute-e2e-1", "Pin-Gssapi-e2e-1"]


def screen(name, params):
    return ("<do-submit-authentication><screen><name>%s</name><params>%s</params></screen>"
            "</do-submit-authentication>" % (name, "".join(params)))


def sign_in_screen(user, password_param):
    return screen("windows-password",
                  [param("username", user), param("domain", DOMAIN), password_param])


class LogRedactionTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.state_dir = tempfile.mkdtemp(prefix="xmlapi_e2e.")
        cls.daemon = Daemon(BIN_DIR, cls.state_dir, extra_reg=TRACE_XML, scenario=SCENARIO)
        if not cls.daemon.wait_ready():
            log = cls.daemon.log()
            cls.tearDownClass()
            raise AssertionError("no TLS service:\n" + log)
        cls.sids = {}
        accounts = [(user, password, []) for user, password, _, _ in SPELLINGS]
        accounts.append((CHANGER[0], CHANGER[1], ["--must-change-password"]))
        for user, password, options in accounts:
            cls.sids[user] = cls.daemon.ctl("account", "add", user, "--password-stdin", *options,
                                            stdin=password + "\n").strip()
            cls.daemon.ctl("group", "add-member", GROUP, user)

    @classmethod
    def tearDownClass(cls):
        cls.daemon.kill()
        shutil.rmtree(cls.state_dir, ignore_errors=True)

    def configure(self):
        """A new client session's cookie."""
        status, body, response = self.daemon.post(broker("<get-configuration/>"))
        self.assertEqual(status, 200, body)
        return session_cookie(response)

    def submit(self, cookie, *requests):
        status, body, _ = self.daemon.post(broker(*requests), cookies={"JSESSIONID": cookie})
        self.assertEqual(status, 200, body)
        return ElementTree.fromstring(body)

    def assert_signed_in(self, answer, user):
        self.assertEqual(answer.findtext("submit-authentication/result"), "ok",
                         ElementTree.tostring(answer))
        self.assertEqual(answer.findtext("submit-authentication/user-sid"), self.sids[user])

    def test_every_spelling_signs_in(self):
        for user, _, password_param, _ in SPELLINGS:
            with self.subTest(user):
                cookie = self.configure()
                self.assert_signed_in(self.submit(cookie, sign_in_screen(user, password_param)),
                                      user)

    def test_desktop_connection_hands_on_the_password(self):
        """The agent's "StartSession" carries the clear password: its trace lines are blanked."""
        user, _, password_param, _ = SPELLINGS[1]
        cookie = self.configure()
        self.assert_signed_in(self.submit(cookie, sign_in_screen(user, password_param)), user)
        answer = self.submit(cookie, "<get-desktop-connection><protocol><name>RDP</name>"
                                     "</protocol></get-desktop-connection>")
        self.assertEqual(answer.findtext("desktop-connection/result"), "ok",
                         ElementTree.tostring(answer))

    def test_password_change_written_any_way(self):
        user, old_password = CHANGER
        cookie = self.configure()
        answer = self.submit(cookie, sign_in_screen(user, param("password", old_password)))
        self.assertEqual(answer.findtext("submit-authentication/authentication/screen/name"),
                         "windows-password-expired", ElementTree.tostring(answer))
        answer = self.submit(cookie, screen("windows-password-expired", [
            param("OLDPASSWORD", old_password),
            param("NewPassword1", NEW_PASSWORD),
            param("newpass&#119;ord2", NEW_PASSWORD.replace('"', "&quot;"))]))
        self.assert_signed_in(answer, user)

    def test_pins_are_sent(self):
        """The PINs go through the traced request, whatever the service answers them."""
        for pin_param in PIN_PARAMS:
            cookie = self.configure()
            self.submit(cookie, screen("cert-auth", [pin_param, param("x509Cert", "MIIB")]))
        cookie = self.configure()
        self.submit(cookie, "<do-gssapi-call>%s</do-gssapi-call>"
                    % param("pin", "Pin-Gssapi-e2e-1"))

    def test_zz_no_secret_in_the_log(self):
        """Runs last (tests run in name order), once every secret has been sent."""
        log = self.daemon.log()
        for line in ("ProcessClientRequest", "Req Bag:", "do-submit-authentication bag:",
                     "do-submit-authentication params:", "StartSession request bag:",
                     "REDACTED"):
            self.assertIn(line, log)
        secrets = [part for _, _, _, parts in SPELLINGS for part in parts]
        secrets += [CHANGER[1], "Tail-Pw-e2e-4"] + PINS
        for secret in secrets:
            leaks = [line for line in log.splitlines() if secret in line]
            self.assertEqual(leaks, [], secret)


if __name__ == "__main__":
    run_tests()
