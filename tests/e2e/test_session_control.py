#!/usr/bin/env python3
"""Session control over HTTPS against tellbusd with the plug-in and the simulated agent: a signed-in
user kills the desktop session it started (the agent gets "LogoutSession" for that session) but
not another user's (nothing is sent), restarts the machine with reset allowed (the configured
restart command runs), unlocks its sessions with the cached password (which reaches the agent but
shows in the log only as "REDACTED", even with XML tracing at trace level), locks its single
sign-on (status locked, unlocking refused), and stores preferences that come back in
get-launch-items and get-user-global-preferences.

usage: test_session_control.py BIN_DIR
Exits 77 (skipped) when a program or plug-in it needs is not built.
"""

import os
import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from service_harness import (Daemon, GROUP, KeptAliveClient, broker, run_tests, session_cookie,
                             wait_until)

BIN_DIR = ""
USER = "alice"
PASSWORD = "Corr3ct-Horse#Battery"
DOMAIN = "E2E-DESKTOP"
OTHER_SID = "S-1-5-21-900-900-900-1500"
SCENARIO = {
    "protocols": ["RDP"],
    "domains": [DOMAIN],
    "maxSessions": 5,
    "sessions": [{"SESSIONID": "7", "STATE": "Connected", "USERSID": OTHER_SID,
                  "BROKERUSERSID": OTHER_SID, "SESSIONTYPE": "DESKTOP",
                  "SESSIONGUID": "0E0E0E0E-0000-4000-8000-000000000007",
                  "CONNECTIONID": "someone-else"}],
}

SIGN_IN = broker(
    "<do-submit-authentication><screen><name>windows-password</name><params>"
    "<param><name>username</name><values><value>%s</value></values></param>"
    "<param><name>domain</name><values><value>%s</value></values></param>"
    "<param><name>password</name><values><value>%s</value></values></param>"
    "</params></screen></do-submit-authentication>" % (USER, DOMAIN, PASSWORD))
GET_LAUNCH_ITEMS = broker(
    "<get-launch-items><desktops><supported-protocols><protocol><name>RDP</name></protocol>"
    "</supported-protocols></desktops></get-launch-items>")
GET_DESKTOP_CONNECTION = broker(
    "<get-desktop-connection>"
    "<desktop-id>cn=desktop1,ou=applications,dc=vdi,dc=dakmere,dc=int</desktop-id>"
    "<protocol><name>RDP</name></protocol></get-desktop-connection>")


def kill_session(number):
    return broker("<kill-session><session-id>%s</session-id></kill-session>" % number)


def value(bag, name):
    for entry_name, entry_value in bag:
        if entry_name == name:
            return entry_value
    return None


