#!/usr/bin/env python3
"""kill -9 of tellbusd while clients store preferences and tellbusctl writes registry values:
after the crash state.db passes its integrity check, the daemon starts again on it, and every
write that was acknowledged before the kill is there.

usage: test_crash_durability.py BIN_DIR
Exits 77 (skipped) when a program or plug-in it needs is not built.
"""

import http.client
import os
import shutil
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ElementTree

from service_harness import Daemon, GROUP, broker, run_tests, session_cookie

BIN_DIR = ""
DOMAIN = "E2E-DESKTOP"
PASSWORD = "Crash-Pw-e2e-1"
CLIENTS = 3
WRITING = 1.5  # seconds of writes before the kill
XMLAPI_KEY = "HKLM\\Software\\Velmora\\Arvenna\\Agent\\Configuration\\XMLAPI"
CTL_KEY = "HKLM\\Software\\CrashTest"


def sign_in(user):
    return broker(
        "<do-submit-authentication><screen><name>windows-password</name><params>"
        "<param><name>username</name><values><value>%s</value></values></param>"
        "<param><name>domain</name><values><value>%s</value></values></param>"
        "<param><name>password</name><values><value>%s</value></values></param>"
        "</params></screen></do-submit-authentication>" % (user, DOMAIN, PASSWORD))


def set_preferences(count):
    """Each request replaces the user's whole set: the counter and a second value with it."""
    return broker("<set-user-global-preferences><user-preferences><counter>%d</counter>"
                  "<twin>%d</twin></user-preferences></set-user-global-preferences>"
                  % (count, count))


class CrashDurabilityTest(unittest.TestCase):

    def setUp(self):
        self.state_dir = tempfile.mkdtemp(prefix="xmlapi_e2e.")
        self.addCleanup(shutil.rmtree, self.state_dir, ignore_errors=True)
        scenario = {"domains": [DOMAIN], "maxSessions": 5, "sessions": []}
        self.daemon = Daemon(BIN_DIR, self.state_dir, scenario=scenario)
        self.addCleanup(lambda: self.daemon.kill())
        self.assertTrue(self.daemon.wait_ready(), "no TLS service:\n" + self.daemon.log())
        self.sids = []
        for number in range(CLIENTS):
            user = "crash%d" % number
            self.sids.append(self.daemon.ctl("account", "add", user, "--password-stdin",
                                             stdin=PASSWORD + "\n").strip())
            self.daemon.ctl("group", "add-member", GROUP, user)
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.acknowledged = {"preferences": [-1] * CLIENTS, "registry": []}

    def signed_in_connection(self, user):
        connection = self.daemon.connect()
        status, body, response = self.daemon.post(broker("<get-configuration/>"), connection)
        self.assertEqual(status, 200, body)
        cookie = session_cookie(response)
        status, body, _ = self.daemon.post(sign_in(user), connection, {"JSESSIONID": cookie})
        result = ElementTree.fromstring(body).findtext("submit-authentication/result")
        self.assertEqual(result, "ok", body)
        return connection, cookie

    def write_preferences(self, number, connection, cookie):
        count = 0
        while not self.stop.is_set():
            try:
                status, body, _ = self.daemon.post(set_preferences(count), connection,
                                                   {"JSESSIONID": cookie})
            except (OSError, http.client.HTTPException):
                return  # the daemon is gone
            answer = ElementTree.fromstring(body).find("set-user-global-preferences")
            if status == 200 and answer is not None and answer.findtext("result") == "ok":
                self.acknowledged["preferences"][number] = count
            count += 1

    def write_registry(self):
        count = 0
        while not self.stop.is_set():
            name = "v%d" % count
            done = subprocess.run(
                [os.path.join(BIN_DIR, "tellbusctl"), "--state-dir", self.state_dir,
                 "reg", "set", CTL_KEY, name, str(count)], capture_output=True)
            if done.returncode == 0:
                with self.lock:
                    self.acknowledged["registry"].append(name)
            count += 1

    def values_under(self, key):
        """The values of `key` as a dict of name to data (tellbusctl reg query lines)."""
        try:
            text = self.daemon.ctl("reg", "query", key)
        except subprocess.CalledProcessError:
            return {}  # no such key
        values = {}
        for line in text.splitlines()[1:]:
            parts = line.split()
            if len(parts) == 3:
                values[parts[0]] = parts[2]
        return values

    def test_acknowledged_writes_survive_kill_9(self):
        writers = [threading.Thread(target=self.write_preferences,
                                    args=(i, *self.signed_in_connection("crash%d" % i)))
                   for i in range(CLIENTS)]
        writers.append(threading.Thread(target=self.write_registry))
        for writer in writers:
            writer.start()
        time.sleep(WRITING)
        self.daemon.process.kill()  # SIGKILL in the middle of the writes
        self.daemon.process.wait()
        self.stop.set()
        for writer in writers:
            writer.join(timeout=30)
        self.assertTrue(all(last >= 0 for last in self.acknowledged["preferences"]))
        self.assertGreater(len(self.acknowledged["registry"]), 0)

        with sqlite3.connect(os.path.join(self.state_dir, "state.db")) as db:
            self.assertEqual(db.execute("PRAGMA integrity_check").fetchall(), [("ok",)])

        self.daemon = Daemon(BIN_DIR, self.state_dir)
        self.assertTrue(self.daemon.wait_ready(), "no restart:\n" + self.daemon.log())
        for sid, last in zip(self.sids, self.acknowledged["preferences"]):
            stored = self.values_under("%s\\User Settings\\%s\\Global" % (XMLAPI_KEY, sid))
            # The last acknowledged set, or the one after it when its answer was lost in the
            # kill; always whole.
            self.assertIn(stored.get("counter"), (str(last), str(last + 1)), stored)
            self.assertEqual(stored.get("twin"), stored.get("counter"))
        stored = self.values_under(CTL_KEY)
        self.assertEqual(set(self.acknowledged["registry"]) - set(stored), set())

if __name__ == "__main__":
    run_tests()
