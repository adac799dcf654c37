#!/usr/bin/env python3
"""A client's first request, "get-configuration", against tellbusd with the plug-in and the
simulated agent: the new session cookie, the agent's domains on the password screen, the GSSAPI
capability for a version-2 client, and the broker GUID that stays the same.

usage: test_get_configuration.py BIN_DIR
Exits 77 (skipped) when a program or plug-in it needs is not built.
"""

import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from service_harness import Daemon, broker, run_tests, session_cookie

BIN_DIR = ""
SPN = "HOST/e2e-desktop.example.test"
JOINED = ("\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Platform]\r\n"
          "\"JoinedDomain\"=\"EXAMPLE\"\r\n")
GET_CONFIGURATION = broker(
    "<get-configuration><have-authentication-types><name>gssapi-v2</name>"
    "</have-authentication-types></get-configuration>")


class GetConfigurationTest(unittest.TestCase):

    def setUp(self):
        self.state_dir = tempfile.mkdtemp(prefix="xmlapi_e2e.")
        scenario = {"domains": ["EXAMPLE", "R&D"], "winauth": {"spn": SPN}}
        self.daemon = Daemon(BIN_DIR, self.state_dir, extra_reg=JOINED, scenario=scenario)
        self.addCleanup(shutil.rmtree, self.state_dir, ignore_errors=True)
        self.addCleanup(self.daemon.kill)
        self.assertTrue(self.daemon.wait_ready(), "no TLS service:\n" + self.daemon.log())

    def configure(self):
        status, body, response = self.daemon.post(GET_CONFIGURATION)
        self.assertEqual(status, 200, body)
        return ElementTree.fromstring(body).find("configuration"), session_cookie(response)

    def test_first_request_opens_a_session_and_offers_sign_in(self):
        configuration, cookie = self.configure()
        self.assertEqual(configuration.findtext("result"), "ok")
        self.assertIsNotNone(cookie)
        self.assertRegex(configuration.findtext("broker-guid"),
                         r"^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")
        screen = configuration.find("authentication/screen")
        self.assertEqual(screen.findtext("name"), "windows-password")
        self.assertEqual([v.text for v in screen.findall("params/param/values/value")],
                         ["EXAMPLE", "R&D"])
        capability = configuration.find("authentication/gssapi-capa")
        self.assertEqual(capability.findtext("service-principal-name"), SPN)
        self.assertEqual([p.text for p in capability.findall("protocols/protocol")],
                         ["kerberos"])
        self.assertIsNone(configuration.find("broker-service-principal"))

        second, second_cookie = self.configure()
        self.assertNotEqual(second_cookie, cookie)
        self.assertEqual(second.findtext("broker-guid"), configuration.findtext("broker-guid"))
        self.assertNotEqual(second.findtext("authentication/gssapi-capa/cbt"),
                            capability.findtext("cbt"))

        names = [e for e in self.daemon.journal() if e["message"] == "GetAccountNames"]
        self.assertEqual(len(names), 1, "the principal name is asked for once")
        self.assertEqual(names[0]["to"], "WinAuth")
        self.assertIn(["Formats", 4], names[0]["request"])
        stored = self.daemon.ctl(
            "reg", "query",
            "HKLM\\Software\\Velmora\\Arvenna\\Agent\\Configuration\\XMLAPI\\Computer Settings"
            "\\e2e-desktop", "BrokerGUID")
        self.assertIn(configuration.findtext("broker-guid"), stored)

    def test_agent_failure_disables_the_broker(self):
        self.daemon.control("PUT", "/state", {"listSessionsError": "AGENT_ERR_FAILURE"})
        configuration, cookie = self.configure()
        self.assertEqual(configuration.findtext("result"), "error")
        self.assertEqual(configuration.findtext("error-code"), "BROKER_DISABLED")
        self.assertEqual(configuration.findtext("error-message"),
                         "Desktop is unavailable: AGENT_ERR_FAILURE")
        self.assertIsNone(cookie)


if __name__ == "__main__":
    run_tests()
