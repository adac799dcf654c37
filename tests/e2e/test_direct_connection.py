#!/usr/bin/env python3
"""The typical direct connection over HTTPS against tellbusd with the plug-in and the simulated
agent: get-configuration, password sign-in, get-launch-items without a session, the desktop
connection (the "StartSession" bag the agent received, entry by entry, and the answer's address,
port, token and ticket), get-launch-items with the session connected, a second connection that
reconnects the same session, and do-logout closing the connection. The password never reaches
the log, even with XML tracing on.

usage: test_direct_connection.py BIN_DIR
Exits 77 (skipped) when a program or plug-in it needs is not built.
"""

import os
import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from service_harness import Daemon, GROUP, KeptAliveClient, broker, run_tests, session_cookie

BIN_DIR = ""
USER = "alice"
PASSWORD = "Corr3ct-Horse#Battery"
DOMAIN = "E2E-DESKTOP"
EXTERNAL_ADDRESS = "203.0.113.7"
SCENARIO = {
    "protocols": ["RDP", "PCOIP", "BRISQ"],
    "listeners": ["CDR:9427"],
    "domains": [DOMAIN],
    "maxSessions": 1,
    "startSession": {"ports": {"RDP": "3389", "PCOIP": "4172", "BRISQ": "22443"},
                     "thumbprints": {"SHA-1": "11AA", "SHA-256": "22BBBB"}},
}

GET_CONFIGURATION = broker("<get-configuration></get-configuration>")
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
    "<protocol><name>RDP</name></protocol>"
    "<environment-information><TZID>Europe/Paris</TZID><Device_Name>laptop-7</Device_Name>"
    "</environment-information>"
    "<framework-channel-certificate-thumbprint-algorithms><algorithm>SHA-1</algorithm>"
    "<algorithm>SHA-256</algorithm></framework-channel-certificate-thumbprint-algorithms>"
    "</get-desktop-connection>")
DO_LOGOUT = broker("<do-logout></do-logout>")


def settings(install_dir):
    """XML tracing on, an external address, and the agent's install folder (time zones)."""
    return ("\"traceBrokerXML\"=\"true\"\r\n"
            f"\"ExternalIPAddress\"=\"{EXTERNAL_ADDRESS}\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Arvenna]\r\n"
            f"\"AgentInstallPath\"=\"{install_dir}/\"\r\n")


def entries(bag):
    """A journal bag ([[name, value], ...]) as a list of (name, value) pairs."""
    return [(name, value) for name, value in bag]


def value(bag, name):
    for entry_name, entry_value in bag:
        if entry_name == name:
            return entry_value
    return None


