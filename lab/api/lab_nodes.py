"""What an access grant changes on the lab's VPN nodes: the device's tunnel
key as a WireGuard peer on every node (allowed IP: the granted tunnel
address), and the grant's bridge token in the file every node's TLS bridge
reads. Release takes both away again.

The nodes are those of the lab's lab.json (written by lab/labctl); without
one, grants change nothing outside the API.
"""

import base64
import binascii
import json
import os
import subprocess

NODE_EXEC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bin", "node-exec")


class NodeError(Exception):
    pass


def tunnel_key(text):
    """The key when it is a base64 X25519 public key, else None."""
    try:
        raw = base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError, TypeError):
        return None
    return text if len(raw) == 32 else None


class Nodes:
    def __init__(self, lab_file):
        self.nodes = []
        self.tokens_file = None
        if lab_file:
            with open(lab_file) as f:
                lab = json.load(f)
            self.nodes = lab["nodes"]
            self.tokens_file = os.path.join(lab["run"], "tokens")

    def wg(self, node, *args):
        command = ["ip", "netns", "exec", node["netns"], NODE_EXEC, node["wg_dir"], "wg", "set",
                   node["interface"]] + list(args)
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            raise NodeError("%s: wg set: %s" % (node["id"], done.stderr.strip()))

    def grant(self, key, address):
        for node in self.nodes:
            self.wg(node, "peer", key, "allowed-ips", address + "/32")

    def revoke(self, key):
        for node in self.nodes:
            self.wg(node, "peer", key, "remove")

    def write_tokens(self, tokens):
        """tokens: iterable of (token, expires_at); replaces the file whole."""
        if not self.tokens_file:
            return
        tmp = "%s.tmp%d" % (self.tokens_file, os.getpid())
        with open(tmp, "w") as f:
            os.fchmod(f.fileno(), 0o600)
            for token, expires_at in tokens:
                f.write("%s %d\n" % (token, expires_at))
        os.rename(tmp, self.tokens_file)