class SessionControlTest(KeptAliveClient, unittest.TestCase):

    def setUp(self):
        self.state_dir = tempfile.mkdtemp(prefix="xmlapi_e2e.")
        self.addCleanup(shutil.rmtree, self.state_dir, ignore_errors=True)
        self.restart_marker = os.path.join(self.state_dir, "restarted")
        extra = ("\"traceBrokerXML\"=\"true\"\r\n"
                 "\"resetEnabled\"=\"true\"\r\n\r\n"
                 "[HKEY_LOCAL_MACHINE\\SYSTEM\\Platform]\r\n"
                 f"\"RestartCommand\"=\"touch {self.restart_marker}\"\r\n")
        self.daemon = Daemon(BIN_DIR, self.state_dir, extra_reg=extra, scenario=SCENARIO)
        self.addCleanup(self.daemon.kill)
        self.assertTrue(self.daemon.wait_ready(), "no TLS service:\n" + self.daemon.log())
        self.user_sid = self.daemon.ctl("account", "add", USER, "--password-stdin",
                                        stdin=PASSWORD + "\n").strip()
        self.daemon.ctl("group", "add-member", GROUP, USER)
        self.open_connection()


    def sign_in(self):
        configuration, response = self.post(broker("<get-configuration/>"), "configuration")
        self.cookie = session_cookie(response)
        self.assertIsNotNone(self.cookie)
        answer, _ = self.post(SIGN_IN, "submit-authentication")
        self.assertEqual(answer.findtext("result"), "ok", ElementTree.tostring(answer))

    def start_desktop(self):
        """Starts (or reconnects) the user's desktop; its SESSIONID and SESSIONGUID."""
        answer, _ = self.post(GET_DESKTOP_CONNECTION, "desktop-connection")
        self.assertEqual(answer.findtext("result"), "ok", ElementTree.tostring(answer))
        for session in self.daemon.control("GET", "/state")["sessions"]:
            if session.get("BROKERUSERSID") == self.user_sid:
                return session["SESSIONID"], session["SESSIONGUID"]
        self.fail("no session of the user")

    def sent(self, message):
        return [e["request"] for e in self.daemon.journal()
                if e["to"] == "DesktopManager" and e["message"] == message]

    def check_ok(self, document, tag):
        answer, _ = self.post(document, tag)
        self.assertEqual(answer.findtext("result"), "ok", ElementTree.tostring(answer))
        return answer

    def test_kill_restart_unlock_lock(self):
        self.sign_in()
        session_id, _ = self.start_desktop()

        self.daemon.control("DELETE", "/journal")
        answer, _ = self.post(kill_session(7), "kill-session")
        self.assertEqual(answer.findtext("error-code"), "KILL_SESSION_ERROR")
        self.assertEqual(answer.findtext("error-message"), "Failed to kill session")
        self.assertEqual(self.sent("LogoutSession"), [])

        self.check_ok(kill_session(session_id), "kill-session")
        logouts = self.sent("LogoutSession")
        self.assertEqual(len(logouts), 1)
        self.assertEqual(value(logouts[0], "SESSIONID"), int(session_id))
        self.assertEqual(value(logouts[0], "USERDN"), "CN=%s,CN=ForeignSecurityPrincipals,"
                         "DC=vdi,DC=dakmere,DC=int" % self.user_sid)
        sessions = self.daemon.control("GET", "/state")["sessions"]
        self.assertEqual([s["SESSIONID"] for s in sessions], ["7"])

        self.check_ok(broker("<reset-desktop/>"), "reset-desktop")
        self.assertTrue(wait_until(lambda: os.path.exists(self.restart_marker), 10),
                        "the restart command did not run")

        _, guid = self.start_desktop()
        self.daemon.control("DELETE", "/journal")
        self.check_ok(broker("<unlock-all-sessions/>"), "unlock-all-sessions")
        unlocks = self.sent("UnlockSession")
        self.assertEqual(len(unlocks), 1)
        self.assertEqual(value(unlocks[0], "SESSIONGUID"), guid)
        self.assertEqual(value(unlocks[0], "BROKERUSERSID"), self.user_sid)
        self.assertEqual(value(unlocks[0], "PASSWORD"), PASSWORD)
        self.assertEqual(value(unlocks[0], "SESSIONTYPE"), "DESKTOP")

        self.check_ok(broker("<do-lock/>"), "lock")
        status = self.check_ok(broker("<get-authentication-status/>"), "authentication-status")
        self.assertEqual(status.findtext("sso"), "locked")
        self.assertEqual(status.findtext("time-to-sso-lock"), "0")
        answer, _ = self.post(broker("<unlock-all-sessions/>"), "unlock-all-sessions")
        self.assertEqual(answer.findtext("error-code"), "UNLOCK_ALL_SESSIONS_ERROR")
        unlock = self.check_ok(broker("<do-unlock/>", version="14.0"), "unlock")
        self.assertEqual(unlock.findtext("authentication/screen/name"), "windows-password")

        log = self.daemon.log()
        self.assertIn("ProcessClientUnlockAllSessions(): UnlockSession request bag:", log)
        self.assertIn('PASSWORD = "REDACTED"', log)
        self.assertNotIn(PASSWORD, log)

    def test_preferences_come_back(self):
        self.sign_in()
        self.check_ok(broker(
            "<set-user-desktop-preferences><user-preferences><screensize>large</screensize>"
            "</user-preferences></set-user-desktop-preferences>"), "set-user-desktop-preferences")
        self.check_ok(broker(
            "<set-user-global-preferences><user-preferences><audio>a&amp;b</audio>"
            "</user-preferences></set-user-global-preferences>"), "set-user-global-preferences")

        items = self.check_ok(GET_LAUNCH_ITEMS, "launch-items")
        preferences = {p.get("name"): p.text
                       for p in items.findall("desktops/desktop/user-preferences/preference")}
        self.assertEqual(preferences.get("screensize"), "large", ElementTree.tostring(items))

        answer = self.check_ok(broker("<get-user-global-preferences/>"), "user-global-preferences")
        self.assertEqual([(p.get("name"), p.text)
                          for p in answer.findall("user-preferences/preference")],
                         [("audio", "a&b")])
        self.assertIn("drel - pelu_xmlapi Sending SET_USER_DESKTOP_PREFERENCES_BEGIN",
                      self.daemon.log())


if __name__ == "__main__":
    run_tests()
