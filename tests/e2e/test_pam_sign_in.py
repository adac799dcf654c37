#!/usr/bin/env python3
"""A user of the machine signs in through PAM and the name service ("pam" accounts backend) over
HTTPS: tellbusd runs under pam_wrapper and nss_wrapper (the environment CTest gives this test,
see tests/pam_wrapper.cmake), the password comes from the test's pam_matrix database, the
direct-connection group holds only the user's Unix group, and the desktop connection hands the
agent the user's Unix SID. A wrong password, and a user outside that Unix group, are refused. A
user who must change the password gets the expired-password screen and changes it through PAM.

usage: test_pam_sign_in.py BIN_DIR
Exits 77 (skipped) when a program or plug-in it needs is not built.
"""

import os
import shutil
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from service_harness import Daemon, KeptAliveClient, broker, run_tests, session_cookie
from test_direct_connection import (GET_CONFIGURATION, GET_DESKTOP_CONNECTION, GET_LAUNCH_ITEMS,
                                    GROUP, SCENARIO, settings, value)

BIN_DIR = ""
USER = "alice"
MUST_CHANGE = "carol"  # the test's PAM stack says she must change her password
OUTSIDER = "frank"  # has a password, but is not in the Unix group
PASSWORD = "Unix-Secret1"
USER_SID = "S-1-22-1-1001"
UNIX_GROUP = "rdpusers"
DOMAIN = "E2E-DESKTOP"


def sign_in_document(password, user=USER):
    return broker(
        "<do-submit-authentication><screen><name>windows-password</name><params>"
        "<param><name>username</name><values><value>%s</value></values></param>"
        "<param><name>domain</name><values><value>%s</value></values></param>"
        "<param><name>password</name><values><value>%s</value></values></param>"
        "</params></screen></do-submit-authentication>" % (user, DOMAIN, password))


class PamSignInTest(KeptAliveClient, unittest.TestCase):

    def setUp(self):
        self.state_dir = tempfile.mkdtemp(prefix="xmlapi_e2e_pam.")
        self.addCleanup(shutil.rmtree, self.state_dir, ignore_errors=True)
        # pam_matrix writes password changes into its database: each run gets a copy.
        passdb = os.path.join(self.state_dir, "passdb")
        shutil.copyfile(os.environ["XMLAPI_PAM_PASSDB"], passdb)
        os.environ["PAM_MATRIX_PASSWD"] = passdb
        os.environ["PAM_TEST_STATE_DIR"] = self.state_dir
        os.makedirs(os.path.join(self.state_dir, "bin"))
        with open(os.path.join(self.state_dir, "bin", "tzidToWindows.properties"), "w") as out:
            out.write("Europe/Paris=Romance Standard Time\n")
        self.daemon = Daemon(BIN_DIR, self.state_dir, extra_reg=settings(self.state_dir),
                             scenario=SCENARIO, before_start=lambda daemon: daemon.ctl(
                                 "reg", "set", "HKLM\\SYSTEM\\Platform", "AccountsBackend",
                                 "pam"))
        self.addCleanup(self.daemon.kill)
        self.assertTrue(self.daemon.wait_ready(), "no TLS service:\n" + self.daemon.log())
        # Start-up lets every authenticated user in; here only the Unix group does.
        self.daemon.ctl("group", "remove-member", GROUP, "S-1-5-11")
        self.daemon.ctl("group", "add-member", GROUP, UNIX_GROUP)
        self.daemon.ctl("group", "add-member", GROUP, MUST_CHANGE)
        self.open_connection()


    def sign_in(self, password, user=USER):
        configuration, response = self.post(GET_CONFIGURATION, "configuration")
        self.assertEqual(configuration.findtext("result"), "ok")
        self.cookie = session_cookie(response)
        answer, _ = self.post(sign_in_document(password, user),
                              "submit-authentication")
        return answer

    def test_unix_user_signs_in_and_connects(self):
        answer = self.sign_in(PASSWORD)
        self.assertEqual(answer.findtext("result"), "ok", ElementTree.tostring(answer))
        items, _ = self.post(GET_LAUNCH_ITEMS, "launch-items")
        self.assertIsNotNone(items.find("desktops/desktop"), ElementTree.tostring(items))

        connection, _ = self.post(GET_DESKTOP_CONNECTION, "desktop-connection")
        self.assertEqual(connection.findtext("result"), "ok", ElementTree.tostring(connection))
        starts = [e for e in self.daemon.journal() if e["message"] == "StartSession"]
        self.assertEqual(len(starts), 1)
        request = starts[0]["request"]
        self.assertEqual(value(request, "BROKERUSERSID"), USER_SID)
        self.assertIn("CN=%s," % USER_SID, value(request, "USERDN"))
        self.assertEqual(value(request, "USERNAME").lower(), USER)
        self.assertNotIn(PASSWORD, self.daemon.log())

    def test_password_change_through_pam(self):
        answer = self.sign_in(PASSWORD, MUST_CHANGE)
        self.assertEqual(answer.findtext("result"), "partial", ElementTree.tostring(answer))
        self.assertEqual(answer.findtext("authentication/screen/name"),
                         "windows-password-expired")
        new_password = "Next-Secret2"
        change = broker(
            "<do-submit-authentication><screen><name>windows-password-expired</name><params>"
            "<param><name>oldPassword</name><values><value>%s</value></values></param>"
            "<param><name>newPassword1</name><values><value>%s</value></values></param>"
            "<param><name>newPassword2</name><values><value>%s</value></values></param>"
            "</params></screen></do-submit-authentication>"
            % (PASSWORD, new_password, new_password))
        answer, _ = self.post(change, "submit-authentication")
        self.assertEqual(answer.findtext("result"), "ok", ElementTree.tostring(answer))
        self.assertEqual(answer.findtext("user-sid"), "S-1-22-1-1003")
        with open(os.environ["PAM_MATRIX_PASSWD"], encoding="utf-8") as passdb:
            self.assertIn("%s:%s:" % (MUST_CHANGE, new_password), passdb.read())
        self.assertNotIn(new_password, self.daemon.log())

    def test_refused_sign_ins(self):
        for user, password in [(USER, "not-" + PASSWORD), (OUTSIDER, PASSWORD)]:
            with self.subTest(user=user, password=password):
                answer = self.sign_in(password, user)
                self.assertNotEqual(answer.findtext("result"), "ok",
                                    ElementTree.tostring(answer))
        self.assertEqual([e for e in self.daemon.journal() if e["message"] == "StartSession"], [])


if __name__ == "__main__":
    if "XMLAPI_PAM_PASSDB" not in os.environ:
        print("SKIPPED: run through CTest, which sets up pam_wrapper and nss_wrapper")
        sys.exit(77)
    run_tests()
