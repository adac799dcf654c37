#!/usr/bin/env python3
"""GSSAPI sign-in over HTTPS against tellbusd with the plug-in and the simulated agent, whose
"WinAuth" runs scripted Kerberos exchanges: a two-leg sign-in with channel binding followed by
the launch items and a desktop connection; a "do-gssapi-call" that hands the user's password
over the context so that the next "StartSession" carries it; a user outside the
direct-connection group refused. After each, the contexts the agent still holds are the ones the
client session needs (none once it is over), and no user context is left behind.

usage: test_gssapi_sign_in.py BIN_DIR
Exits 77 (skipped) when a program or plug-in it needs is not built.
"""

import os
import shutil
import sqlite3
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from service_harness import Daemon, GROUP, KeptAliveClient, broker, run_tests, session_cookie

BIN_DIR = ""
SPN = "HOST/e2e-desktop.example.test"
PASSWORD = "Corr3ct-Horse#Battery"
EXTERNAL_ADDRESS = "203.0.113.7"

GET_CONFIGURATION = broker(
    "<get-configuration><have-authentication-types><name>gssapi-v2</name>"
    "</have-authentication-types></get-configuration>")
GET_LAUNCH_ITEMS = broker(
    "<get-launch-items><desktops><supported-protocols><protocol><name>RDP</name></protocol>"
    "</supported-protocols></desktops></get-launch-items>")
GET_DESKTOP_CONNECTION = broker(
    "<get-desktop-connection>"
    "<desktop-id>cn=desktop1,ou=applications,dc=vdi,dc=dakmere,dc=int</desktop-id>"
    "<protocol><name>RDP</name></protocol>"
    "<environment-information><TZID>Europe/Paris</TZID></environment-information>"
    "</get-desktop-connection>")
DO_LOGOUT = broker("<do-logout></do-logout>")


def params_xml(params):
    return "<params>%s</params>" % "".join(
        "<param><name>%s</name><values><value>%s</value></values></param>" % pair
        for pair in params)


def gssapi_leg(context_id, token):
    return broker(
        "<do-submit-authentication><screen><name>gssapi</name>%s</screen>"
        "</do-submit-authentication>" % params_xml([
            ("type", "kerberos"), ("action", "transportSecurityContext"),
            ("clientContextId", context_id), ("data", token)]))


def settings(install_dir):
    """A domain-joined machine, XML tracing on, an external address, the time-zone folder."""
    return ("\"traceBrokerXML\"=\"true\"\r\n"
            f"\"ExternalIPAddress\"=\"{EXTERNAL_ADDRESS}\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Arvenna]\r\n"
            f"\"AgentInstallPath\"=\"{install_dir}/\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\Platform]\r\n"
            "\"JoinedDomain\"=\"EXAMPLE\"\r\n")


def value(bag, name):
    for entry_name, entry_value in bag:
        if entry_name == name:
            return entry_value
    return None


