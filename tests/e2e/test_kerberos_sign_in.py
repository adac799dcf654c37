#!/usr/bin/env python3
"""Kerberos sign-in for real: tellbusd with the plug-in, the simulated agent's "DesktopManager"
(winauth=off) and winauth.so, a KDC of the test's own on a loopback port, and a client that takes
its ticket with kinit and makes its tokens with python3-gssapi. A user signs in through the
"gssapi" screen over HTTPS bound to the channel-binding value "get-configuration" issued, and
connects to the desktop; a password sealed over the context reaches the next "StartSession";
a wrong channel binding, a principal without an account, a tampered token and an expired ticket
are refused.

usage: test_kerberos_sign_in.py BIN_DIR
Exits 77 (skipped) when a program it needs is not built or not installed.
"""

import base64
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

import service_harness
from service_harness import (Daemon, GROUP, KeptAliveClient, broker, free_port, session_cookie,
                             wait_until)

try:
    import gssapi
    from gssapi.raw import ChannelBindings
except ImportError:
    gssapi = None

BIN_DIR = ""
REALM = "E2E.TEST"
HOST = "e2e-desktop.example.test"  # the machine fact DnsDomainName the harness sets
SERVICE = f"HOST/{HOST}"
PASSWORD = "Corr3ct-Horse#Battery"
KDC_TOOLS = ["krb5kdc", "kdb5_util", "kadmin.local", "kinit"]
EXPIRING_LIFE = 2  # seconds of the expiring user's tickets; the clock skew allowed is 1 second

GET_CONFIGURATION = broker(
    "<get-configuration><have-authentication-types><name>gssapi-v2</name>"
    "</have-authentication-types></get-configuration>")
GET_LAUNCH_ITEMS = broker(
    "<get-launch-items><desktops><supported-protocols><protocol><name>RDP</name></protocol>"
    "</supported-protocols></desktops></get-launch-items>")
GET_DESKTOP_CONNECTION = broker(
    "<get-desktop-connection>"
    "<desktop-id>cn=desktop1,ou=applications,dc=vdi,dc=dakmere,dc=int</desktop-id>"
    "<protocol><name>RDP</name></protocol></get-desktop-connection>")


def params_xml(params):
    return "<params>%s</params>" % "".join(
        "<param><name>%s</name><values><value>%s</value></values></param>" % pair
        for pair in params)


def gssapi_leg(context_id, token):
    return broker(
        "<do-submit-authentication><screen><name>gssapi</name>%s</screen>"
        "</do-submit-authentication>" % params_xml([
            ("type", "kerberos"), ("action", "transportSecurityContext"),
            ("clientContextId", context_id), ("data", base64.b64encode(token).decode())]))


def value(bag, name):
    for entry_name, entry_value in bag:
        if entry_name == name:
            return entry_value
    return None


