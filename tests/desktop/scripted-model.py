#!/usr/bin/env python3
"""An OpenAI-compatible model server with scripted answers, for the assistant's path.

POST /chat/completions answers, for the system prompt, the reply REPLIES gives it (or
DEFAULT_REPLY), and appends the request's body as one line to the log file. It listens on a free
port of 127.0.0.1 and writes that port to the port file once it accepts connections.
Usage: scripted-model.py <port file> <log file>
"""
import http.server
import json
import sys

REPLIES = {"Rewrite as a polite email": "Dear team, the quarterly report follows."}
DEFAULT_REPLY = "Here is what the assistant made of it."


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with open(sys.argv[2], "a") as log:
            log.write(body.decode() + "\n")
        if self.path != "/chat/completions":
            self.send_error(404)
            return
        messages = json.loads(body)["messages"]
        system = next((m["content"] for m in messages if m["role"] == "system"), "")
        reply = REPLIES.get(system, DEFAULT_REPLY)
        answer = json.dumps({"choices": [{"message": {"role": "assistant", "content": reply}}]})
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer.encode())

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1], "w") as port:
    port.write(str(server.server_address[1]))
server.serve_forever()
