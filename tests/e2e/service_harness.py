"""tellbusd with pelu_xmlapi.so and agentsim.so on a fresh state directory, for end-to-end tests:
start and stop, HTTPS requests to the service, the simulator's control API and tellbusctl."""

import http.client
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import time
import unittest
import xml.etree.ElementTree as ElementTree

SKIPPED = 77
START_LIMIT = 30.0  # seconds; only bounds a daemon that never comes up
STOP_LIMIT = 10.0
NEEDED = ["tellbusd", "tellbusctl", "agentsim.so", "pelu_xmlapi.so"]


# The local group whose members may sign in through direct connections.
GROUP = "Orrin Agent Direct-Connection Users"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def missing_pieces(bin_dir):
    return [name for name in NEEDED if not os.path.exists(os.path.join(bin_dir, name))]


def run_tests():
    """Runs the calling script's tests with BIN_DIR (its first argument) set in it; exits 77
    (skipped) when a program or plug-in they need is not built."""
    module = sys.modules["__main__"]
    module.BIN_DIR = sys.argv.pop(1) if len(sys.argv) > 1 else ""
    missing = missing_pieces(module.BIN_DIR)
    if missing:
        print("SKIPPED: not built yet: " + ", ".join(missing))
        sys.exit(SKIPPED)
    unittest.main()


def settings_reg(https_port, extra=""):
    """The .reg text every test starts from; `extra` is appended (more sections or values)."""
    return ("Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\Platform]\r\n"
            "\"ComputerName\"=\"e2e-desktop\"\r\n"
            "\"DnsDomainName\"=\"e2e-desktop.example.test\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Arvenna\\Agent\\Configuration\\XMLAPI]\r\n"
            f"\"httpsPortNumber\"=\"{https_port}\"\r\n" + extra)


def tls_context():
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def wait_until(condition, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


def broker(*requests, version="15.0"):
    """A broker document holding the given request elements (texts)."""
    return ('<?xml version="1.0"?><broker version="%s">%s</broker>'
            % (version, "".join(requests))).encode("utf-8")


class Daemon:
    """tellbusd with both plug-ins; its log goes to a file in the state directory.

    `extra_reg` is appended to the settings imported at start; `scenario` (a dict) is the
    simulator's scenario file. `before_start(daemon)` runs after the settings exist and before
    tellbusd starts (for tellbusctl set-up on the state directory). `agentsim_params` are
    appended to the simulator's parameters ("winauth=off"), `plugins` (texts "name.so,params")
    load after it, `env` (a dict) is added to tellbusd's environment and `daemon_args` to its
    command line."""

    def __init__(self, bin_dir, state_dir, extra_reg="", scenario=None, before_start=None,
                 agentsim_params="", plugins=(), env=None, daemon_args=()):
        self.bin_dir = bin_dir
        self.state_dir = state_dir
        self.https_port = free_port()
        self.control_port = free_port()
        self.log_path = os.path.join(state_dir, "tellbusd.log")
        reg = os.path.join(state_dir, "settings.reg")
        with open(reg, "w", encoding="utf-8") as out:
            out.write(settings_reg(self.https_port, extra_reg))
        agentsim = f"agentsim.so,control=127.0.0.1:{self.control_port}"
        if scenario is not None:
            scenario_path = os.path.join(state_dir, "scenario.json")
            with open(scenario_path, "w", encoding="utf-8") as out:
                json.dump(scenario, out)
            agentsim += f",scenario={scenario_path}"
        if agentsim_params:
            agentsim += "," + agentsim_params
        more = [arg for plugin in plugins
                for arg in ("--plugin", os.path.join(bin_dir, plugin))]
        self.ctl("reg", "import", reg)
        if before_start:
            before_start(self)
        self.process = subprocess.Popen([
            os.path.join(bin_dir, "tellbusd"), "--state-dir", state_dir,
            "--log-level", "trace", "--log-file", self.log_path,
            "--plugin", os.path.join(bin_dir, agentsim), *more,
            "--plugin", os.path.join(bin_dir, "pelu_xmlapi.so"), *daemon_args],
            env={**os.environ, **(env or {})})

    def ctl(self, *args, stdin=None):
        """Runs tellbusctl on the state directory; its standard output."""
        return subprocess.run(
            [os.path.join(self.bin_dir, "tellbusctl"), "--state-dir", self.state_dir, *args],
            input=stdin, capture_output=True, text=True, check=True).stdout

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def handshake(self):
        """The DER certificate the service presents, or None while it does not answer."""
        try:
            with socket.create_connection(("127.0.0.1", self.https_port), timeout=2) as raw:
                with tls_context().wrap_socket(raw) as tls:
                    return tls.getpeercert(binary_form=True)
        except OSError:
            return None

    def wait_ready(self):
        """True once the service answers TLS handshakes (False when tellbusd ended first)."""
        wait_until(lambda: self.process.poll() is not None or self.handshake(), START_LIMIT)
        return self.process.poll() is None and self.handshake() is not None

    def connect(self):
        """A keep-alive HTTPS connection to the service."""
        return http.client.HTTPSConnection("127.0.0.1", self.https_port,
                                           context=tls_context(), timeout=30)

    def post(self, body, connection=None, cookies=None):
        """Posts a broker document; (status, body text, response). With no `connection`, one
        is opened and closed for this request. `cookies` is a dict sent as the Cookie header."""
        own = connection is None
        connection = connection or self.connect()
        headers = {"Content-Type": "text/xml"}
        if cookies:
            headers["Cookie"] = "; ".join(f"{k}={v}" for k, v in cookies.items())
        try:
            connection.request("POST", "/broker/xml", body, headers)
            response = connection.getresponse()
            return response.status, response.read().decode("utf-8"), response
        finally:
            if own:
                connection.close()

    def control(self, method, path, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.control_port, timeout=10)
        try:
            payload = None if body is None else json.dumps(body)
            connection.request(method, path, payload)
            text = connection.getresponse().read()
            return json.loads(text) if text else None
        finally:
            connection.close()

    def journal(self):
        return self.control("GET", "/journal")

    def stop(self):
        """Sends SIGTERM; the exit code, or None when it did not end within the limit."""
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=STOP_LIMIT)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()



class KeptAliveClient:
    """For a test case with `self.daemon`: one client on a kept-alive connection, carrying the
    session cookie in `self.cookie` (None until the test sets it)."""

    def open_connection(self):
        self.connection = self.daemon.connect()
        self.addCleanup(self.connection.close)
        self.cookie = None

    def post(self, document, tag):
        """Posts on the kept-alive connection; the answer's element `tag` and the response."""
        cookies = {"JSESSIONID": self.cookie} if self.cookie else None
        status, body, response = self.daemon.post(document, self.connection, cookies)
        self.assertEqual(status, 200, body)
        element = ElementTree.fromstring(body).find(tag)
        self.assertIsNotNone(element, body)
        return element, response

def session_cookie(response):
    """The JSESSIONID value a response sets, or None."""
    for name, value in response.getheaders():
        if name.lower() == "set-cookie" and value.startswith("JSESSIONID="):
            return value.split(";", 1)[0].split("=", 1)[1]
    return None
