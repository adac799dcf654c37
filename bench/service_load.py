#!/usr/bin/env python3
"""The service under load: tellbusd with pelu_xmlapi.so and agentsim.so on a fresh state
directory, driven by parallel HTTPS clients. Each figure is set beside a baseline measured in
the same run with the same clients, connections and number of documents, whose documents are
"set-locale" (the cheapest request the service answers), so the ratio shows what the work
behind the documents costs on top of TLS, HTTP and the client itself. Each round opens a TLS
connection, whose handshake the Python clients pay for too, so the service's own CPU time a
round (read from /proc) is reported beside the rate: it shows the service's cost alone.

  sign-in     get-configuration then do-submit-authentication (password), two documents over
              one keep-alive TLS connection per round.
  connection  the typical direct connection: get-configuration, do-submit-authentication,
              get-launch-items, get-desktop-connection, do-logout (which closes the
              connection), five documents over one TLS connection per round.

usage: bench/service_load.py [--bin-dir build/default/bin] [--mode sign-in|connection|both]
                             [--clients 8] [--seconds 10]

Passwords are hashed with libcrypt's default yescrypt cost; the hash prefix, which names the
cost, is printed with the figures.
"""

import argparse
import multiprocessing
import os
import shutil
import sqlite3
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from service_harness import Daemon, broker, missing_pieces, session_cookie  # noqa: E402

USER = "benchuser"
PASSWORD = "Bench-Passw0rd!"

GET_CONFIGURATION = broker("<get-configuration></get-configuration>")
SIGN_IN = broker(
    "<do-submit-authentication><screen><name>windows-password</name><params>"
    f"<param><name>username</name><values><value>{USER}</value></values></param>"
    "<param><name>domain</name><values><value></value></values></param>"
    f"<param><name>password</name><values><value>{PASSWORD}</value></values></param>"
    "</params></screen></do-submit-authentication>")
LAUNCH_ITEMS = broker("<get-launch-items><desktops><supported-protocols><protocol><name>RDP"
                      "</name></protocol></supported-protocols></desktops></get-launch-items>")
DESKTOP_CONNECTION = broker("<get-desktop-connection><desktop-id>cn=desktop1,ou=applications,"
                            "dc=vdi,dc=dakmere,dc=int</desktop-id><protocol><name>RDP</name>"
                            "</protocol></get-desktop-connection>")
LOGOUT = broker("<do-logout></do-logout>")
SET_LOCALE = broker("<set-locale><locale>en_US</locale></set-locale>")

ROUNDS = {
    "sign-in": [GET_CONFIGURATION, SIGN_IN],
    "connection": [GET_CONFIGURATION, SIGN_IN, LAUNCH_ITEMS, DESKTOP_CONNECTION, LOGOUT],
}
# What each document of a round must answer, so that a failing service is not measured as fast.
EXPECTED = {
    GET_CONFIGURATION: "<result>ok</result>",
    SIGN_IN: "<result>ok</result>",
    LAUNCH_ITEMS: "<result>ok</result>",
    DESKTOP_CONNECTION: "<result>ok</result>",
    LOGOUT: "<result>ok</result>",
    SET_LOCALE: "<result>ok</result>",
}


def run_rounds(args):
    """One client: rounds of `documents` over one connection each, for `seconds`."""
    daemon_port, documents, seconds = args
    daemon = Daemon.__new__(Daemon)  # a client-side view: only the port is needed
    daemon.https_port = daemon_port
    rounds = 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        connection = daemon.connect()
        cookies = {}
        for document in documents:
            status, body, response = daemon.post(document, connection, cookies)
            if status != 200 or EXPECTED[document] not in body:
                raise RuntimeError(f"unexpected answer {status}: {body[:400]}")
            cookie = session_cookie(response)
            if cookie:
                cookies["JSESSIONID"] = cookie
        connection.close()
        rounds += 1
    return rounds


def server_cpu_seconds(pid):
    """User and system CPU time tellbusd has used so far."""
    with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(pool, daemon, documents, clients, seconds):
    """(rounds per second, tellbusd CPU milliseconds per round)."""
    cpu_before = server_cpu_seconds(daemon.process.pid)
    started = time.monotonic()
    rounds = sum(pool.map(run_rounds, [(daemon.https_port, documents, seconds)] * clients))
    elapsed = time.monotonic() - started
    cpu = server_cpu_seconds(daemon.process.pid) - cpu_before
    return rounds / elapsed, 1000.0 * cpu / max(rounds, 1)


def prepare_accounts(daemon):
    # The service makes Authenticated Users a member of the direct-connection users group when
    # it creates the group, so any account may sign in.
    daemon.ctl("account", "add", USER, "--password-stdin", stdin=PASSWORD + "\n")


def password_hash_prefix(state_dir):
    with sqlite3.connect(os.path.join(state_dir, "state.db")) as db:
        for table, in db.execute("SELECT name FROM sqlite_master WHERE type='table'"):
            columns = [row[1] for row in db.execute(f"PRAGMA table_info({table})")]
            for column in columns:
                if "hash" in column.lower():
                    row = db.execute(f"SELECT {column} FROM {table} LIMIT 1").fetchone()
                    if row and isinstance(row[0], str) and row[0].startswith("$y$"):
                        return row[0][:row[0].index("$", 3) + 1]
    return "unknown"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", default=os.path.join(HERE, "..", "build", "default", "bin"))
    parser.add_argument("--mode", choices=["sign-in", "connection", "both"], default="both")
    parser.add_argument("--clients", type=int, default=8)
    parser.add_argument("--seconds", type=float, default=10.0)
    options = parser.parse_args()
    missing = missing_pieces(options.bin_dir)
    if missing:
        sys.exit("not built: " + ", ".join(missing))

    state_dir = tempfile.mkdtemp(prefix="xmlapi_bench.")
    scenario = {"maxSessions": 1000}
    daemon = Daemon(options.bin_dir, state_dir, scenario=scenario, before_start=prepare_accounts)
    try:
        if not daemon.wait_ready():
            sys.exit("the service did not start:\n" + daemon.log()[-4000:])
        print(f"password hashes: libcrypt yescrypt, default cost "
              f"({password_hash_prefix(state_dir)})")
        modes = ["sign-in", "connection"] if options.mode == "both" else [options.mode]
        with multiprocessing.Pool(options.clients) as pool:
            for mode in modes:
                documents = ROUNDS[mode]
                baseline_documents = [SET_LOCALE] * len(documents)
                measure(pool, daemon, documents, options.clients, 1.0)  # warm-up
                baseline, baseline_cpu = measure(pool, daemon, baseline_documents,
                                                 options.clients, options.seconds)
                figure, figure_cpu = measure(pool, daemon, documents, options.clients,
                                             options.seconds)
                print(f"{mode}: {figure:.1f} rounds/s against {baseline:.1f} rounds/s of "
                      f"{len(documents)} set-locale documents ({options.clients} clients): "
                      f"ratio {figure / baseline:.2f}; service CPU {figure_cpu:.1f} ms a round "
                      f"against {baseline_cpu:.1f} ms: ratio {figure_cpu / baseline_cpu:.2f}")
    finally:
        daemon.stop()
        shutil.rmtree(state_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
