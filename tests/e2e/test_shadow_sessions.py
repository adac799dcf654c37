#!/usr/bin/env python3
"""Collaboration over HTTPS against tellbusd with the plug-in and the simulated agent: two users
sign in and the first starts a desktop; the agent reports that the first user's desktop session
has the second as collaborator; the second user's get-launch-items lists the invitation and
joining it sends "StartShadowSession" into the first user's session; the agent then reports the
first user's session locked, which locks that user's single sign-on and is acknowledged; account
look-ups are answered; and once the first user's client session is freed and its row taken by a
new client, the invitation is gone and a late collaboration report for the old cookie attaches
nothing.

usage: test_shadow_sessions.py BIN_DIR
Exits 77 (skipped) when a program or plug-in it needs is not built.
"""

import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from service_harness import Daemon, GROUP, broker, run_tests, session_cookie, wait_until

BIN_DIR = ""
PASSWORD = "Corr3ct-Horse#Battery"
DOMAIN = "E2E-DESKTOP"
SCENARIO = {"protocols": ["BRISQ", "RDP"], "domains": [DOMAIN], "maxSessions": 5}
SHADOW_ID = "41"
ALLOW_COLLABORATION = ("\r\n[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Arvenna\\Agent\\Configuration]"
                       "\r\n\"AllowCollaboration\"=\"true\"\r\n")

GET_SHADOW_SESSIONS = broker(
    "<get-launch-items><shadow-sessions><supported-protocols><protocol><name>BRISQ</name>"
    "</protocol></supported-protocols></shadow-sessions></get-launch-items>")
GET_DESKTOP_CONNECTION = broker(
    "<get-desktop-connection>"
    "<desktop-id>cn=desktop1,ou=applications,dc=vdi,dc=dakmere,dc=int</desktop-id>"
    "<protocol><name>RDP</name></protocol></get-desktop-connection>")
JOIN_SHADOW = broker(
    "<get-desktop-connection><shadow-session-id>%s</shadow-session-id>"
    "</get-desktop-connection>" % SHADOW_ID)


def sign_in_document(user):
    return broker(
        "<do-submit-authentication><screen><name>windows-password</name><params>"
        "<param><name>username</name><values><value>%s</value></values></param>"
        "<param><name>domain</name><values><value>%s</value></values></param>"
        "<param><name>password</name><values><value>%s</value></values></param>"
        "</params></screen></do-submit-authentication>" % (user, DOMAIN, PASSWORD))


def value(bag, name):
    for entry_name, entry_value in bag:
        if entry_name == name:
            return entry_value
    return None


def values(bag, name):
    return [entry_value for entry_name, entry_value in bag if entry_name == name]


class Client:
    """One client of the service: its own connection and cookie."""

    def __init__(self, test, user):
        self.test = test
        self.user = user
        self.connection = test.daemon.connect()
        test.addCleanup(self.connection.close)
        self.cookie = None

    def post(self, document, tag):
        cookies = {"JSESSIONID": self.cookie} if self.cookie else None
        status, body, response = self.test.daemon.post(document, self.connection, cookies)
        self.test.assertEqual(status, 200, body)
        element = ElementTree.fromstring(body).find(tag)
        self.test.assertIsNotNone(element, body)
        return element, response

    def check_ok(self, document, tag):
        answer, _ = self.post(document, tag)
        self.test.assertEqual(answer.findtext("result"), "ok", ElementTree.tostring(answer))
        return answer

    def sign_in(self):
        _, response = self.post(broker("<get-configuration/>"), "configuration")
        self.cookie = session_cookie(response)
        self.test.assertIsNotNone(self.cookie)
        self.check_ok(sign_in_document(self.user), "submit-authentication")


