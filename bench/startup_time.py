#!/usr/bin/env python3
"""Start-up time of tellbusd with pelu_xmlapi.so and agentsim.so: from starting the process to
the first answered request (a "set-locale" document over HTTPS), median of N starts.

usage: bench/startup_time.py [--bin-dir build/default/bin] [--runs 10] [--fresh]

Without --fresh every measured start reuses one state directory made by a first, unmeasured
start (so the server certificate exists, as on every start but the first); with --fresh each
start gets a new state directory and so also creates the certificate.
"""

import argparse
import http.client
import os
import shutil
import signal
import socket
import ssl
import statistics
import subprocess
import tempfile
import time

SET_LOCALE = (b'<?xml version="1.0"?><broker version="15.0">'
              b'<set-locale><locale>en_US</locale></set-locale></broker>')
LIMIT = 60.0  # seconds; only bounds a start that never answers


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_settings(state_dir, https_port):
    path = os.path.join(state_dir, "settings.reg")
    with open(path, "w", encoding="ascii") as out:
        out.write("Windows Registry Editor Version 5.00\r\n\r\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Arvenna\\Agent\\Configuration\\XMLAPI]\r\n"
                  f"\"httpsPortNumber\"=\"{https_port}\"\r\n")
    return path


def answered(https_port):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    connection = http.client.HTTPSConnection("127.0.0.1", https_port, context=context, timeout=5)
    try:
        connection.request("POST", "/broker/xml", SET_LOCALE, {"Content-Type": "text/xml"})
        response = connection.getresponse()
        return response.status == 200 and b"<result>ok</result>" in response.read()
    except OSError:
        return False
    finally:
        connection.close()


def one_start(bin_dir, state_dir):
    """Seconds from starting tellbusd to the first answered request."""
    https_port = free_port()
    settings = write_settings(state_dir, https_port)
    began = time.monotonic()
    process = subprocess.Popen([
        os.path.join(bin_dir, "tellbusd"), "--state-dir", state_dir, "--import", settings,
        "--log-level", "warn", "--log-file", os.path.join(state_dir, "tellbusd.log"),
        "--plugin", os.path.join(bin_dir, f"agentsim.so,control=127.0.0.1:{free_port()}"),
        "--plugin", os.path.join(bin_dir, "pelu_xmlapi.so")])
    try:
        while not answered(https_port):
            if process.poll() is not None or time.monotonic() - began > LIMIT:
                raise RuntimeError("tellbusd did not answer; see " + state_dir)
            time.sleep(0.002)
        return time.monotonic() - began
    finally:
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=LIMIT)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin-dir", default="build/default/bin")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--fresh", action="store_true")
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="xmlapi_startup.")
    try:
        shared = os.path.join(root, "shared")
        os.mkdir(shared)
        first = one_start(args.bin_dir, shared)
        times = []
        for run in range(args.runs):
            state_dir = shared
            if args.fresh:
                state_dir = os.path.join(root, f"fresh{run}")
                os.mkdir(state_dir)
            times.append(one_start(args.bin_dir, state_dir))
        kind = "fresh state directory" if args.fresh else "existing state directory"
        print(f"first start (new state, certificate created): {first * 1000:.0f} ms")
        print(f"{args.runs} starts, {kind}: median {statistics.median(times) * 1000:.0f} ms, "
              f"min {min(times) * 1000:.0f} ms, max {max(times) * 1000:.0f} ms")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
