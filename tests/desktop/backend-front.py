#!/usr/bin/env python3
"""A front for talvo-server's backend that can answer the data export with a chosen status.

Every request is passed to the server unchanged, except GET /v1/me/export while the control file
holds a status code: that code is answered with an empty body. It listens on a free port of
127.0.0.1 and writes that port to the port file once it accepts connections.
Usage: backend-front.py <server URL> <control file> <port file>
"""
import http.client
import http.server
import sys
import urllib.parse

upstream = urllib.parse.urlsplit(sys.argv[1])
control = sys.argv[2]


def scripted_status(path):
    if urllib.parse.urlsplit(path).path != "/v1/me/export":
        return None
    try:
        with open(control) as f:
            text = f.read().strip()
    except FileNotFoundError:
        return None
    return int(text) if text else None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def relay(self):
        status = scripted_status(self.path) if self.command == "GET" else None
        if status is not None:
            self.send_response(status)
            if status not in (204, 304):
                self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        headers = {k: v for k, v in self.headers.items() if k.lower() not in ("host", "connection")}
        conn = http.client.HTTPConnection(upstream.hostname, upstream.port, timeout=120)
        conn.request(self.command, self.path, body or None, headers)
        answer = conn.getresponse()
        data = answer.read()
        self.send_response(answer.status)
        for k, v in answer.getheaders():
            if k.lower() not in ("content-length", "transfer-encoding", "connection"):
                self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        conn.close()

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = relay

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[3], "w") as port:
    port.write(str(server.server_address[1]))
server.serve_forever()