class GssapiSignInTest(KeptAliveClient, unittest.TestCase):

    def setUp(self):
        self.state_dir = tempfile.mkdtemp(prefix="xmlapi_e2e.")
        self.addCleanup(shutil.rmtree, self.state_dir, ignore_errors=True)
        os.makedirs(os.path.join(self.state_dir, "bin"))
        with open(os.path.join(self.state_dir, "bin", "tzidToWindows.properties"), "w") as out:
            out.write("Europe/Paris=Romance Standard Time\n")
        self.daemon = Daemon(BIN_DIR, self.state_dir, extra_reg=settings(self.state_dir),
                             scenario={"winauth": {"spn": SPN}})
        self.addCleanup(self.daemon.kill)
        self.assertTrue(self.daemon.wait_ready(), "no TLS service:\n" + self.daemon.log())
        self.alice_sid = self.daemon.ctl("account", "add", "alice", "--password-stdin",
                                         stdin=PASSWORD + "\n").strip()
        self.bob_sid = self.daemon.ctl("account", "add", "bob", "--password-stdin",
                                       stdin=PASSWORD + "\n").strip()
        self.daemon.ctl("group", "add-member", GROUP, "alice")
        self.daemon.control("PUT", "/state", self.scenario())
        self.open_connection()

    def group_sid(self):
        with sqlite3.connect(os.path.join(self.state_dir, "state.db")) as db:
            return db.execute("SELECT sid FROM acct_groups WHERE name = ?", (GROUP,)).fetchone()[0]

    def scenario(self):
        return {"domains": ["EXAMPLE"], "maxSessions": 2, "winauth": {
            "spn": SPN, "requireChannelBinding": True,
            "principals": [
                {"username": "EXAMPLE\\alice", "protocol": "kerberos", "userSID": self.alice_sid,
                 "groups": ["S-1-5-21-1-2-3-513", self.group_sid()],
                 "legs": [["alice-1", "agent-1"], ["alice-2", ""]]},
                {"username": "bob@example.test", "protocol": "kerberos", "userSID": self.bob_sid,
                 "groups": ["S-1-5-21-1-2-3-513"], "legs": [["bob-1", ""]]}],
            "sealed": {"sealed-password": PASSWORD}}}


    def configure(self):
        configuration, response = self.post(GET_CONFIGURATION, "configuration")
        self.assertEqual(configuration.findtext("result"), "ok")
        self.cookie = session_cookie(response)
        return configuration.findtext("authentication/gssapi-capa/cbt")

    def winauth_state(self):
        winauth = self.daemon.control("GET", "/state")["winauth"]
        return winauth["openContexts"], winauth["userContexts"]

    def sign_in_alice(self):
        cbt = self.configure()
        self.assertTrue(cbt)
        first, _ = self.post(gssapi_leg("ctx-1", "alice-1"), "submit-authentication")
        self.assertEqual(first.findtext("result"), "partial", ElementTree.tostring(first))
        self.assertEqual(first.findtext("authentication/screen/params/param/values/value"),
                         "agent-1")
        answer, _ = self.post(gssapi_leg("ctx-1", "alice-2"), "submit-authentication")
        self.assertEqual(answer.findtext("result"), "ok", ElementTree.tostring(answer))
        self.assertEqual(answer.findtext("user-sid"), self.alice_sid)
        return cbt

    def start_sessions(self):
        return [e for e in self.daemon.journal() if e["message"] == "StartSession"]

    def test_member_signs_in_lists_the_desktop_and_connects(self):
        cbt = self.sign_in_alice()
        legs = [e["request"] for e in self.daemon.journal()
                if e["message"] == "GSSAPI_ProcessServerContext"]
        self.assertEqual(value(legs[0], "cbt-string"), cbt)
        self.assertEqual(value(legs[0], "TargetPrincipal"), SPN)
        self.assertIsNone(value(legs[1], "cbt-string"))
        self.assertEqual(self.winauth_state(), (["ctx-1"], []))

        items, _ = self.post(GET_LAUNCH_ITEMS, "launch-items")
        self.assertIsNotNone(items.find("desktops/desktop"), ElementTree.tostring(items))
        answer, _ = self.post(GET_DESKTOP_CONNECTION, "desktop-connection")
        self.assertEqual(answer.findtext("result"), "ok", ElementTree.tostring(answer))
        start = self.start_sessions()[0]["request"]
        self.assertEqual(value(start, "BROKERUSERSID"), self.alice_sid)
        self.assertEqual(value(start, "USERNAME"), "alice")
        self.assertEqual(value(start, "DOMAINNAME"), "EXAMPLE")

        self.post(DO_LOGOUT, "logout")
        self.assertEqual(self.winauth_state(), ([], []))

    def test_password_handed_over_the_context_reaches_the_session_start(self):
        self.sign_in_alice()
        call, _ = self.post(broker("<do-gssapi-call>%s</do-gssapi-call>" % params_xml([
            ("type", "kerberos"), ("action", "transportCredentials"),
            ("clientContextId", "ctx-1"), ("logonType", "wsAuth_LogonPassword"),
            ("username", "alice"), ("domain", "EXAMPLE"), ("password", "sealed-password")])),
            "gssapi-call")
        self.assertEqual(call.findtext("result"), "ok", ElementTree.tostring(call))
        self.assertEqual(self.winauth_state(), ([], []))

        answer, _ = self.post(GET_DESKTOP_CONNECTION, "desktop-connection")
        self.assertEqual(answer.findtext("result"), "ok", ElementTree.tostring(answer))
        self.assertEqual(value(self.start_sessions()[0]["request"], "PASSWORD"), PASSWORD)
        self.assertNotIn(PASSWORD, self.daemon.log())

    def test_user_outside_the_group_is_refused_and_leaves_nothing_open(self):
        self.configure()
        answer, _ = self.post(gssapi_leg("ctx-b", "bob-1"), "submit-authentication")
        self.assertEqual(answer.findtext("result"), "error")
        self.assertEqual(answer.findtext("user-message"), "You are not entitled to use the system.")
        self.assertEqual(self.winauth_state(), ([], []))
        messages = [e["message"] for e in self.daemon.journal() if e["to"] == "WinAuth"]
        self.assertEqual(messages[-5:], [
            "GSSAPI_ProcessServerContext", "GSSAPI_ConvertToUserContext", "getUserInfo",
            "releaseUserCtx", "GSSAPI_CloseSecurityContext"])
        items, _ = self.post(GET_LAUNCH_ITEMS, "launch-items")
        self.assertEqual(items.findtext("error-code"), "NOT_AUTHENTICATED")


if __name__ == "__main__":
    run_tests()
