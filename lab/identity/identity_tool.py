#!/usr/bin/python3
"""Helpers for the lab's identity platform (labctl identity ...).

  identity_tool.py prepare RUN_DIR CA_CERT CA_KEY [--default-ports]
      chooses two free loopback ports (with --default-ports the ones the
      app's build settings name, when they are free), writes firebase.json for the emulator,
      a TLS certificate for 127.0.0.1 issued by the lab CA, and identity.env
      with the addresses the app and the tests use
  identity_tool.py token ENV_FILE UID
      prints a custom token for UID that the emulator accepts (it does not
      check signatures, so the token is unsigned)
  identity_tool.py admin ENV_FILE disable|enable|delete UID
      changes the user in the emulator as its administrator would
"""

import base64
import datetime
import ipaddress
import json
import os
import socket
import ssl
import sys
import time
import urllib.request
from http.server import ThreadingHTTPServer

PROJECT = "demo-orvane"
# The emulator accepts any key; the app sends it on every call all the same.
API_KEY = "lab-identity-web-api-key-0000000000000"
CUSTOM_TOKEN_AUDIENCE = (
    "https://identitytoolkit.googleapis.com/google.identity.identitytoolkit.v1.IdentityToolkit")


# The ports the app's build settings name by default; only the lab of the
# default name asks for them, so that labs of tests running side by side never
# race for one port.
EMULATOR_PORT, FUNCTIONS_PORT = 9099, 9443


def free_port(preferred=0):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        try:
            s.bind(("127.0.0.1", preferred))
        except OSError:
            s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def issue_certificate(directory, ca_cert_path, ca_key_path, common_name="functions.orvane.test"):
    """Writes key.pem and cert.pem for 127.0.0.1 and localhost, issued by the lab CA."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

    with open(ca_cert_path, "rb") as f:
        ca_cert = x509.load_pem_x509_certificate(f.read())
    with open(ca_key_path, "rb") as f:
        ca_key = serialization.load_pem_private_key(f.read(), password=None)
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)]))
            .issuer_name(ca_cert.subject)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(minutes=5))
            .not_valid_after(now + datetime.timedelta(days=2))
            .add_extension(x509.SubjectAlternativeName([
                x509.IPAddress(ipaddress.ip_address("127.0.0.1")), x509.DNSName("localhost")]),
                critical=False)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
            .sign(ca_key, hashes.SHA256()))
    old = os.umask(0o077)
    try:
        with open(os.path.join(directory, "key.pem"), "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))
    finally:
        os.umask(old)
    with open(os.path.join(directory, "cert.pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))


def serve_https(port, cert, key, handler):
    """Serves `handler` over TLS on 127.0.0.1:`port` until killed, one thread a connection;
    prints "listening" once it accepts, which labctl waits for."""
    server = ThreadingHTTPServer(("127.0.0.1", port), handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("listening", flush=True)
    server.serve_forever()


def prepare(run_dir, ca_cert, ca_key, default_ports):
    os.makedirs(run_dir, mode=0o700, exist_ok=True)
    if default_ports:
        emulator_port, functions_port = free_port(EMULATOR_PORT), free_port(FUNCTIONS_PORT)
    else:
        emulator_port, functions_port = free_port(), free_port()
    while functions_port == emulator_port:
        functions_port = free_port()
    config = {"emulators": {"auth": {"host": "127.0.0.1", "port": emulator_port},
                            "ui": {"enabled": False}, "hub": {"port": free_port()},
                            "logging": {"port": free_port()}}}
    with open(os.path.join(run_dir, "firebase.json"), "w") as f:
        json.dump(config, f)
    issue_certificate(run_dir, ca_cert, ca_key)
    emulator = "http://127.0.0.1:%d" % emulator_port
    env = {
        "IDENTITY_PROJECT": PROJECT,
        "IDENTITY_API_KEY": API_KEY,
        "IDENTITY_EMULATOR": emulator,
        "IDENTITY_ACCOUNTS_BASE": emulator + "/identitytoolkit.googleapis.com/v1",
        "IDENTITY_TOKEN_ENDPOINT": emulator + "/securetoken.googleapis.com/v1/token",
        "IDENTITY_FUNCTIONS_BASE": "https://127.0.0.1:%d" % functions_port,
        "IDENTITY_FUNCTIONS_PORT": str(functions_port),
        "IDENTITY_CALLS": os.path.join(run_dir, "calls.jsonl"),
        "IDENTITY_CA": ca_cert,
    }
    with open(os.path.join(run_dir, "identity.env"), "w") as f:
        for key, value in env.items():
            f.write("%s=%s\n" % (key, value))


def read_env(path):
    env = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            env[key] = value
    return env


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def custom_token(uid):
    now = int(time.time())
    header = {"alg": "none", "typ": "JWT"}
    payload = {"aud": CUSTOM_TOKEN_AUDIENCE, "iat": now, "exp": now + 3600,
               "iss": "lab@orvane.test", "sub": "lab@orvane.test", "uid": uid}
    return "%s.%s." % (b64url(json.dumps(header).encode()), b64url(json.dumps(payload).encode()))


def admin(env, action, uid):
    body = {"localId": uid}
    if action == "delete":
        method = "accounts:delete"
    else:
        method = "accounts:update"
        body["disableUser"] = action == "disable"
    url = "%s/identitytoolkit.googleapis.com/v1/projects/%s/%s" % (
        env["IDENTITY_EMULATOR"], env["IDENTITY_PROJECT"], method)
    request = urllib.request.Request(url, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json",
                                              "Authorization": "Bearer owner"})
    with urllib.request.urlopen(request, timeout=10) as answer:
        answer.read()


def main(argv):
    if len(argv) in (5, 6) and argv[1] == "prepare" and argv[5:] in ([], ["--default-ports"]):
        prepare(argv[2], argv[3], argv[4], argv[5:] == ["--default-ports"])
    elif len(argv) == 4 and argv[1] == "token":
        read_env(argv[2])
        print(custom_token(argv[3]))
    elif len(argv) == 5 and argv[1] == "admin" and argv[3] in ("disable", "enable", "delete"):
        admin(read_env(argv[2]), argv[3], argv[4])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
