#!/usr/bin/python3
"""The lab's stand-in for the operator's two cloud functions, over HTTPS on
loopback:

  POST /reportLoginAttempt    {"email": str, "success": bool}, with
                              "Authorization: Bearer <ID token>", which is
                              checked against the identity emulator
  POST /requestPasswordReset  {"email": str}; has the emulator send its
                              password-reset mail (read back from the
                              emulator's out-of-band codes)

Every call is appended, as one JSON line, to the calls file for tests to
read: {"function", "body", "accepted", "uid", "status"}. Prints "listening"
on stdout once it listens.
"""

import argparse
import json
import sys
import threading
import urllib.error
import urllib.request
from http.server import BaseHTTPRequestHandler

from identity_tool import serve_https


class Emulator:
    def __init__(self, accounts_base, api_key):
        self.accounts_base = accounts_base
        self.api_key = api_key

    def call(self, method, body):
        """The emulator's answer as (status, JSON object)."""
        url = "%s/%s?key=%s" % (self.accounts_base, method, self.api_key)
        request = urllib.request.Request(url, data=json.dumps(body).encode(), method="POST",
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                return answer.status, json.loads(answer.read() or b"{}")
        except urllib.error.HTTPError as error:
            return error.code, json.loads(error.read() or b"{}")

    def uid_of(self, id_token):
        status, answer = self.call("accounts:lookup", {"idToken": id_token})
        users = answer.get("users") if status == 200 else None
        return users[0].get("localId") if users else None


class Handler(BaseHTTPRequestHandler):
    emulator = None
    calls_path = None
    calls_lock = threading.Lock()

    def log_message(self, fmt, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        try:
            body = json.loads(self.rfile.read(length) or b"{}")
        except ValueError:
            body = None
        if not isinstance(body, dict) or not isinstance(body.get("email"), str):
            return self.finish_call(None, body, False, None, 400)
        if self.path == "/reportLoginAttempt":
            self.report_login_attempt(body)
        elif self.path == "/requestPasswordReset":
            self.request_password_reset(body)
        else:
            self.finish_call(None, body, False, None, 404)

    def report_login_attempt(self, body):
        authorization = self.headers.get("Authorization") or ""
        uid = None
        if authorization.startswith("Bearer "):
            uid = self.emulator.uid_of(authorization[len("Bearer "):])
        if uid is None or not isinstance(body.get("success"), bool):
            return self.finish_call("reportLoginAttempt", body, False, uid, 401 if uid is None else 400)
        self.finish_call("reportLoginAttempt", body, True, uid, 200)

    def request_password_reset(self, body):
        status, _ = self.emulator.call("accounts:sendOobCode",
                                       {"requestType": "PASSWORD_RESET", "email": body["email"]})
        # Whether the address has an account is not told to the caller.
        self.finish_call("requestPasswordReset", body, status == 200, None, 200)

    def finish_call(self, function, body, accepted, uid, status):
        record = {"function": function or self.path.lstrip("/"), "body": body,
                  "accepted": accepted, "uid": uid, "status": status,
                  "authorized": (self.headers.get("Authorization") or "").startswith("Bearer ")}
        with self.calls_lock, open(self.calls_path, "a") as f:
            f.write(json.dumps(record) + "\n")
        answer = json.dumps({} if status == 200 else {"error": status}).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--accounts-base", required=True)
    p.add_argument("--api-key", required=True)
    p.add_argument("--calls", required=True)
    args = p.parse_args()

    Handler.emulator = Emulator(args.accounts_base, args.api_key)
    Handler.calls_path = args.calls
    open(args.calls, "a").close()
    serve_https(args.port, args.cert, args.key, Handler)


if __name__ == "__main__":
    sys.exit(main())
