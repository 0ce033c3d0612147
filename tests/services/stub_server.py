#!/usr/bin/env python3
"""Local stand-in for the outside web services, for tests and a user's own machine.

Listens on 127.0.0.1 on a free port (or --port) and writes one line {"port": N} to stdout. Stops
by itself when its stdin closes (the test that started it has gone) or after --max-lifetime-s
seconds (0: until interrupted). Route modules register handlers on a Router; a later service is
one more module beside these.

To pair two instances on one machine through it:
    python3 tests/services/stub_server.py --port 8787 --max-lifetime-s 0
    VANTROPE_BROKER_BASE=http://127.0.0.1:8787 <start the host program or DAW>
"""
import argparse
import json
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import cloud_routes
import pairing_routes
import test_routes
import transport_routes
import turn_routes
import update_routes
from stub_server_support import DROP, Clock, Request, Router, error_response

ROUTE_MODULES = {
    "cloud": cloud_routes,
    "pairing": pairing_routes,
    "transport": transport_routes,
    "turn": turn_routes,
    "updates": update_routes,
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body leave in separate writes; without this a client's delayed acknowledgement
    # holds every answer back by some 40 ms.
    disable_nagle_algorithm = True
    server_version = "VantropeStub/1"

    def log_message(self, format, *args):
        pass  # requests carry pairing codes; keep them out of the test output

    def __getattr__(self, name):
        # Every verb, including ones written in lower case, reaches the router.
        if name.startswith("do_"):
            return self.handle_request
        raise AttributeError(name)

    def handle_request(self):
        router = self.server.router
        length_text = self.headers.get("Content-Length")
        try:
            length = int(length_text) if length_text is not None else 0
        except ValueError:
            length = -1
        if length < 0:
            self.send(error_response(400, "malformed_request", "bad Content-Length"))
            return
        if length > router.max_body_bytes:
            self.close_connection = True
            self.send(error_response(413, "payload_too_large", "request body too large"))
            return
        body = self.rfile.read(length) if length else b""
        answer = router.dispatch(Request(self, body))
        if answer is DROP:
            self.close_connection = True
        elif answer is not None:
            self.send(answer)

    def send(self, response):
        self.send_response(response.status)
        for name, value in response.headers.items():
            self.send_header(name, value)
        if response.status not in (204, 304):
            self.send_header("Content-Length", str(len(response.body)))
        self.end_headers()
        if response.status not in (204, 304) and self.command != "HEAD":
            self.wfile.write(response.body)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and clients that hang up are what some tests do on purpose


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--routes", default="pairing,transport,updates")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--max-body-bytes", type=int, default=65536)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--max-lifetime-s", type=float, default=300.0)
    for module in ROUTE_MODULES.values():
        module.add_arguments(parser)
    return parser.parse_args()


def stop_when_parent_leaves(server, lifetime_s):
    def watch_stdin():
        sys.stdin.buffer.read()
        server.shutdown()

    threading.Thread(target=watch_stdin, daemon=True).start()
    if lifetime_s > 0:
        timer = threading.Timer(lifetime_s, server.shutdown)
        timer.daemon = True
        timer.start()


def main():
    arguments = parse_arguments()
    clock = Clock()
    router = Router(arguments.max_body_bytes)
    test_routes.register(router, clock)
    for name in filter(None, arguments.routes.split(",")):
        ROUTE_MODULES[name].register(router, arguments, clock)

    server = Server(("127.0.0.1", arguments.port), Handler)
    server.router = router
    if arguments.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(arguments.tls_cert, arguments.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)

    stop_when_parent_leaves(server, arguments.max_lifetime_s)
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    server.serve_forever(poll_interval=0.1)
    server.server_close()


if __name__ == "__main__":
    main()
