#!/usr/bin/python3
"""The node side of the TLS bridge: WireGuard datagrams carried in a WebSocket
over TLS, for networks that block UDP.

A client connects over TLS 1.3 (the certificate's SHA-256 is the pin the
catalog lists), asks "GET /wg" with "Authorization: Bearer <token>" and the
WebSocket upgrade headers, and from then on every binary message it sends is
relayed as one datagram to the node's WireGuard port; every datagram that
comes back is sent to it as one binary message. A request without an
accepted token is answered 401, another path 404, a broken upgrade 400.

It is written for the lab, on its own, against the WebSocket and TLS
standards: it checks the service's bridge client, so it shares nothing with
it.

Standalone use (loopback, no lab needed):

    lab/bridge/lab_bridge.py --listen 127.0.0.1 --port 0 \\
        --cert cert.pem --key key.pem --udp-target 127.0.0.1:51820 \\
        --tokens-file tokens.txt [--fragment] [--faults-file FILE]

    lab/bridge/lab_bridge.py --make-cert DIR   # writes DIR/cert.pem, DIR/key.pem,
                                                # prints the certificate's pin

Once it listens it prints one JSON line: {"port": P, "pin": "<sha256 hex>"}.
The tokens file holds one accepted token per line, optionally followed by a
space and its expiry in Unix seconds; it is read again whenever it changes,
so a test (or the lab API) can grant and revoke tokens while it runs. Lines
starting with "#" are ignored.

Faults: --fragment, or the word "fragment" on a line of the faults file (read
at every message), sends each message from the node split into a first frame
without the final bit and a continuation frame, which a client must refuse.
"""

import argparse
import asyncio
import base64
import hashlib
import hmac
import ipaddress
import json
import os
import signal
import ssl
import struct
import subprocess
import sys
import time

WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
MAX_REQUEST = 16384
MAX_PAYLOAD = 65535
# More than this much unsent data toward a client and further datagrams are
# dropped, as a congested UDP path would drop them.
MAX_BACKLOG = 1 << 20

OP_CONT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG = 0x0, 0x2, 0x8, 0x9, 0xA


def log(args, text):
    if args.verbose:
        sys.stderr.write("lab-bridge: %s\n" % text)
        sys.stderr.flush()


def cert_pin(cert_path):
    """The lower-case hex SHA-256 of the certificate's DER form."""
    with open(cert_path, "rb") as f:
        der = ssl.PEM_cert_to_DER_cert(f.read().decode())
    return hashlib.sha256(der).hexdigest()


def make_cert(directory, name="node.orvane.test"):
    """A fresh self-signed EC certificate; returns its pin."""
    os.makedirs(directory, mode=0o700, exist_ok=True)
    key, cert = os.path.join(directory, "key.pem"), os.path.join(directory, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "30", "-subj", "/CN=" + name],
                   check=True, capture_output=True)
    os.chmod(key, 0o600)
    return cert_pin(cert)


class Tokens:
    """Accepted bearer tokens: given on the command line and read from a file
    that is read again whenever its modification time changes."""

    def __init__(self, fixed, path):
        self.fixed = list(fixed)
        self.path = path
        self.stamp = None
        self.from_file = []

    def refresh(self):
        if not self.path:
            return
        try:
            st = os.stat(self.path)
            # A file replaced by rename within one clock tick still has a new inode.
            stamp = (st.st_ino, st.st_mtime_ns, st.st_size)
        except FileNotFoundError:
            self.stamp, self.from_file = None, []
            return
        if stamp == self.stamp:
            return
        entries = []
        with open(self.path) as f:
            for line in f:
                fields = line.split()
                if not fields or fields[0].startswith("#"):
                    continue
                expiry = int(fields[1]) if len(fields) > 1 and fields[1].isdigit() else None
                entries.append((fields[0], expiry))
        self.stamp, self.from_file = stamp, entries

    def accepts(self, token):
        if not token:
            return False
        self.refresh()
        now = time.time()
        found = False
        # Compare against every entry so the time taken does not tell which one matched.
        for known, expiry in [(t, None) for t in self.fixed] + self.from_file:
            if hmac.compare_digest(known.encode(), token.encode()) and (expiry is None or expiry > now):
                found = True
        return found


