#!/usr/bin/env python3
"""Published applications over HTTPS against tellbusd with the plug-in and the simulated agent,
on a Remote Desktop Session Host that publishes four applications: two offered to everyone, one
hidden from the portal and one whose descriptor admits someone else. The client signs in, lists
the two it may use with their icons, fetches a listed icon (and is refused the others), launches
one application in a new application session, launches the second into that connected session
("StartProcess"), and reconnects the application session from a second client. The password
never reaches the log, with XML tracing on.

usage: test_published_applications.py BIN_DIR
Exits 77 (skipped) when a program or plug-in it needs is not built.
"""

import base64
import os
import shutil
import struct
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zlib

from service_harness import Daemon, GROUP, broker, run_tests, session_cookie

BIN_DIR = ""
USER = "alice"
PASSWORD = "Appl1cation-Pa55#word"
DOMAIN = "E2E-DESKTOP"


def png(width, height, rgb):
    """A real PNG image of one colour."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


CALC_PNG = png(32, 32, (200, 30, 30))
NOTES_PNG = png(16, 16, (30, 200, 30))
SECRET_PNG = png(16, 16, (0, 0, 0))
SCENARIO = {
    "protocols": ["RDP", "PCOIP"],
    "domains": [DOMAIN],
    "maxSessions": 4,
    "applications": {
        "C:\\Apps\\calc.exe": {"APPVERSION": "10.0.2", "APPPUBLISHER": "Example Tools",
                               "extensions": [{"VALUE": ".calc", "FRIENDLYNAME": "Sums"}]},
        "C:\\Apps\\notes.exe": {"APPVERSION": "2.1", "APPPUBLISHER": "Example Notes",
                                "extensions": []},
    },
    "icons": {
        "C:\\Apps\\calc.exe": [{"width": "32", "height": "32", "iconhash": "e2ecalc32",
                                "data": base64.b64encode(CALC_PNG).decode()}],
        "C:\\Apps\\notes.exe": [{"width": "16", "height": "16", "iconhash": "e2enotes16",
                                 "data": base64.b64encode(NOTES_PNG).decode()}],
        "C:\\Apps\\secret.exe": [{"width": "16", "height": "16", "iconhash": "e2esecret16",
                                  "data": base64.b64encode(SECRET_PNG).decode()}],
    },
}
ALLOW_LIST = ("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\"
              "Terminal Server\\TSAppAllowList\\Applications\\")


def published(key, values):
    lines = "".join(f"\"{name}\"=\"{value}\"\r\n" for name, value in values.items())
    return f"\r\n[{ALLOW_LIST}{key}]\r\n{lines}"


def settings():
    """XML tracing and opening files on; the session host role; four published applications."""
    return ("\"traceBrokerXML\"=\"true\"\r\n"
            "\"fileAppLaunchEnabled\"=\"true\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\Platform]\r\n"
            "\"RemoteDesktopSessionHost\"=\"true\"\r\n" +
            published("Calc", {"Name": "Calculator", "Path": "C:\\\\Apps\\\\calc.exe",
                               "ShowInTSWA": "1"}) +
            published("Notes", {"Name": "Notes", "Path": "C:\\\\Apps\\\\notes.exe",
                                "IconPath": "C:\\\\Apps\\\\notes.ico", "ShowInTSWA": "1",
                                "CommandLineSetting": "2", "RequiredCommandLine": "/quiet"}) +
            published("Hidden", {"Name": "Hidden", "Path": "C:\\\\Apps\\\\hidden.exe"}) +
            published("Secret", {"Name": "Secret", "Path": "C:\\\\Apps\\\\secret.exe",
                                 "ShowInTSWA": "1",
                                 "SecurityDescriptor": "D:(A;;GA;;;S-1-5-21-9-9-9-500)"}))


SIGN_IN = broker(
    "<do-submit-authentication><screen><name>windows-password</name><params>"
    "<param><name>username</name><values><value>%s</value></values></param>"
    "<param><name>domain</name><values><value>%s</value></values></param>"
    "<param><name>password</name><values><value>%s</value></values></param>"
    "</params></screen></do-submit-authentication>" % (USER, DOMAIN, PASSWORD))
LIST_APPLICATIONS = broker(
    "<get-launch-items><applications><supported-types><type><name>remote</name>"
    "<supported-protocols><protocol><name>RDP</name></protocol></supported-protocols>"
    "</type></supported-types></applications><application-sessions/></get-launch-items>")


def value(bag, name):
    for entry_name, entry_value in bag:
        if entry_name == name:
            return entry_value
    return None


def launch(application_id):
    return broker("<get-application-connection><application-id>%s</application-id>"
                  "<protocol><name>RDP</name></protocol></get-application-connection>"
                  % application_id)


class Client:
    """One client machine: its own kept-alive connection and session cookie."""

    def __init__(self, test):
        self.test = test
        self.connection = test.daemon.connect()
        test.addCleanup(self.connection.close)
        self.cookie = None

    def post(self, document, tag):
        cookies = {"JSESSIONID": self.cookie} if self.cookie else None
        status, body, response = self.test.daemon.post(document, self.connection, cookies)
        self.test.assertEqual(status, 200, body)
        if self.cookie is None:
            self.cookie = session_cookie(response)
        element = ElementTree.fromstring(body).find(tag)
        self.test.assertIsNotNone(element, body)
        return element

    def sign_in(self):
        self.post(broker("<get-configuration></get-configuration>"), "configuration")
        answer = self.post(SIGN_IN, "submit-authentication")
        self.test.assertEqual(answer.findtext("result"), "ok", ElementTree.tostring(answer))

    def get(self, path, with_cookie=True):
        headers = {"Cookie": f"JSESSIONID={self.cookie}"} if with_cookie else {}
        self.connection.request("GET", path, headers=headers)
        response = self.connection.getresponse()
        return response.status, response.read(), response


class PublishedApplicationsTest(unittest.TestCase):

    def setUp(self):
        self.state_dir = tempfile.mkdtemp(prefix="xmlapi_e2e.")
        self.addCleanup(shutil.rmtree, self.state_dir, ignore_errors=True)
        self.daemon = Daemon(BIN_DIR, self.state_dir, extra_reg=settings(), scenario=SCENARIO)
        self.addCleanup(self.daemon.kill)
        self.assertTrue(self.daemon.wait_ready(), "no TLS service:\n" + self.daemon.log())
        self.daemon.ctl("account", "add", USER, "--password-stdin", stdin=PASSWORD + "\n")
        self.daemon.ctl("group", "add-member", GROUP, USER)

    def journal(self, message):
        return [e for e in self.daemon.journal() if e["message"] == message]

    def list_applications(self, client):
        items = client.post(LIST_APPLICATIONS, "launch-items")
        self.assertEqual(items.findtext("result"), "ok")
        return {a.findtext("name"): a for a in items.findall("applications/application")}

    def check_list(self, applications):
        self.assertEqual(sorted(applications), ["Calculator", "Notes"])
        calc = applications["Calculator"]
        self.assertEqual(calc.findtext("type"), "remote")
        self.assertEqual(calc.findtext("version"), "10.0.2")
        self.assertEqual(calc.findtext("publisher"), "Example Tools")
        self.assertEqual(calc.findtext("launch-path"), "C:\\Apps\\calc.exe")
        self.assertEqual(calc.findtext("registered-file-types/file-extension/name"), ".calc")
        self.assertEqual([(i.findtext("path"), i.findtext("width"), i.findtext("height"))
                          for i in calc.findall("icons/icon")],
                         [("/broker/resources/icon/e2ecalc32.png", "32", "32")])
        self.assertEqual(calc.findtext("protocols/protocol/name"), "RDP")
        # An icon file that is not an executable gives way to the application's own.
        self.assertEqual(applications["Notes"].findtext("icons/icon/path"),
                         "/broker/resources/icon/e2enotes16.png")

    def check_icons(self, client):
        status, body, response = client.get("/broker/resources/icon/e2ecalc32.png")
        self.assertEqual(status, 200)
        self.assertEqual(body, CALC_PNG)
        self.assertEqual(response.getheader("Content-Type"), "image/png")
        self.assertEqual(response.getheader("Last-Modified"), "Thu, 01 Jan 1970 00:00:00 GMT")
        self.assertRegex(response.getheader("Expires"), r"^\d{1,2} [A-Z][a-z]{2} \d{4} "
                         r"\d\d:\d\d:\d\d GMT$")
        # The icon of an application the user may not use was never named to anyone.
        status, _, _ = client.get("/broker/resources/icon/e2esecret16.png")
        self.assertEqual(status, 404)
        # A listed icon is served only to a signed-in client.
        status, _, _ = client.get("/broker/resources/icon/e2ecalc32.png", with_cookie=False)
        self.assertEqual(status, 403)

    def test_list_fetch_launch_and_reconnect(self):
        client = Client(self)
        client.sign_in()
        applications = self.list_applications(client)
        self.check_list(applications)
        self.check_icons(client)

        # A new application session.
        self.daemon.control("DELETE", "/journal")
        calc_id = applications["Calculator"].findtext("id")
        answer = client.post(launch(calc_id), "application-connection")
        self.assertEqual(answer.findtext("result"), "ok", ElementTree.tostring(answer))
        self.assertEqual(answer.findtext("id"), calc_id)
        self.assertEqual(answer.findtext("new-connection-needed"), "true")
        self.assertEqual(answer.findtext("protocol"), "RDP")
        self.assertEqual(answer.findtext("port"), "3389")
        starts = self.journal("StartSession")
        self.assertEqual(len(starts), 1)
        request = starts[0]["request"]
        self.assertEqual(value(request, "SESSIONTYPE"), "APPLICATION")
        self.assertEqual(value(request, "APPLICATION"),
                         [["APPEXECUTABLE", "C:\\Apps\\calc.exe"], ["APPCUSTOMIZEDPARAMS", []],
                          ["APPMAXIMIZED", "true"]])
        self.assertEqual(answer.findtext("password"), value(starts[0]["reply"], "TICKET"))
        session_id = value(starts[0]["reply"], "SESSIONID")

        # The second application opens in the session this client already shows.
        self.daemon.control("DELETE", "/journal")
        notes_id = applications["Notes"].findtext("id")
        answer = client.post(launch(notes_id), "application-connection")
        self.assertEqual(answer.findtext("result"), "ok", ElementTree.tostring(answer))
        self.assertEqual(answer.findtext("new-connection-needed"), "false")
        self.assertEqual(self.journal("StartSession"), [])
        processes = self.journal("StartProcess")
        self.assertEqual(len(processes), 1)
        self.assertEqual(processes[0]["respType"], 0)
        self.assertEqual(value(processes[0]["request"], "SESSIONID"), session_id)
        self.assertEqual(value(processes[0]["request"], "APPLICATION"),
                         [["APPEXECUTABLE", "C:\\Apps\\notes.exe"], ["APPCUSTOMIZEDPARAMS", []],
                          ["APPARGUMENTS", "/quiet"], ["APPMAXIMIZED", "true"]])

        # The application session is listed, and this client needs no new connection to it.
        items = client.post(LIST_APPLICATIONS, "launch-items")
        self.assertEqual(items.findtext("application-sessions/application-session/id"),
                         session_id)
        answer = client.post(broker("<get-application-session-connection/>"),
                             "application-session-connection")
        self.assertEqual(answer.findtext("new-connection-needed"), "false")

        # Another client of the same user takes the application session over.
        self.daemon.control("DELETE", "/journal")
        other = Client(self)
        other.sign_in()
        answer = other.post(broker(
            "<get-application-session-connection><application-session-id>%s"
            "</application-session-id><protocol><name>RDP</name></protocol>"
            "</get-application-session-connection>" % session_id),
            "application-session-connection")
        self.assertEqual(answer.findtext("result"), "ok", ElementTree.tostring(answer))
        self.assertEqual(answer.findtext("id"), session_id)
        self.assertEqual(answer.findtext("new-connection-needed"), "true")
        starts = self.journal("StartSession")
        self.assertEqual(len(starts), 1)
        self.assertEqual(value(starts[0]["reply"], "SESSIONID"), session_id)
        self.assertEqual(value(starts[0]["request"], "CONNECTIONID"), other.cookie)
        self.assertIsNone(value(starts[0]["request"], "SENDERRORCODE"))
        self.assertIsNone(value(starts[0]["request"], "APPLICATION"))

        # A reconnect the agent refuses is an error, not an empty success.
        self.daemon.control("PUT", "/state", dict(
            SCENARIO, sessions=self.daemon.control("GET", "/state")["sessions"],
            startSession={"error": "AGENT_ERR_FAILURE"}))
        answer = client.post(broker(
            "<get-application-session-connection><protocol><name>RDP</name></protocol>"
            "</get-application-session-connection>"), "application-session-connection")
        self.assertEqual(answer.findtext("result"), "error", ElementTree.tostring(answer))
        self.assertEqual(answer.findtext("error-code"), "APPLICATION_SESSION_CONNECT_ERROR")
        self.assertEqual(answer.findtext("error-message"), "Failed to restart session")

        log = self.daemon.log()
        self.assertIn("StartSession request bag:", log)
        self.assertIn("StartSession request bag: ", log)
        self.assertIn('PASSWORD = "REDACTED"', log)
        self.assertNotIn(PASSWORD, log)


if __name__ == "__main__":
    run_tests()
