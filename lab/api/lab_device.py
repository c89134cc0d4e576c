#!/usr/bin/python3
"""A device for the lab's own tests and demos: registers with the lab tenant
key and asks the lab API for access or its release, with signed requests.
It is not the service's API client and shares nothing with it.

    lab_device.py --api https://198.51.100.10 --state FILE access TUNNEL_PUBLIC_KEY
    lab_device.py --api https://198.51.100.10 --state FILE release TUNNEL_PUBLIC_KEY

The state file keeps the device's id, key and counter between calls
(created on the first, mode 0600). Prints the API's answer as JSON.
"""

import argparse
import base64
import hashlib
import json
import os
import ssl
import sys
import time
import urllib.error
import urllib.request

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

LAB_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def signed_call(args, path, body, key, device, counter):
    data = json.dumps(body).encode()
    ts, nonce = int(time.time()), base64.b64encode(os.urandom(12)).decode()
    text = "\n".join(["req/1", "POST", path, hashlib.sha256(data).hexdigest(), str(ts), nonce, str(counter)])
    headers = {"X-Auth-Device": device, "X-Auth-Counter": str(counter), "X-Auth-Ts": str(ts),
               "X-Auth-Nonce": nonce, "X-Auth-Sig": base64.b64encode(key.sign(text.encode())).decode(),
               "Content-Type": "application/json"}
    context = ssl.create_default_context(cafile=args.ca)
    context.check_hostname = False  # the lab API is reached by address
    request = urllib.request.Request(args.api + path, data=data, method="POST", headers=headers)
    with urllib.request.urlopen(request, context=context, timeout=10) as answer:
        return json.load(answer)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--api", required=True, help="base URL of the lab API")
    p.add_argument("--ca", default=os.path.join(LAB_DIR, "api", "ca", "ca.pem"))
    p.add_argument("--tenant-key", default=os.path.join(LAB_DIR, "keys", "tenant.pem"))
    p.add_argument("--state", required=True)
    p.add_argument("operation", choices=["access", "release"])
    p.add_argument("tunnel_key")
    args = p.parse_args()

    if os.path.exists(args.state):
        with open(args.state) as f:
            state = json.load(f)
        key = Ed25519PrivateKey.from_private_bytes(base64.b64decode(state["key"]))
    else:
        with open(args.tenant_key, "rb") as f:
            tenant = serialization.load_pem_private_key(f.read(), password=None)
        key = Ed25519PrivateKey.generate()
        public = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        registered = signed_call(args, "/v1/register", {"account_code": None, "device": {
            "device_check": None, "api_public_key": base64.b64encode(public).decode(), "platform": "linux",
            "app_version": "lab", "os_version": "lab"}}, tenant, "tenant", 0)
        raw = key.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw,
                                serialization.NoEncryption())
        state = {"device_id": registered["device_id"], "key": base64.b64encode(raw).decode(), "counter": 0}

    state["counter"] += 1
    path = "/v1/access" if args.operation == "access" else "/v1/access/release"
    try:
        answer = signed_call(args, path, {"tunnel_public_key": args.tunnel_key}, key, state["device_id"],
                             state["counter"])
    except urllib.error.HTTPError as e:
        sys.exit("lab_device: %s answered %d: %s" % (path, e.code, e.read().decode(errors="replace")))
    finally:
        fd = os.open(args.state, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            json.dump(state, f)
    print(json.dumps(answer))


if __name__ == "__main__":
    main()
