#!/usr/bin/python3
"""The lab's stand-in for the analytics collection endpoint, over HTTPS on
loopback:

  POST /mp/collect?measurement_id=ID&api_secret=SECRET
       {"client_id": str, "user_properties": {...}?, "events": [...]}

Each request is checked as the collection service checks it (its stream's
measurement id and API secret, the body's shape, at most 25 events, names of
events, parameters and user properties, the lengths of their values) and
appended as one JSON line to the requests file for tests to read:
{"outcome": "accepted"|"rejected"|"failed"|"hung", "reason", "client_id",
"user_properties", "events"}. Only accepted requests count as collected.

The fault file switches the endpoint: "fail" answers 503, "hang" holds the
request unanswered until the switch is turned off (or a minute passed), and
anything else serves normally. Prints "listening" on stdout once it listens.
"""

import argparse
import json
import os
import re
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "identity"))
from identity_tool import serve_https  # noqa: E402

MAX_BODY_BYTES = 130000
MAX_EVENTS = 25
MAX_PARAMS = 25
MAX_USER_PROPERTIES = 25
MAX_NAME_LENGTH = 40
MAX_USER_PROPERTY_NAME_LENGTH = 24
MAX_PARAM_VALUE_LENGTH = 100
MAX_USER_PROPERTY_VALUE_LENGTH = 36
HANG_LIMIT_SECONDS = 60

NAME = re.compile(r"^[A-Za-z][A-Za-z0-9_]*$")
RESERVED_PREFIXES = ("_", "firebase_", "ga_", "google_")
RESERVED_EVENTS = {
    "ad_activeview", "ad_click", "ad_exposure", "ad_query", "ad_reward", "adunit_exposure",
    "app_background", "app_clear_data", "app_exception", "app_remove", "app_store_refund",
    "app_store_subscription_cancel", "app_store_subscription_convert",
    "app_store_subscription_renew", "app_update", "app_upgrade", "dynamic_link_app_open",
    "dynamic_link_app_update", "dynamic_link_first_open", "error", "first_open", "first_visit",
    "in_app_purchase", "notification_dismiss", "notification_foreground", "notification_open",
    "notification_receive", "os_update", "session_start", "session_start_with_rollout",
    "user_engagement",
}
RESERVED_USER_PROPERTIES = {
    "first_open_after_install", "first_open_time", "first_visit_time", "last_deep_link_referrer",
    "user_id",
}
BODY_KEYS = {
    "client_id", "user_id", "timestamp_micros", "user_properties", "non_personalized_ads",
    "events", "consent", "user_data", "user_location", "device",
}


class Refused(Exception):
    pass


def check_name(kind, name, limit, reserved=()):
    if not isinstance(name, str) or not NAME.match(name):
        raise Refused("%s name %r: a letter, then letters, digits and underscores" % (kind, name))
    if len(name) > limit:
        raise Refused("%s name %r: longer than %d characters" % (kind, name, limit))
    if name.startswith(RESERVED_PREFIXES) or name in reserved:
        raise Refused("%s name %r is reserved" % (kind, name))


def check_value(kind, value, limit):
    if isinstance(value, str):
        if len(value) > limit:
            raise Refused("%s value longer than %d characters" % (kind, limit))
    elif not isinstance(value, (bool, int, float)):
        raise Refused("%s value of type %s" % (kind, type(value).__name__))


def check_body(body):
    if not isinstance(body, dict):
        raise Refused("the body is not a JSON object")
    unknown = set(body) - BODY_KEYS
    if unknown:
        raise Refused("unknown fields %s" % sorted(unknown))
    if not isinstance(body.get("client_id"), str) or not body["client_id"]:
        raise Refused("no client_id")
    properties = body.get("user_properties", {})
    if not isinstance(properties, dict) or len(properties) > MAX_USER_PROPERTIES:
        raise Refused("user_properties: an object of at most %d" % MAX_USER_PROPERTIES)
    for name, holder in properties.items():
        check_name("user property", name, MAX_USER_PROPERTY_NAME_LENGTH, RESERVED_USER_PROPERTIES)
        if not isinstance(holder, dict) or "value" not in holder:
            raise Refused("user property %r: no {\"value\": ...}" % name)
        check_value("user property", holder["value"], MAX_USER_PROPERTY_VALUE_LENGTH)
    events = body.get("events")
    if not isinstance(events, list) or not 1 <= len(events) <= MAX_EVENTS:
        raise Refused("events: a list of 1 to %d" % MAX_EVENTS)
    for event in events:
        if not isinstance(event, dict) or set(event) - {"name", "params"}:
            raise Refused("an event is not {\"name\", \"params\"}")
        check_name("event", event.get("name"), MAX_NAME_LENGTH, RESERVED_EVENTS)
        params = event.get("params", {})
        if not isinstance(params, dict) or len(params) > MAX_PARAMS:
            raise Refused("event %r: params, an object of at most %d" % (event["name"], MAX_PARAMS))
        for key, value in params.items():
            check_name("parameter", key, MAX_NAME_LENGTH)
            check_value("parameter %r" % key, value, MAX_PARAM_VALUE_LENGTH)


class Handler(BaseHTTPRequestHandler):
    measurement_id = None
    api_secret = None
    requests_path = None
    fault_path = None
    lock = threading.Lock()

    def log_message(self, fmt, *args):
        pass

    def fault(self):
        try:
            with open(self.fault_path) as f:
                return f.read().strip()
        except OSError:
            return ""

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(min(length, MAX_BODY_BYTES + 1))
        body = None
        fault = self.fault()
        try:
            if url.path != "/mp/collect":
                raise Refused("no such endpoint: %s" % url.path)
            if query.get("measurement_id") != [self.measurement_id]:
                raise Refused("unknown measurement_id")
            if query.get("api_secret") != [self.api_secret]:
                raise Refused("wrong api_secret")
            if length > MAX_BODY_BYTES:
                raise Refused("body larger than %d bytes" % MAX_BODY_BYTES)
            try:
                body = json.loads(raw)
            except ValueError:
                raise Refused("the body is not JSON")
            check_body(body)
        except Refused as refused:
            self.record("rejected", str(refused), body)
            return self.answer(400 if body is not None or url.path == "/mp/collect" else 404)
        if fault == "fail":
            self.record("failed", "fault switch", body)
            return self.answer(503)
        if fault == "hang":
            self.record("hung", "fault switch", body)
            deadline = time.monotonic() + HANG_LIMIT_SECONDS
            while self.fault() == "hang" and time.monotonic() < deadline:
                time.sleep(0.1)
            self.close_connection = True
            return
        self.record("accepted", None, body)
        self.answer(204)

    def record(self, outcome, reason, body):
        body = body if isinstance(body, dict) else {}
        entry = {"outcome": outcome, "reason": reason, "client_id": body.get("client_id"),
                 "user_properties": body.get("user_properties"), "events": body.get("events"),
                 "has_user_properties": "user_properties" in body}
        with self.lock, open(self.requests_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def answer(self, status):
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--measurement-id", required=True)
    p.add_argument("--api-secret", required=True)
    p.add_argument("--requests", required=True)
    p.add_argument("--fault-file", required=True)
    args = p.parse_args()

    Handler.measurement_id = args.measurement_id
    Handler.api_secret = args.api_secret
    Handler.requests_path = args.requests
    Handler.fault_path = args.fault_file
    open(args.requests, "a").close()
    serve_https(args.port, args.cert, args.key, Handler)


if __name__ == "__main__":
    sys.exit(main())