def frame(opcode, payload, final=True):
    """A server frame: never masked."""
    head = bytes([(0x80 if final else 0) | opcode])
    n = len(payload)
    if n <= 125:
        head += bytes([n])
    elif n <= 0xFFFF:
        head += bytes([126]) + struct.pack("!H", n)
    else:
        head += bytes([127]) + struct.pack("!Q", n)
    return head + payload


class ProtocolError(Exception):
    pass


async def read_frame(reader):
    """(final, opcode, payload) of one client frame; client frames must be masked."""
    b0, b1 = await reader.readexactly(2)
    final, opcode = bool(b0 & 0x80), b0 & 0x0F
    if not b1 & 0x80:
        raise ProtocolError("unmasked frame from the client")
    n = b1 & 0x7F
    if n == 126:
        (n,) = struct.unpack("!H", await reader.readexactly(2))
    elif n == 127:
        (n,) = struct.unpack("!Q", await reader.readexactly(8))
    if n > MAX_PAYLOAD:
        raise ProtocolError("frame of %d bytes" % n)
    mask = await reader.readexactly(4)
    data = bytearray(await reader.readexactly(n))
    for i in range(n):
        data[i] ^= mask[i & 3]
    return final, opcode, bytes(data)


def parse_request(raw):
    """(method, path, headers with lower-case names) of an HTTP request head."""
    lines = raw.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3 or not parts[2].startswith("HTTP/1."):
        raise ProtocolError("bad request line")
    headers = {}
    for line in lines[1:]:
        if not line:
            continue
        name, sep, value = line.partition(":")
        if not sep:
            raise ProtocolError("bad header line")
        headers[name.strip().lower()] = value.strip()
    return parts[0], parts[1], headers


def http_answer(status, reason, extra=None):
    head = "HTTP/1.1 %d %s\r\n" % (status, reason)
    for name, value in (extra or {}).items():
        head += "%s: %s\r\n" % (name, value)
    if status != 101:
        head += "Content-Length: 0\r\nConnection: close\r\n"
    return (head + "\r\n").encode()


class UdpLeg(asyncio.DatagramProtocol):
    """The socket toward the node's WireGuard port, one per WebSocket."""

    def __init__(self, session):
        self.session = session

    def datagram_received(self, data, addr):
        self.session.from_node(data)

    def error_received(self, exc):
        pass


class Session:
    def __init__(self, bridge, reader, writer):
        self.bridge, self.reader, self.writer = bridge, reader, writer
        self.udp = None

    def send(self, data):
        if self.writer.transport.get_write_buffer_size() > MAX_BACKLOG:
            return
        self.writer.write(data)

    def from_node(self, datagram):
        if self.bridge.fragmenting():
            half = max(1, len(datagram) // 2)
            self.send(frame(OP_BINARY, datagram[:half], final=False) + frame(OP_CONT, datagram[half:]))
        else:
            self.send(frame(OP_BINARY, datagram))

    async def upgrade(self):
        """True when the WebSocket is open; otherwise the answer is sent."""
        try:
            raw = await asyncio.wait_for(self.reader.readuntil(b"\r\n\r\n"), 10)
            method, path, headers = parse_request(raw[:-4])
        except (asyncio.LimitOverrunError, asyncio.IncompleteReadError, asyncio.TimeoutError,
                ProtocolError, ValueError):
            self.writer.write(http_answer(400, "Bad Request"))
            return False
        if method != "GET" or path != "/wg":
            self.writer.write(http_answer(404, "Not Found"))
            return False
        scheme, _, token = headers.get("authorization", "").partition(" ")
        if scheme.lower() != "bearer" or not self.bridge.tokens.accepts(token.strip()):
            self.writer.write(http_answer(401, "Unauthorized", {"WWW-Authenticate": "Bearer"}))
            return False
        key = headers.get("sec-websocket-key", "")
        if ("websocket" not in headers.get("upgrade", "").lower()
                or "upgrade" not in headers.get("connection", "").lower()
                or headers.get("sec-websocket-version") != "13" or not key):
            self.writer.write(http_answer(400, "Bad Request"))
            return False
        accept = base64.b64encode(hashlib.sha1(key.encode() + WS_GUID).digest()).decode()
        self.writer.write(http_answer(101, "Switching Protocols", {
            "Upgrade": "websocket", "Connection": "Upgrade", "Sec-WebSocket-Accept": accept}))
        return True

    async def relay(self):
        loop = asyncio.get_running_loop()
        transport, _ = await loop.create_datagram_endpoint(lambda: UdpLeg(self),
                                                           remote_addr=self.bridge.target)
        self.udp = transport
        self.bridge.counters["sessions"] += 1
        while True:
            final, opcode, payload = await read_frame(self.reader)
            if not final or opcode == OP_CONT:
                self.send(frame(OP_CLOSE, struct.pack("!H", 1002)))
                raise ProtocolError("fragmented message from the client")
            if opcode == OP_BINARY:
                self.bridge.counters["to_node"] += 1
                transport.sendto(payload)
            elif opcode == OP_PING:
                self.send(frame(OP_PONG, payload))
            elif opcode == OP_CLOSE:
                self.send(frame(OP_CLOSE, payload[:2]))
                return

    async def run(self):
        try:
            if await self.upgrade():
                await self.relay()
        except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError, ProtocolError) as e:
            log(self.bridge.args, "session ended: %s" % e)
        finally:
            if self.udp:
                self.udp.close()
            try:
                await self.writer.drain()
                self.writer.close()
                await asyncio.wait_for(self.writer.wait_closed(), 2)
            except (ConnectionError, ssl.SSLError, asyncio.TimeoutError, OSError):
                pass


