#!/usr/bin/env python3
"""Password sign-in against tellbusd with the plug-in and the simulated agent: accounts made with
tellbusctl sign in after "get-configuration", three wrong passwords end the client session, an
account that must change its password does so through the expired-password screen, a key-tagged
password is deciphered through the key vault, and a user outside the direct-connection users
group is refused. No password ever reaches the service's log, which runs at trace level with the
broker XML traced.

usage: test_sign_in.py BIN_DIR
Exits 77 (skipped) when a program or plug-in it needs is not built.
"""

import json
import os
import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from xml.sax.saxutils import escape

from service_harness import Daemon, GROUP, broker, run_tests, session_cookie

BIN_DIR = ""
GROUP_COMMENT = ("Members of this group are granted the right to logon to Orrin Agent "
                 "Direct-Connection")
DOMAIN = "E2E-DESKTOP"  # the machine's own accounts
TRACE_XML = "\"traceBrokerXML\"=\"true\"\r\n"
GET_CONFIGURATION = broker("<get-configuration/>")
VAULT_KEY = "e2esignin"
# name: (password, tellbusctl options, member of the direct-connection users group)
ACCOUNTS = {
    "alice": ("Alice-Pw-e2e-1", [], True),
    "bob": ("Bob-Pw-e2e-1", [], True),
    "carol": ("Carol-Old-Pw-1", ["--must-change-password"], True),
    "dave": ("Dave-Tagged-Pw-1", [], True),
    "mallory": ("Mallory-Pw-1", [], False),
}
WRONG_PASSWORDS = ["Wrong-Pw-e2e-1", "Wrong-Pw-e2e-2", "Wrong-Pw-e2e-3"]
NEW_PASSWORD = "Carol-New-Pw-2"


def screen(name, params):
    values = "".join(
        f"<param><name>{key}</name><values><value>{escape(value)}</value></values></param>"
        for key, value in params)
    return ("<do-submit-authentication><screen><name>%s</name><params>%s</params></screen>"
            "</do-submit-authentication>" % (name, values))


def password_screen(user, password):
    return screen("windows-password",
                  [("username", user), ("domain", DOMAIN), ("password", password)])


class SignInTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.state_dir = tempfile.mkdtemp(prefix="xmlapi_e2e.")
        cls.sids = {}
        scenario = {"domains": [DOMAIN], "maxSessions": 2, "sessions": []}
        cls.daemon = Daemon(BIN_DIR, cls.state_dir, extra_reg=TRACE_XML, scenario=scenario,
                            before_start=cls.prepare_machine)
        if not cls.daemon.wait_ready():
            log = cls.daemon.log()
            cls.tearDownClass()
            raise AssertionError("no TLS service:\n" + log)

    @classmethod
    def prepare_machine(cls, daemon):
        """The group as the service makes it, but without its default member (every signed-in
        user), so that only the accounts named members may sign in; the accounts; a vault key."""
        daemon.ctl("group", "add", GROUP, "--comment", GROUP_COMMENT)
        for name, (password, options, member) in ACCOUNTS.items():
            cls.sids[name] = daemon.ctl("account", "add", name, "--password-stdin", *options,
                                        stdin=password + "\n").strip()
            if member:
                daemon.ctl("group", "add-member", GROUP, name)
        daemon.ctl("keyvault", "add", VAULT_KEY)

    @classmethod
    def tearDownClass(cls):
        cls.daemon.kill()
        shutil.rmtree(cls.state_dir, ignore_errors=True)

    def configure(self):
        """A new client session: its cookie and the first screen offered."""
        status, body, response = self.daemon.post(GET_CONFIGURATION)
        self.assertEqual(status, 200, body)
        configuration = ElementTree.fromstring(body).find("configuration")
        self.assertEqual(configuration.findtext("result"), "ok", body)
        return session_cookie(response), configuration.find("authentication/screen")

    def submit(self, cookie, *requests):
        """Posts the requests with the session cookie; the parsed broker answer."""
        status, body, _ = self.daemon.post(broker(*requests), cookies={"JSESSIONID": cookie})
        self.assertEqual(status, 200, body)
        return ElementTree.fromstring(body)

    def sign_in(self, cookie, user, password):
        return self.submit(cookie, password_screen(user, password)).find("submit-authentication")

    def assert_signed_in(self, answer, sid):
        self.assertEqual(answer.findtext("result"), "ok", ElementTree.tostring(answer))
        self.assertEqual(answer.findtext("user-sid"), sid)
        self.assertEqual(answer.findtext("idle-timeout"), "900")
        self.assertEqual(answer.findtext("user-activity-interval"), "300")
        self.assertEqual(answer.findtext("max-broker-session-time"), "36000")

    def assert_session_usable(self, cookie, usable):
        answer = self.submit(cookie, "<get-tunnel-connection/>").find("tunnel-connection")
        self.assertEqual(answer.findtext("result"), "ok" if usable else "error")

    def assert_refused(self, answer, user_message):
        self.assertEqual(answer.findtext("result"), "error", ElementTree.tostring(answer))
        self.assertEqual(answer.findtext("error-code"), "AUTHENTICATION_FAILED")
        self.assertEqual(answer.findtext("user-message"), user_message)

    def test_password_sign_in(self):
        cookie, first = self.configure()
        self.assertEqual(first.findtext("name"), "windows-password")
        self.assertEqual([v.text for v in first.findall("params/param/values/value")], [DOMAIN])
        self.assert_session_usable(cookie, False)

        self.assert_signed_in(self.sign_in(cookie, "alice", ACCOUNTS["alice"][0]),
                              self.sids["alice"])
        self.assert_session_usable(cookie, True)

    def test_audit_trail_records_sign_ins_without_secrets(self):
        cookie, _ = self.configure()
        self.sign_in(cookie, "alice", WRONG_PASSWORDS[0])
        self.assert_signed_in(self.sign_in(cookie, "alice", ACCOUNTS["alice"][0]),
                              self.sids["alice"])
        with open(os.path.join(self.state_dir, "audit.log"), encoding="utf-8") as trail:
            text = trail.read()
        records = [json.loads(line) for line in text.splitlines()]
        alice = [r for r in records if r["event"] == "sign-in" and r.get("user") == "alice"]
        self.assertTrue(any(r["result"] == "failure" and r.get("reason") for r in alice), alice)
        success = [r for r in alice if r["result"] == "success"]
        self.assertTrue(success, alice)
        self.assertEqual(success[-1]["method"], "windows-password")
        self.assertEqual(success[-1]["sid"], self.sids["alice"])
        for password, _, _ in ACCOUNTS.values():
            self.assertNotIn(password, text)
        for wrong in WRONG_PASSWORDS:
            self.assertNotIn(wrong, text)

    def test_third_failed_attempt_ends_the_session(self):
        cookie, _ = self.configure()
        for wrong in WRONG_PASSWORDS[:2]:
            answer = self.sign_in(cookie, "bob", wrong)
            self.assertEqual(answer.findtext("result"), "partial")
            self.assertEqual(answer.findtext("authentication/screen/name"), "windows-password")
            params = {p.findtext("name"): [v.text for v in p.findall("values/value")]
                      for p in answer.findall("authentication/screen/params/param")}
            self.assertEqual(params, {"error": ["The user name or password is incorrect."],
                                      "username": ["bob"], "domain": [DOMAIN]})

        self.assert_refused(self.sign_in(cookie, "bob", WRONG_PASSWORDS[2]),
                            "Maximum login attempts exceeded")
        # The ended session cannot be signed in any more, even with the right password.
        self.assert_refused(self.sign_in(cookie, "bob", ACCOUNTS["bob"][0]),
                            "No session allocated")
        self.assert_session_usable(cookie, False)
        fresh, _ = self.configure()
        self.assert_signed_in(self.sign_in(fresh, "bob", ACCOUNTS["bob"][0]), self.sids["bob"])

    def test_expired_password_is_changed_on_the_expired_screen(self):
        old_password = ACCOUNTS["carol"][0]
        cookie, _ = self.configure()
        answer = self.sign_in(cookie, "carol", old_password)
        self.assertEqual(answer.findtext("result"), "partial")
        self.assertEqual(answer.findtext("authentication/screen/name"),
                         "windows-password-expired")
        username = answer.find("authentication/screen/params/param")
        self.assertEqual(username.findtext("name"), "username")
        self.assertIsNotNone(username.find("readonly"))
        self.assertEqual(username.findtext("values/value"), "carol")

        answer = self.submit(cookie, screen("windows-password-expired", [
            ("oldPassword", old_password), ("newPassword1", NEW_PASSWORD),
            ("newPassword2", NEW_PASSWORD)])).find("submit-authentication")
        self.assert_signed_in(answer, self.sids["carol"])
        self.assert_session_usable(cookie, True)

        fresh, _ = self.configure()
        self.assert_signed_in(self.sign_in(fresh, "carol", NEW_PASSWORD), self.sids["carol"])

    def test_key_tagged_password(self):
        password = ACCOUNTS["dave"][0]
        tagged = self.daemon.ctl("keyvault", "encrypt", VAULT_KEY, "--text-stdin",
                                 stdin=password + "\n").strip()
        self.assertTrue(tagged.startswith("{" + VAULT_KEY + "-"), tagged)
        self.assertNotIn(password, tagged)
        cookie, _ = self.configure()

        self.assert_signed_in(self.sign_in(cookie, "dave", tagged), self.sids["dave"])
        self.assert_session_usable(cookie, True)

    def test_user_outside_the_group_is_not_entitled(self):
        cookie, _ = self.configure()

        self.assert_refused(self.sign_in(cookie, "mallory", ACCOUNTS["mallory"][0]),
                            "You are not entitled to use the system.")
        self.assert_session_usable(cookie, False)

    def test_zz_no_password_in_the_log(self):
        """Runs last (tests run in name order), once every password has been sent."""
        log = self.daemon.log()
        self.assertIn("do-submit-authentication params:", log)
        secrets = [password for password, _, _ in ACCOUNTS.values()]
        for password in secrets + WRONG_PASSWORDS + [NEW_PASSWORD]:
            self.assertNotIn(password, log)


if __name__ == "__main__":
    run_tests()
