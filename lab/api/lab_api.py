#!/usr/bin/python3
"""The lab's control-plane API: an independent stand-in for the operator's
API that tests and the lab topology run on this machine.

It serves signed catalog envelopes (made by the lab's sealing tool), checks
registrations against the lab tenant key and device requests for signature,
counter and time window, hands out access grants, keeps telemetry, and lets
tests switch faults on at run time through a plain-HTTP admin port on
loopback.

Prints one JSON line {"port": P, "admin_port": A} on stdout once it listens.
"""

import argparse
import base64
import email.utils
import hashlib
import ipaddress
import json
import os
import secrets
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

from lab_nodes import NodeError, Nodes, tunnel_key as valid_tunnel_key

TIME_WINDOW = 300


def error_body(code, detail):
    return {"error": code, "detail": detail}


class Lab:
    """Everything the API remembers; one lock guards it all."""

    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()  # guards every field below
        self.devices = {}  # device id -> {"key", "last_counter", "account_code", "tunnel_keys"}
        self.nonces = set()
        self.requests = []  # one record per request, for tests to read
        self.telemetry = []  # {"device_id", "batch_id", "lines"}
        self.grants = {}  # device id -> tunnel public key holding access
        self.bridge_tokens = {}  # device id -> (token, expires_at) of its grant
        self.nodes = Nodes(args.lab)
        self.faults = {}
        self.catalog_version = args.catalog_version
        self.envelope = None
        self.etag = None
        self.next_device = 1
        self.next_ip = 2
        with open(args.tenant_key, "rb") as f:
            tenant = serialization.load_pem_private_key(f.read(), password=None)
        self.tenant_public = tenant.public_key()

    def now(self):
        return time.time() + float(self.faults.get("clock_offset", 0))

    def reset_faults(self):
        self.faults = {}

    def sealed_catalog(self):
        """The envelope and its tag, sealed again whenever a switch changes it."""
        expired = bool(self.faults.get("catalog_expired"))
        version = self.catalog_version - 1 if self.faults.get("catalog_rollback") else self.catalog_version
        version += int(self.faults.get("catalog_bump") or 0)
        node_keys = self.faults.get("node_keys") or {}
        node_edits = self.faults.get("node_edits") or {}
        key = (expired, version, json.dumps(node_keys, sort_keys=True),
               json.dumps(node_edits, sort_keys=True))
        if self.envelope is None or self.envelope[0] != key:
            cmd = [self.args.seal, "--payload", self.args.catalog, "--version", str(version),
                   "--expires-in", "-600" if expired else "86400"]
            if self.args.api_addresses or node_keys or node_edits:
                payload = json.load(open(self.args.catalog))
                if self.args.api_addresses:
                    payload.setdefault("api", {})["addresses"] = self.args.api_addresses
                nodes = []
                for node in payload.get("nodes", []):
                    if node.get("id") in node_keys:
                        node["public_key"] = node_keys[node["id"]]
                    if node.get("id") in node_edits:
                        if node_edits[node["id"]] is None:
                            continue
                        node.update(node_edits[node["id"]])
                    nodes.append(node)
                payload["nodes"] = nodes
                tmp = os.path.join(self.args.workdir, "catalog-%d.json" % os.getpid())
                with open(tmp, "w") as f:
                    json.dump(payload, f)
                cmd[2] = tmp
            out = subprocess.run(cmd, check=True, capture_output=True).stdout
            tag = '"%s"' % hashlib.sha256(out).hexdigest()[:20]
            self.envelope = (key, out, tag)
        return self.envelope[1], self.envelope[2]


class APIHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    lab = None  # set on the class before serving

    def log_message(self, fmt, *args):
        if self.lab.args.verbose:
            sys.stderr.write("lab-api: " + (fmt % args) + "\n")

    def date_time_string(self, timestamp=None):
        return email.utils.formatdate(self.lab.now(), usegmt=True)

    def reply(self, status, body=None, headers=None):
        data = b"" if body is None else json.dumps(body).encode()
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        if status != 304:
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        if status != 304:
            self.wfile.write(data)
        self.close_connection = True

    def record(self, status, device="", counter=None):
        self.lab.requests.append({"method": self.command, "path": self.path, "device": device,
                                  "counter": counter, "status": status})

    def injected(self, path):
        """An answer forced by a switch, or None; holding the lab lock."""
        delay = self.lab.faults.get("delay", {}).get(path)
        status = self.lab.faults.get("status", {}).get(path)
        if status is None:
            return delay, None
        times = status.get("times")
        if times is not None:
            if times <= 0:
                return delay, None
            status["times"] = times - 1
        return delay, status

    def do_GET(self):
        path = self.path
        with self.lab.lock:
            delay, forced = self.injected(path)
        if delay:
            time.sleep(float(delay))
        with self.lab.lock:
            if forced:
                self.record(forced["code"])
                return self.reply(forced["code"], None if forced["code"] == 304 else
                                  error_body(forced.get("error", "A_INJECTED"), forced.get("detail", "injected")),
                                  forced.get("headers"))
            if path != "/v1/bootstrap":
                self.record(404)
                return self.reply(404, error_body("A_NOT_FOUND", "нет такого пути"))
            try:
                envelope, tag = self.lab.sealed_catalog()
            except (OSError, subprocess.CalledProcessError) as e:
                self.record(500)
                return self.reply(500, error_body("A_INTERNAL", "sealing failed: %s" % e))
            oversized = int(self.lab.faults.get("bootstrap_body_size", 0))
            if oversized:
                envelope, tag = b"x" * oversized, '"oversized"'
            if self.headers.get("If-None-Match") == tag:
                self.record(304)
                return self.reply(304, headers={"ETag": tag})
            self.record(200)
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("ETag", tag)
        self.send_header("Content-Length", str(len(envelope)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(envelope)
        self.close_connection = True

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        path = self.path
        with self.lab.lock:
            delay, forced = self.injected(path)
        if delay:
            time.sleep(float(delay))
        with self.lab.lock:
            if forced:
                self.record(forced["code"], self.headers.get("X-Auth-Device", ""))
                return self.reply(forced["code"],
                                  error_body(forced.get("error", "A_INJECTED"), forced.get("detail", "injected")),
                                  forced.get("headers"))
            handler = {"/v1/register": self.register, "/v1/access": self.access,
                       "/v1/access/release": self.release, "/v1/telemetry": self.telemetry}.get(path)
            if handler is None:
                self.record(404)
                return self.reply(404, error_body("A_NOT_FOUND", "нет такого пути"))
            try:
                request = json.loads(body) if body else {}
            except ValueError:
                self.record(400)
                return self.reply(400, error_body("A_BAD_REQUEST", "тело запроса не JSON"))
            handler(body, request)

    # --- authentication -------------------------------------------------

    def check_auth(self, body, public_key):
        """None when the request's signature and time are right, else (code, detail)."""
        h = self.headers
        try:
            ts = int(h.get("X-Auth-Ts", ""))
            counter = int(h.get("X-Auth-Counter", ""))
            nonce = h.get("X-Auth-Nonce", "")
            sig = base64.b64decode(h.get("X-Auth-Sig", ""), validate=True)
        except ValueError:
            return ("A_AUTH_MALFORMED", "заголовки подписи неполные")
        text = "\n".join(["req/1", self.command.upper(), self.path, hashlib.sha256(body).hexdigest(),
                          str(ts), nonce, str(counter)])
        try:
            public_key.verify(sig, text.encode())
        except InvalidSignature:
            return ("A_AUTH_SIGNATURE", "подпись не подходит")
        if abs(self.lab.now() - ts) > TIME_WINDOW:
            return ("A_AUTH_TIMESTAMP", "метка времени вне окна ±%d с" % TIME_WINDOW)
        if nonce in self.lab.nonces:
            return ("A_AUTH_REPLAY", "одноразовое значение уже было")
        self.lab.nonces.add(nonce)
        return None

    def device_request(self, body):
        """The device record of a correctly signed device request, or None after answering."""
        device_id = self.headers.get("X-Auth-Device", "")
        counter = self.headers.get("X-Auth-Counter", "")
        counter = int(counter) if counter.isdigit() else None
        device = self.lab.devices.get(device_id)
        unknown = self.lab.faults.get("unknown_device")
        conflict = self.lab.faults.get("conflict_device")
        if unknown and unknown.get("id") == device_id and unknown.get("times", 1) > 0:
            unknown["times"] = unknown.get("times", 1) - 1
            self.lab.devices.pop(device_id, None)
            device = None
        if device is None:
            self.record(404, device_id, counter)
            self.reply(404, error_body("A_DEVICE_UNKNOWN", "устройство не зарегистрировано"))
            return None
        if conflict and conflict.get("id") == device_id and conflict.get("times", 1) > 0:
            conflict["times"] = conflict.get("times", 1) - 1
            self.record(409, device_id, counter)
            self.reply(409, error_body("A_DEVICE_CONFLICT", "ключ устройства конфликтует"))
            return None
        refused = self.check_auth(body, device["key"])
        if refused:
            self.record(401, device_id, counter)
            self.reply(401, error_body(*refused))
            return None
        regression = self.lab.faults.get("counter_regression")
        if regression and regression.get("times", 1) > 0:
            regression["times"] = regression.get("times", 1) - 1
            device["last_counter"] = max(device["last_counter"], int(regression.get("last", 0)))
        if counter <= device["last_counter"]:
            self.record(401, device_id, counter)
            filler = str(regression.get("filler", "")) if regression else ""
            detail = "счётчик %d не больше последнего %s%d" % (counter, filler, device["last_counter"])
            if regression and regression.get("garbled"):
                detail = "счётчик не больше последнего"
            self.reply(401, error_body("A_AUTH_COUNTER_REGRESSION", detail))
            return None
        device["last_counter"] = counter
        self.record(200, device_id, counter)
        return device_id, device

    # --- endpoints ------------------------------------------------------

    def register(self, body, request):
        if self.headers.get("X-Auth-Device") != "tenant" or self.headers.get("X-Auth-Counter") != "0":
            self.record(401, self.headers.get("X-Auth-Device", ""))
            return self.reply(401, error_body("A_AUTH_TENANT", "регистрация только ключом арендатора"))
        refused = self.check_auth(body, self.lab.tenant_public)
        if refused:
            self.record(401, "tenant", 0)
            return self.reply(401, error_body(*refused))
        device = request.get("device") if isinstance(request, dict) else None
        try:
            key = Ed25519PublicKey.from_public_bytes(
                base64.b64decode(device["api_public_key"], validate=True))
        except (TypeError, KeyError, ValueError):
            self.record(400, "tenant", 0)
            return self.reply(400, error_body("A_BAD_REQUEST", "нет ключа устройства"))
        device_id = "lab-dev-%04d" % self.lab.next_device
        self.lab.next_device += 1
        account = request.get("account_code") or "LAB-%s" % secrets.token_hex(4).upper()
        self.lab.devices[device_id] = {"key": key, "last_counter": 0, "account_code": account,
                                       "device": device}
        self.record(200, "tenant", 0)
        self.reply(200, {"device_id": device_id, "account_code": account})

    def access(self, body, request):
        found = self.device_request(body)
        if found is None:
            return
        device_id, _ = found
        tunnel_key = request.get("tunnel_public_key", "") if isinstance(request, dict) else ""
        now = int(self.lab.now())
        address = self.lab.args.tunnel_prefix + str(self.lab.next_ip)
        self.lab.next_ip = self.lab.next_ip % 250 + 1
        token = (secrets.token_urlsafe(16), now + 3600)
        if self.lab.nodes.nodes:
            if valid_tunnel_key(tunnel_key) is None:
                return self.reply(400, error_body("A_BAD_REQUEST", "ключ туннеля не X25519 в base64"))
            try:
                earlier = self.lab.grants.get(device_id)
                if earlier and earlier != tunnel_key:
                    self.lab.nodes.revoke(earlier)
                self.lab.nodes.grant(tunnel_key, address)
            except NodeError as e:
                return self.reply(500, error_body("A_INTERNAL", str(e)))
        self.lab.grants[device_id] = tunnel_key
        self.lab.bridge_tokens[device_id] = token
        self.lab.nodes.write_tokens(self.lab.bridge_tokens.values())
        shape = self.lab.faults.get("grant", {})
        self.reply(200, {
            "tunnel_public_key": "lab-node-key",
            "tunnel_ip": address,
            "dns": shape.get("dns", self.lab.args.dns),
            "tariff_class": 2,
            "expires_at": now + int(shape.get("expires_in_sec", 6 * 3600)),
            "ready_deadline": now + int(shape.get("ready_deadline_sec", 60)),
            "stealth": "off",
            "tls": {"token": token[0], "expires_at": token[1]},
        })

    def release(self, body, request):
        found = self.device_request(body)
        if found is None:
            return
        tunnel_key = self.lab.grants.pop(found[0], None)
        self.lab.bridge_tokens.pop(found[0], None)
        self.lab.nodes.write_tokens(self.lab.bridge_tokens.values())
        if tunnel_key and valid_tunnel_key(tunnel_key):
            try:
                self.lab.nodes.revoke(tunnel_key)
            except NodeError as e:
                return self.reply(500, error_body("A_INTERNAL", str(e)))
        self.reply(200, {})

    def telemetry(self, body, request):
        found = self.device_request(body)
        if found is None:
            return
        lines = request.get("lines") if isinstance(request, dict) else None
        if not isinstance(lines, list):
            return self.reply(400, error_body("A_BAD_REQUEST", "нет строк"))
        self.lab.telemetry.append({"device_id": found[0], "batch_id": request.get("batch_id"),
                                   "lines": lines})
        self.reply(200, {"accepted": len(lines)})


class AdminHandler(BaseHTTPRequestHandler):
    """Test switches, on loopback only.

    POST /faults merges a JSON object into the switches; POST /reset-faults
    clears them; GET /state returns requests, telemetry, devices and grants.
    Switches:
      status: {path: {"code", "error", "detail", "headers", "times"}}  forced answers
      delay: {path: seconds}                     wait before answering
      clock_offset: seconds                      the API's clock against the host's
      counter_regression: {"last", "times", "garbled", "filler"}  raise the
                                                 device's last counter and refuse the
                                                 request; "filler" goes between the
                                                 detail's phrase and number
      unknown_device / conflict_device: {"id", "times"}  404 / 409 for that device
      catalog_expired / catalog_rollback: true   serve such an envelope
      bootstrap_body_size: bytes                 an oversized bootstrap answer
      name_down: true                            the first listen address stops
      grant: {"ready_deadline_sec", "expires_in_sec", "dns"}  the shape of access grants
      node_keys: {node id: text}                 the catalog lists these public keys
      node_edits: {node id: null or {field: value}}  the catalog drops the node (null)
                                                 or lists it with these fields replaced
      catalog_bump: n                            serve the catalog n versions newer
    """
    protocol_version = "HTTP/1.1"
    lab = None
    servers = None

    def log_message(self, fmt, *args):
        pass

    def answer(self, body):
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        with self.lab.lock:
            devices = {k: {"last_counter": v["last_counter"], "account_code": v["account_code"]}
                       for k, v in self.lab.devices.items()}
            self.answer({"requests": self.lab.requests, "telemetry": self.lab.telemetry,
                         "devices": devices, "grants": self.lab.grants})

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        try:
            change = json.loads(self.rfile.read(length) or b"{}")
        except ValueError:
            change = {}
        stopping = None
        with self.lab.lock:
            if self.path == "/reset-faults":
                self.lab.reset_faults()
            elif self.path == "/faults" and isinstance(change, dict):
                self.lab.faults.update(change)
            if self.lab.faults.get("name_down") and len(self.servers) > 1:
                stopping = self.servers.pop(0)
            faults = json.loads(json.dumps(self.lab.faults))
        if stopping:
            # The first listening address stops taking connections: what a
            # blocked or wrong name looks like to the client. The serving
            # loop ends first, so no poll keeps the listener alive.
            stopping.shutdown()
            stopping.server_close()
        self.answer({"faults": faults})


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    lab_dir = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--listen", action="append", help="address to listen on (repeatable)")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--admin-port", type=int, default=0)
    p.add_argument("--admin-listen", default="127.0.0.1",
                   help="address of the plain-HTTP switch port; keep it off any shared network")
    p.add_argument("--cert", default=os.path.join(lab_dir, "ca", "api.pem"))
    p.add_argument("--key", default=os.path.join(lab_dir, "ca", "api-key.pem"))
    p.add_argument("--tenant-key", default=os.path.join(lab_dir, "..", "keys", "tenant.pem"))
    p.add_argument("--catalog", default=os.path.join(lab_dir, "catalog.json"))
    p.add_argument("--catalog-version", type=int, default=5)
    p.add_argument("--api-address", dest="api_addresses", action="append", default=[],
                   help="host:port written into the catalog's api.addresses")
    p.add_argument("--seal", required=True, help="the lab_seal program")
    p.add_argument("--workdir", default="/tmp")
    p.add_argument("--tunnel-prefix", default="10.99.1.")
    p.add_argument("--dns", action="append", default=None)
    p.add_argument("--lab", help="the lab's lab.json: grants add the device's tunnel key to its nodes")
    p.add_argument("--verbose", action="store_true")
    args = p.parse_args()
    args.listen = args.listen or ["127.0.0.1"]
    args.dns = args.dns or ["10.99.0.1"]

    lab = Lab(args)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    APIHandler.lab = lab
    AdminHandler.lab = lab

    servers = []
    port = args.port
    for address in args.listen:
        family = socket.AF_INET6 if ipaddress.ip_address(address).version == 6 else socket.AF_INET
        cls = type("Server", (ThreadingHTTPServer,), {"address_family": family, "daemon_threads": True})
        server = cls((address, port), APIHandler)
        port = server.server_address[1]
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
        servers.append(server)
    AdminHandler.servers = list(servers)
    admin_family = socket.AF_INET6 if ipaddress.ip_address(args.admin_listen).version == 6 else socket.AF_INET
    admin_cls = type("AdminServer", (ThreadingHTTPServer,), {"address_family": admin_family})
    admin = admin_cls((args.admin_listen, args.admin_port), AdminHandler)
    admin.daemon_threads = True
    for server in servers:
        serve(server)
    serve(admin)
    print(json.dumps({"port": port, "admin_port": admin.server_address[1]}), flush=True)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait()


if __name__ == "__main__":
    main()