class Realm:
    """A KDC of its own in a temporary folder, on a loopback port."""

    def __init__(self, folder):
        self.folder = folder
        self.port = free_port()
        self.krb5_conf = os.path.join(folder, "krb5.conf")
        self.kdc_conf = os.path.join(folder, "kdc.conf")
        self.keytab = os.path.join(folder, "service.keytab")
        with open(self.krb5_conf, "w") as out:
            out.write(f"[libdefaults]\n default_realm = {REALM}\n dns_lookup_kdc = false\n"
                      " dns_lookup_realm = false\n rdns = false\n"
                      " dns_canonicalize_hostname = false\n clockskew = 1\n"
                      " udp_preference_limit = 1\n"
                      f"[realms]\n {REALM} = {{\n  kdc = 127.0.0.1:{self.port}\n }}\n")
        with open(self.kdc_conf, "w") as out:
            out.write(f"[kdcdefaults]\n kdc_ports = {self.port}\n kdc_tcp_ports = {self.port}\n"
                      f"[realms]\n {REALM} = {{\n  database_name = {folder}/principal\n"
                      f"  key_stash_file = {folder}/stash\n  acl_file = {folder}/kadm5.acl\n"
                      "  max_life = 1h\n"
                      "  supported_enctypes = aes256-cts-hmac-sha1-96:normal\n }\n"
                      f"[logging]\n kdc = FILE:{folder}/kdc.log\n")
        self.env = dict(os.environ, KRB5_CONFIG=self.krb5_conf, KRB5_KDC_PROFILE=self.kdc_conf,
                        KRB5CCNAME=f"FILE:{folder}/none.ccache")
        self.run("kdb5_util", "create", "-s", "-r", REALM, "-P", "master-key-of-the-test")
        self.process = subprocess.Popen(["krb5kdc", "-n", "-P", f"{folder}/kdc.pid"],
                                        env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

    def run(self, *command, stdin=None):
        subprocess.run(command, env=self.env, input=stdin, text=True, check=True,
                       capture_output=True)

    def kadmin(self, query):
        self.run("kadmin.local", "-r", REALM, "-q", query)

    def add_user(self, name, max_life=None):
        life = f"-maxlife {max_life}s " if max_life else ""
        self.kadmin(f"addprinc {life}-pw {PASSWORD} {name}")

    def add_service(self):
        self.kadmin(f"addprinc -randkey {SERVICE}")
        self.kadmin(f"ktadd -k {self.keytab} {SERVICE}")

    def kinit(self, name):
        """A fresh credential cache holding the user's ticket; its path."""
        ccache = os.path.join(self.folder, f"{name}.ccache")
        self.run("kinit", "-c", f"FILE:{ccache}", name, stdin=PASSWORD + "\n")
        return ccache

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Client:
    """The user's side of one security context, bound to `cbt` as application data."""

    def __init__(self, ccache, cbt):
        credentials = gssapi.Credentials(usage="initiate", store={"ccache": f"FILE:{ccache}"})
        self.context = gssapi.SecurityContext(
            name=gssapi.Name(f"{SERVICE}@{REALM}", gssapi.NameType.kerberos_principal),
            creds=credentials, usage="initiate", mech=gssapi.MechType.kerberos,
            channel_bindings=ChannelBindings(application_data=cbt.encode()),
            flags=gssapi.RequirementFlag.mutual_authentication
            | gssapi.RequirementFlag.confidentiality | gssapi.RequirementFlag.integrity)

    def first_token(self):
        return self.context.step()

    def finish(self, token_text):
        self.context.step(base64.b64decode(token_text))

    def seal(self, text):
        return base64.b64encode(self.context.wrap(text.encode(), True).message).decode()


class KerberosSignInTest(KeptAliveClient, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="xmlapi_krb5.")
        cls.realm = Realm(cls.folder)
        for user in ("alice", "carol"):
            cls.realm.add_user(user)
        cls.realm.add_user("dave", max_life=EXPIRING_LIFE)
        cls.realm.add_service()
        os.environ["KRB5_CONFIG"] = cls.realm.krb5_conf
        state_dir = os.path.join(cls.folder, "state")
        os.makedirs(state_dir)
        cls.daemon = Daemon(
            BIN_DIR, state_dir,
            extra_reg="\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Platform]\r\n\"JoinedDomain\"=\"EXAMPLE\"\r\n",
            scenario={"domains": ["EXAMPLE"], "maxSessions": 4}, agentsim_params="winauth=off",
            plugins=[f"winauth.so,keytab={cls.realm.keytab}"], env=cls.realm.env)
        if not cls.daemon.wait_ready():
            log = cls.daemon.log()
            cls.tearDownClass()
            raise AssertionError("no TLS service:\n" + log)
        for user in ("alice", "dave"):
            cls.daemon.ctl("account", "add", user, "--password-stdin", stdin=PASSWORD + "\n")
            cls.daemon.ctl("group", "add-member", GROUP, user)

    @classmethod
    def tearDownClass(cls):
        cls.daemon.kill()
        cls.realm.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.open_connection()


    def configure(self):
        configuration, response = self.post(GET_CONFIGURATION, "configuration")
        self.assertEqual(configuration.findtext("result"), "ok")
        self.cookie = session_cookie(response)
        cbt = configuration.findtext("authentication/gssapi-capa/cbt")
        self.assertTrue(cbt, ElementTree.tostring(configuration))
        return cbt

    def submit(self, context_id, token):
        answer, _ = self.post(gssapi_leg(context_id, token), "submit-authentication")
        return answer

    def assert_refused(self, answer, *reasons):
        """Refused, not signed in, and one of `reasons` (GSSAPI status texts) in the log."""
        self.assertNotEqual(answer.findtext("result"), "ok", ElementTree.tostring(answer))
        self.assertIsNone(answer.find("user-sid"))
        self.assertTrue(wait_until(lambda: any(r in self.daemon.log() for r in reasons), 2),
                        f"none of {reasons} in the log:\n" + "\n".join(
                            line for line in self.daemon.log().splitlines() if " winauth " in line))
        items, _ = self.post(GET_LAUNCH_ITEMS, "launch-items")
        self.assertEqual(items.findtext("error-code"), "NOT_AUTHENTICATED")

    def sign_in(self, user, context_id):
        cbt = self.configure()
        client = Client(self.realm.kinit(user), cbt)
        answer = self.submit(context_id, client.first_token())
        self.assertEqual(answer.findtext("result"), "ok", ElementTree.tostring(answer))
        client.finish(answer.findtext("authentication/screen/params/param/values/value"))
        return client, answer

    def start_sessions(self):
        return [e["request"] for e in self.daemon.journal() if e["message"] == "StartSession"]

    def test_user_signs_in_with_a_ticket_and_connects_to_the_desktop(self):
        _, answer = self.sign_in("alice", "ctx-alice")
        alice_sid = answer.findtext("user-sid")
        self.assertTrue(alice_sid.startswith("S-1-5-21-"), alice_sid)
        self.assertIn(f"User successfully authenticated with gssapi as alice@{REALM}",
                      self.daemon.log())
        items, _ = self.post(GET_LAUNCH_ITEMS, "launch-items")
        self.assertIsNotNone(items.find("desktops/desktop"), ElementTree.tostring(items))
        connection, _ = self.post(GET_DESKTOP_CONNECTION, "desktop-connection")
        self.assertEqual(connection.findtext("result"), "ok", ElementTree.tostring(connection))
        self.assertEqual(value(self.start_sessions()[-1], "BROKERUSERSID"), alice_sid)

    def test_password_sealed_over_the_context_reaches_the_session_start(self):
        client, _ = self.sign_in("alice", "ctx-sealed")
        call, _ = self.post(broker("<do-gssapi-call>%s</do-gssapi-call>" % params_xml([
            ("type", "kerberos"), ("action", "transportCredentials"),
            ("clientContextId", "ctx-sealed"), ("logonType", "wsAuth_LogonPassword"),
            ("username", "alice"), ("domain", "EXAMPLE"), ("password", client.seal(PASSWORD))])),
            "gssapi-call")
        self.assertEqual(call.findtext("result"), "ok", ElementTree.tostring(call))
        connection, _ = self.post(GET_DESKTOP_CONNECTION, "desktop-connection")
        self.assertEqual(connection.findtext("result"), "ok", ElementTree.tostring(connection))
        self.assertEqual(value(self.start_sessions()[-1], "PASSWORD"), PASSWORD)
        self.assertNotIn(PASSWORD, self.daemon.log())

    def test_wrong_channel_binding_is_refused(self):
        cbt = self.configure()
        client = Client(self.realm.kinit("alice"), cbt + "-not-this-one")
        self.assert_refused(self.submit("ctx-cbt", client.first_token()),
                            "context ctx-cbt: gss_accept_sec_context failed: Incorrect channel bindings")

    def test_tampered_token_is_refused(self):
        cbt = self.configure()
        token = bytearray(Client(self.realm.kinit("alice"), cbt).first_token())
        token[len(token) - 20] ^= 0x5A
        self.assert_refused(self.submit("ctx-tampered", bytes(token)),
                            "Decrypt integrity check failed")

    def test_principal_without_an_account_is_refused(self):
        cbt = self.configure()
        client = Client(self.realm.kinit("carol"), cbt)
        answer = self.submit("ctx-carol", client.first_token())
        self.assertEqual(answer.findtext("user-message"), "You are not entitled to use the system.")
        self.assert_refused(answer, f"principal carol@{REALM} maps to no account")

    def test_expired_ticket_is_refused(self):
        cbt = self.configure()
        ccache = self.realm.kinit("dave")
        token = Client(ccache, cbt).first_token()
        time.sleep(EXPIRING_LIFE + 1.5)  # past the end of the ticket and the clock skew allowed
        # The Kerberos library checks the authenticator's time before the ticket's end, so a
        # token made while its ticket was valid is usually refused as too old.
        self.assert_refused(self.submit("ctx-dave", token),
                            "Ticket expired", "Clock skew too great")


def main():
    service_harness.NEEDED.append("winauth.so")
    missing = [tool for tool in KDC_TOOLS if shutil.which(tool) is None and
               not os.path.exists(os.path.join("/usr/sbin", tool))]
    if gssapi is None:
        missing.append("python3-gssapi")
    if missing:
        print("SKIPPED: not installed: " + ", ".join(missing))
        sys.exit(service_harness.SKIPPED)
    os.environ["PATH"] += os.pathsep + "/usr/sbin"
    service_harness.run_tests()


if __name__ == "__main__":
    main()