class Bridge:
    def __init__(self, args):
        self.args = args
        self.tokens = Tokens(args.token, args.tokens_file)
        host, _, port = args.udp_target.rpartition(":")
        self.target = (host.strip("[]"), int(port))
        self.counters = {"sessions": 0, "to_node": 0}

    def fragmenting(self):
        if self.args.fragment:
            return True
        if not self.args.faults_file:
            return False
        try:
            with open(self.args.faults_file) as f:
                return "fragment" in f.read().split()
        except FileNotFoundError:
            return False

    async def handle(self, reader, writer):
        await Session(self, reader, writer).run()


def tls_context(args):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_3
    context.set_alpn_protocols(["http/1.1"])
    context.load_cert_chain(args.cert, args.key)
    return context


async def serve(args):
    bridge = Bridge(args)
    servers = []
    port = args.port
    for address in args.listen:
        ipaddress.ip_address(address)  # refuse names: the bridge listens on addresses only
        server = await asyncio.start_server(bridge.handle, address, port, ssl=tls_context(args),
                                            ssl_handshake_timeout=10, limit=MAX_REQUEST,
                                            reuse_address=True)
        port = server.sockets[0].getsockname()[1]
        servers.append(server)
    print(json.dumps({"port": port, "pin": cert_pin(args.cert)}), flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    for server in servers:
        server.close()


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    p.add_argument("--listen", action="append", help="address to listen on (repeatable; default 127.0.0.1)")
    p.add_argument("--port", type=int, default=0, help="TCP port, 0 for one the system picks")
    p.add_argument("--cert", help="certificate (PEM) whose SHA-256 is the pin")
    p.add_argument("--key", help="its private key (PEM)")
    p.add_argument("--udp-target", help="host:port of the WireGuard socket to relay to")
    p.add_argument("--token", action="append", default=[], help="an accepted bearer token (repeatable)")
    p.add_argument("--tokens-file", help="file of accepted tokens, read again when it changes")
    p.add_argument("--fragment", action="store_true", help="send every message as two fragments")
    p.add_argument("--faults-file", help="file whose word 'fragment' turns fragmenting on at run time")
    p.add_argument("--make-cert", metavar="DIR", help="write DIR/cert.pem and DIR/key.pem, print the pin, stop")
    p.add_argument("--verbose", action="store_true")
    args = p.parse_args()
    if args.make_cert:
        print(make_cert(args.make_cert))
        return
    if not (args.cert and args.key and args.udp_target):
        p.error("--cert, --key and --udp-target are needed")
    args.listen = args.listen or ["127.0.0.1"]
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
