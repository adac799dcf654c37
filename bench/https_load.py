#!/usr/bin/env python3
"""HTTPS load: our listener (web_server_harness with the real request handler) against nginx,
with the same wrk parameters, interleaved A B A B, on loopback.

  (a) keep-alive: a "set-locale" POST over 64 kept-alive connections (wrk -t2 -c64);
  (b) full handshakes: the same POST with "Connection: close", a new TLS connection per request;
      session tickets and the session cache are off on both servers, so every handshake is full.

Both servers use the same RSA-2048 certificate, TLS 1.2-1.3 and the same TLS 1.2 suites; nginx
runs two workers without access log and serves a static file the size of our answer.

usage: bench/https_load.py [--bin-dir build/default/bin] [--rounds 3] [--seconds 10]

Installs the Debian packages wrk and nginx with apt-get when they are missing.
"""

import argparse
import http.client
import os
import re
import shutil
import signal
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import time

SET_LOCALE = ('<?xml version="1.0"?><broker version="15.0">'
              '<set-locale><locale>en_US</locale></set-locale></broker>')
TLS12_CIPHERS = ("ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                 "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                 "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305")
NGINX = "/usr/sbin/nginx"
GOALS = {"keep-alive": 0.5, "full-handshake": 0.8}


def ensure_packages():
    missing = [package for package, program in [("wrk", "wrk"), ("nginx", NGINX)]
               if shutil.which(program) is None]
    if not missing:
        return
    print("installing", " ".join(missing), flush=True)
    subprocess.run(["apt-get", "update", "-q"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["apt-get", "install", "-y", "-q", *missing], check=True,
                   stdout=subprocess.DEVNULL,
                   env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
    # The package starts a system nginx on port 80; this benchmark runs its own.
    subprocess.run(["systemctl", "stop", "nginx"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port, process):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if process.poll() is not None:
            sys.exit("server ended early (exit %d)" % process.returncode)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    sys.exit("server did not listen on %d" % port)


def make_certificate(folder):
    cert, key = os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256",
                    "-keyout", key, "-out", cert, "-days", "30", "-subj", "/CN=localhost"],
                   check=True, capture_output=True)
    return cert, key


def post(port, close=False):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=10)
    headers = {"Content-Type": "text/xml"}
    if close:
        headers["Connection"] = "close"
    connection.request("POST", "/broker/xml", body=SET_LOCALE, headers=headers)
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return response.status, body


def start_ours(bin_dir, folder, cert, key):
    port = free_port()
    process = subprocess.Popen(
        [os.path.join(bin_dir, "web_server_harness"), "--state-dir", os.path.join(folder, "state"),
         "--port", str(port), "--log-level", "error", "--no-session-resumption",
         "--server-certificate", cert, "--server-key", key])
    wait_for_port(port, process)
    return port, process


def start_nginx(folder, cert, key, body):
    port = free_port()
    www = os.path.join(folder, "www", "broker")
    os.makedirs(www, exist_ok=True)
    with open(os.path.join(www, "xml"), "wb") as static:
        static.write(body)
    config = os.path.join(folder, "nginx.conf")
    temp = os.path.join(folder, "nginx-temp")
    os.makedirs(temp, exist_ok=True)
    with open(config, "w", encoding="ascii") as text:
        text.write(f"""
worker_processes 2;
daemon off;
pid {folder}/nginx.pid;
error_log {folder}/nginx-error.log warn;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  server_tokens off;
  client_body_temp_path {temp}/body;
  proxy_temp_path {temp}/proxy;
  fastcgi_temp_path {temp}/fastcgi;
  uwsgi_temp_path {temp}/uwsgi;
  scgi_temp_path {temp}/scgi;
  keepalive_requests 100000000;
  keepalive_timeout 120s;
  server {{
    listen 127.0.0.1:{port} ssl;
    ssl_certificate {cert};
    ssl_certificate_key {key};
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_ciphers {TLS12_CIPHERS};
    ssl_prefer_server_ciphers on;
    ssl_session_cache off;
    ssl_session_tickets off;
    location /broker/ {{
      root {folder}/www;
      default_type "text/xml;charset=UTF-8";
      # The static file answers the POST as it would a GET.
      error_page 405 =200 $uri;
    }}
  }}
}}
""")
    process = subprocess.Popen([NGINX, "-c", config, "-e", os.path.join(folder, "nginx-error.log")],
                               stderr=subprocess.DEVNULL)
    wait_for_port(port, process)
    return port, process


