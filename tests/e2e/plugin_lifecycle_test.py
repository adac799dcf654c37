#!/usr/bin/env python3
"""tellbusd with pelu_xmlapi.so and agentsim.so on a fresh state directory: the service answers
over TLS with its self-signed certificate, registers its queue with the agent, and stops cleanly
on SIGTERM.

usage: plugin_lifecycle_test.py BIN_DIR
Exits 77 (skipped) when a program or plug-in it needs is not built.
"""

import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest

from service_harness import Daemon, broker, run_tests

BIN_DIR = ""
SET_LOCALE = broker("<set-locale><locale>en_US</locale></set-locale>")


def stored_thumbprint(state_dir, friendly_name):
    listing = subprocess.run(
        [os.path.join(BIN_DIR, "tellbusctl"), "--state-dir", state_dir, "cert", "list", "My"],
        capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        fields = line.split("\t")
        if len(fields) > 2 and fields[2] == friendly_name:
            return fields[1].upper()
    return None


class PluginLifecycleTest(unittest.TestCase):

    def setUp(self):
        self.state_dir = tempfile.mkdtemp(prefix="xmlapi_e2e.")
        self.daemon = Daemon(BIN_DIR, self.state_dir)
        self.addCleanup(shutil.rmtree, self.state_dir, ignore_errors=True)
        self.addCleanup(self.daemon.kill)

    def test_serves_registers_and_stops_cleanly(self):
        daemon = self.daemon
        self.assertTrue(daemon.wait_ready(), "no TLS service on the port:\n" + daemon.log())
        certificate = daemon.handshake()

        thumbprint = hashlib.sha1(certificate).hexdigest().upper()
        self.assertEqual(thumbprint, stored_thumbprint(self.state_dir, "kovdefault"))

        status, body, _ = daemon.post(SET_LOCALE)
        self.assertEqual(status, 200)
        self.assertIn("<set-locale><result>ok</result></set-locale>", body)

        registrations = [entry for entry in daemon.journal()
                         if entry["message"] == "NotifyQueueAdd"]
        self.assertEqual(len(registrations), 1)
        self.assertEqual(registrations[0]["to"], "DesktopManager")
        self.assertIn(["QUEUE", "XmlApi"], registrations[0]["request"])

        self.assertEqual(daemon.stop(), 0)
        log = daemon.log()
        unregistering = log.find("unregistering with DesktopManager queue")
        self.assertGreaterEqual(unregistering, 0, log)
        self.assertGreater(log.find("tlbPluginDll: all threads gone", unregistering), unregistering)


if __name__ == "__main__":
    run_tests()