class ShadowSessionsTest(unittest.TestCase):

    def setUp(self):
        self.state_dir = tempfile.mkdtemp(prefix="xmlapi_e2e.")
        self.addCleanup(shutil.rmtree, self.state_dir, ignore_errors=True)
        self.daemon = Daemon(BIN_DIR, self.state_dir, extra_reg=ALLOW_COLLABORATION,
                             scenario=SCENARIO)
        self.addCleanup(self.daemon.kill)
        self.assertTrue(self.daemon.wait_ready(), "no TLS service:\n" + self.daemon.log())
        self.sids = {}
        for user in ("alice", "bob"):
            self.sids[user] = self.daemon.ctl("account", "add", user, "--password-stdin",
                                              "--full-name", user.capitalize() + " Example",
                                              stdin=PASSWORD + "\n").strip()
            self.daemon.ctl("group", "add-member", GROUP, user)

    def send(self, message, bag, post=False):
        answer = self.daemon.control("POST", "/send", {"worker": "XmlApi", "message": message,
                                                       "bag": bag, "post": post})
        self.assertEqual(answer["respType"], 0, answer)
        return answer

    def session_message(self, event, body):
        self.send("PublishSessionMessage", [["PORTAL", True], ["EVENT", event], ["BODY", body]])

    def offer_to_bob(self, connection_id, session_id):
        self.session_message("COLLABORATIONSTATECHANGE", [
            ["CONNECTIONID", connection_id], ["SESSIONID", session_id],
            ["SESSIONTYPE", "DESKTOP"], ["SESSIONOWNERFULLNAME", "Alice Example"],
            ["SHADOWSESSIONID", SHADOW_ID],
            ["SHADOWSESSIONALLOWEDUSERSIDS", "%s;%s" % (self.sids["bob"], self.sids["bob"])]])

    def posted(self, message):
        """The bags the plug-in sent or posted to "DesktopManager" as `message`."""
        return [entry["request"] for entry in self.daemon.journal()
                if entry["to"] == "DesktopManager" and entry["message"] == message]

    def alice_desktop(self):
        for session in self.daemon.control("GET", "/state")["sessions"]:
            if session.get("BROKERUSERSID") == self.sids["alice"]:
                return session
        self.fail("alice has no desktop session")

    def test_invite_join_lock_and_forget(self):
        alice = Client(self, "alice")
        bob = Client(self, "bob")
        alice.sign_in()
        alice.check_ok(GET_DESKTOP_CONNECTION, "desktop-connection")
        bob.sign_in()
        desktop = self.alice_desktop()
        self.assertEqual(desktop["CONNECTIONID"], alice.cookie)

        self.offer_to_bob(alice.cookie, desktop["SESSIONID"])
        items = bob.check_ok(GET_SHADOW_SESSIONS, "launch-items")
        offers = items.findall("shadow-sessions/shadow-session")
        self.assertEqual(len(offers), 1, ElementTree.tostring(items))
        self.assertEqual(offers[0].findtext("id"), SHADOW_ID)
        self.assertEqual(offers[0].findtext("name"), "Alice Example's Collaborative Session")
        self.assertEqual(offers[0].findtext("type"), "desktop")
        self.assertEqual(offers[0].findtext("protocols/protocol/name"), "BRISQ")
        nothing = alice.check_ok(GET_SHADOW_SESSIONS, "launch-items")
        self.assertEqual(nothing.findall("shadow-sessions/shadow-session"), [])

        self.daemon.control("DELETE", "/journal")
        joined = bob.check_ok(JOIN_SHADOW, "desktop-connection")
        self.assertEqual(joined.findtext("shadow-session-id"), SHADOW_ID)
        self.assertEqual(joined.findtext("protocol"), "BRISQ")
        self.assertEqual(joined.findtext("address"), "127.0.0.1")
        self.assertIsNone(joined.find("password"))
        starts = self.posted("StartShadowSession")
        self.assertEqual(len(starts), 1)
        self.assertEqual(value(starts[0], "SESSIONGUID"), desktop["SESSIONGUID"])
        self.assertEqual(value(starts[0], "BROKERUSERSID"), self.sids["bob"])
        self.assertEqual(self.posted("StartSession"), [], "no desktop of bob's own")

        self.session_message("LOCKED", [["CONNECTIONID", alice.cookie], ["USERDN", "CN=alice"],
                                        ["SESSIONID", desktop["SESSIONID"]], ["LOCKID", "L-7"]])
        self.assertTrue(wait_until(lambda: self.posted("LockAcknowledged"), 10))
        acks = self.posted("LockAcknowledged")
        self.assertEqual(acks, [[["USERDN", "CN=alice"], ["LOCKID", "L-7"]]])
        status = alice.check_ok(broker("<get-authentication-status/>"), "authentication-status")
        self.assertEqual(status.findtext("sso"), "locked")
        status = bob.check_ok(broker("<get-authentication-status/>"), "authentication-status")
        self.assertEqual(status.findtext("sso"), "unlocked")

        self.send("LookupAccountInfo", [["MessageId", "m-1"], ["ACCOUNT", "bob"],
                                        ["ACCOUNT", "nobody"], ["SESSIONID", 3]], post=True)
        self.assertTrue(wait_until(lambda: self.posted("LookupAccountInfoResponse"), 10))
        answer = self.posted("LookupAccountInfoResponse")[0]
        self.assertEqual(value(answer, "MessageId"), "m-1")
        self.assertEqual(values(answer, "InvalidAccount"), ["nobody"])
        self.assertEqual(value(answer, "SESSIONID"), 3)
        bob_account = value(answer, "ValidAccount")
        self.assertEqual(value(bob_account, "Sid"), self.sids["bob"])
        self.assertEqual(value(bob_account, "Name"), "Bob Example")
        self.assertEqual(value(bob_account, "Account"), "e2e-desktop\\bob")

        # Alice's client session ends; a late report for its cookie attaches nothing, and the
        # next client, who gets its row, offers nothing to bob.
        alice.check_ok(broker("<do-logout/>"), "logout")
        self.offer_to_bob(alice.cookie, desktop["SESSIONID"])
        newcomer = Client(self, "alice")
        newcomer.sign_in()
        self.assertEqual(self.daemon.log().count("Allocated free sessionId=0"), 2)
        items = bob.check_ok(GET_SHADOW_SESSIONS, "launch-items")
        self.assertEqual(items.findall("shadow-sessions/shadow-session"), [],
                         ElementTree.tostring(items))
        refused = bob.post(JOIN_SHADOW, "desktop-connection")[0]
        self.assertEqual(refused.findtext("error-message"),
                         "You are not entitled to the specified collaboration session.")


if __name__ == "__main__":
    run_tests()
    unittest.main()