class DirectConnectionTest(KeptAliveClient, unittest.TestCase):

    def setUp(self):
        self.state_dir = tempfile.mkdtemp(prefix="xmlapi_e2e.")
        self.addCleanup(shutil.rmtree, self.state_dir, ignore_errors=True)
        os.makedirs(os.path.join(self.state_dir, "bin"))
        with open(os.path.join(self.state_dir, "bin", "tzidToWindows.properties"), "w") as out:
            out.write("Europe/Paris=Romance Standard Time\n")
        self.daemon = Daemon(BIN_DIR, self.state_dir, extra_reg=settings(self.state_dir),
                             scenario=SCENARIO)
        self.addCleanup(self.daemon.kill)
        self.assertTrue(self.daemon.wait_ready(), "no TLS service:\n" + self.daemon.log())
        self.user_sid = self.daemon.ctl("account", "add", USER, "--password-stdin",
                                        stdin=PASSWORD + "\n").strip()
        self.daemon.ctl("group", "add-member", GROUP, USER)
        self.open_connection()


    def desktop(self):
        items, _ = self.post(GET_LAUNCH_ITEMS, "launch-items")
        desktop = items.find("desktops/desktop")
        self.assertIsNotNone(desktop, ElementTree.tostring(items))
        return desktop

    def start_sessions(self):
        return [e for e in self.daemon.journal() if e["message"] == "StartSession"]

    def sign_in(self):
        configuration, response = self.post(GET_CONFIGURATION, "configuration")
        self.assertEqual(configuration.findtext("result"), "ok")
        self.cookie = session_cookie(response)
        self.assertIsNotNone(self.cookie)
        answer, _ = self.post(SIGN_IN, "submit-authentication")
        self.assertEqual(answer.findtext("result"), "ok", ElementTree.tostring(answer))

    def check_start_session_bag(self, request):
        https_host = f"127.0.0.1:{self.daemon.https_port}"
        names = [name for name, _ in request]
        self.assertEqual(names, ["CONNECTIONID", "USERDN", "BROKERUSERSID", "USERNAME",
                                 "PASSWORD", "DOMAINNAME", "PROTOCOL", "POLICIES",
                                 "SENDERRORCODE", "COLLABORATIONENABLED", "HTMLACCESSENABLED",
                                 "SESSIONTTL", "CLIENTINFO"])
        self.assertEqual(value(request, "CONNECTIONID"), self.cookie)
        self.assertEqual(value(request, "USERDN"), "CN=%s,CN=ForeignSecurityPrincipals,"
                         "DC=vdi,DC=dakmere,DC=int" % self.user_sid)
        self.assertEqual(value(request, "BROKERUSERSID"), self.user_sid)
        self.assertEqual(value(request, "USERNAME").lower(), USER)
        self.assertEqual(value(request, "PASSWORD"), PASSWORD)
        self.assertEqual(value(request, "DOMAINNAME").upper(), DOMAIN)
        self.assertEqual(entries(value(request, "PROTOCOL")), [("NAME", "RDP")])
        self.assertEqual(entries(value(request, "POLICIES")),
                         [("ALLOWUSB", True), ("ALLOWMMR", False)])
        self.assertIs(value(request, "SENDERRORCODE"), True)
        self.assertIs(value(request, "COLLABORATIONENABLED"), False)
        self.assertIs(value(request, "HTMLACCESSENABLED"), False)
        # The default session timeout, 600 minutes, less the seconds the test has taken.
        self.assertLessEqual(value(request, "SESSIONTTL"), 36000 * 1000)
        self.assertGreater(value(request, "SESSIONTTL"), 35000 * 1000)
        self.assertEqual(entries(value(request, "CLIENTINFO")), [
            ("TZID", "Europe/Paris"), ("Device_Name", "laptop-7"), ("Client_ID", ""),
            ("Windows_Timezone", "Romance Standard Time"), ("Broker_Tunneled", "false"),
            ("Launch_ID", "desktop1"), ("Launch_SessionType", "DESKTOP"),
            ("Broker_URL", "https://" + https_host)])

    def check_connection_answer(self, answer, reply):
        self.assertEqual(answer.findtext("result"), "ok", ElementTree.tostring(answer))
        self.assertEqual(answer.findtext("id"),
                         "CN=desktop1,OU=Applications,DC=vdi,DC=dakmere,DC=int")
        self.assertEqual(answer.findtext("user-name").lower(), USER)
        self.assertEqual(answer.findtext("password"), value(reply, "TICKET"))
        self.assertEqual(answer.findtext("protocol"), "RDP")
        self.assertEqual(answer.findtext("address"), EXTERNAL_ADDRESS)
        self.assertEqual(answer.findtext("port"), "3389")
        self.assertEqual(answer.findtext("protocol-settings/token"),
                         value(value(reply, "PROTOCOL"), "TOKEN"))
        listeners = answer.findall("additional-listeners/additional-listener")
        self.assertEqual([(e.get("name"), e.text) for e in listeners],
                         [("CDR", EXTERNAL_ADDRESS + ":9427")])
        self.assertEqual(answer.findtext("framework-channel-ticket"),
                         value(reply, "FRAMEWORKCHANNELTICKET"))
        self.assertEqual(answer.findtext("framework-channel-certificate-thumbprint"), "22BBBB")
        self.assertEqual(answer.findtext("framework-channel-certificate-thumbprint-algorithm"),
                         "SHA-256")

    def test_typical_direct_connection(self):
        self.sign_in()
        desktop = self.desktop()
        self.assertEqual(desktop.findtext("state"), "")
        self.assertEqual(desktop.findtext("session-id"), "")

        answer, _ = self.post(GET_DESKTOP_CONNECTION, "desktop-connection")
        starts = self.start_sessions()
        self.assertEqual(len(starts), 1)
        self.check_start_session_bag(starts[0]["request"])
        self.check_connection_answer(answer, starts[0]["reply"])
        session_id = value(starts[0]["reply"], "SESSIONID")

        desktop = self.desktop()
        self.assertEqual(desktop.findtext("state"), "connected")
        self.assertEqual(desktop.findtext("session-id"), session_id)

        self.daemon.control("DELETE", "/journal")
        answer, _ = self.post(GET_DESKTOP_CONNECTION, "desktop-connection")
        journal = [(e["message"], e["request"]) for e in self.daemon.journal()
                   if e["to"] == "DesktopManager"]
        messages = [message for message, _ in journal]
        # The client takes its own desktop over: disconnected first, then reconnected.
        self.assertEqual(messages, ["ListSessions", "DisconnectSession", "StartSession",
                                    "ListSessions"])
        self.assertEqual(value(journal[1][1], "SESSIONID"), session_id)
        starts = self.start_sessions()
        self.assertEqual(value(starts[0]["reply"], "SESSIONID"), session_id)
        self.check_connection_answer(answer, starts[0]["reply"])
        sessions = self.daemon.control("GET", "/state")["sessions"]
        self.assertEqual(len(sessions), 1)

        logout, response = self.post(DO_LOGOUT, "logout")
        self.assertEqual(logout.findtext("result"), "ok")
        self.assertEqual(response.getheader("Connection", "").lower(), "close")

        log = self.daemon.log()
        self.assertIn("StartSession request bag:", log)
        self.assertIn('PASSWORD = "REDACTED"', log)
        self.assertNotIn(PASSWORD, log)


if __name__ == "__main__":
    run_tests()