def write_lua(folder, close):
    path = os.path.join(folder, "close.lua" if close else "keepalive.lua")
    with open(path, "w", encoding="ascii") as lua:
        lua.write('wrk.method = "POST"\n')
        lua.write("wrk.body = '%s'\n" % SET_LOCALE)
        lua.write('wrk.headers["Content-Type"] = "text/xml"\n')
        if close:
            lua.write('wrk.headers["Connection"] = "close"\n')
    return path


def run_wrk(port, script, seconds):
    result = subprocess.run(
        ["wrk", "-t2", "-c64", "-d%ds" % seconds, "-s", script,
         "https://127.0.0.1:%d/broker/xml" % port],
        check=True, capture_output=True, text=True)
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", result.stdout).group(1))
    problems = re.findall(r"(Non-2xx.*|Socket errors.*)", result.stdout)
    return rate, problems


def stop(process):
    process.send_signal(signal.SIGTERM if process.args[0] != NGINX else signal.SIGQUIT)
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()


def measure(arguments, folder, cert, key, servers):
    """Starts both servers (added to `servers` for the caller to stop) and runs the rounds."""
    ours_port, ours = start_ours(arguments.bin_dir, folder, cert, key)
    servers.append(ours)
    status, answer = post(ours_port)
    if status != 200 or b"<set-locale><result>ok</result>" not in answer:
        sys.exit("our listener did not answer set-locale: %d %r" % (status, answer))
    nginx_port, nginx = start_nginx(folder, cert, key, answer)
    servers.append(nginx)
    status, static = post(nginx_port)
    if status != 200 or len(static) != len(answer):
        sys.exit("nginx did not serve the static answer: %d, %d bytes" % (status, len(static)))

    rates = {}
    for round_number in range(1, arguments.rounds + 1):
        for case, close in (("keep-alive", False), ("full-handshake", True)):
            for server, port in (("ours", ours_port), ("nginx", nginx_port)):
                rate, problems = run_wrk(port, write_lua(folder, close), arguments.seconds)
                rates.setdefault((case, server), []).append(rate)
                print("round %d %-14s %-5s %10.0f req/s %s" %
                      (round_number, case, server, rate, "; ".join(problems)), flush=True)
    return answer, rates


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin-dir", default="build/default/bin")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=10)
    arguments = parser.parse_args()
    ensure_packages()

    folder = tempfile.mkdtemp(prefix="https-load-")
    os.chmod(folder, 0o755)  # nginx's workers run as another user and read the static file
    cert, key = make_certificate(folder)
    servers = []
    try:
        answer, rates = measure(arguments, folder, cert, key, servers)
    finally:
        for process in servers:
            stop(process)
        shutil.rmtree(folder, ignore_errors=True)

    print("\nload average:", " ".join("%.2f" % value for value in os.getloadavg()),
          "(the machine is shared; figures move with its load)")
    print("answer body: %d bytes" % len(answer))
    for case in GOALS:
        ours_median = statistics.median(rates[(case, "ours")])
        nginx_median = statistics.median(rates[(case, "nginx")])
        ratio = ours_median / nginx_median
        print("%-14s ours %10.0f req/s   nginx %10.0f req/s   ratio %.2f (goal >= %.1f)" %
              (case, ours_median, nginx_median, ratio, GOALS[case]))


if __name__ == "__main__":
    main()
