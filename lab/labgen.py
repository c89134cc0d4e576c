#!/usr/bin/python3
"""Reads the lab's topology file (lab/topology.conf) for lab/labctl and
writes what the rest of the lab reads.

    labgen.py plan TOPOLOGY LAB_NAME RUN_DIR
        checks the file and prints the plan for labctl, one record a line,
        fields separated by one blank, every field already checked:
          set KEY VALUE
          client NAME NETNS IPV4/PREFIX IPV6/PREFIX
          host NAME NETNS IPV4 IPV6
          node ID NETNS IPV4 IPV6 WG_PORT EXTRA_PORTS|- TLS_PORT
          pair ENTRY_ID EXIT_IPV4 EXIT_WG_PORT ENTRY_PORT
          name DNS_NAME IPV4 IPV6
    labgen.py material TOPOLOGY LAB_NAME RUN_DIR
        makes each node's WireGuard key pair and TLS certificate in
        RUN_DIR/nodes/<id>/ (private.key, tls/cert.pem, tls/key.pem), and
        writes RUN_DIR/lab.json (the topology with namespaces, public keys
        and certificate pins) and the catalog document
        RUN_DIR/catalog.json that the lab API seals.

This is the one reader of the topology file; labctl, the lab API and the
test fixtures take everything from its output.
"""

import base64
import datetime
import hashlib
import ipaddress
import json
import os
import re
import sys

NAME = re.compile(r"^[a-z][a-z0-9-]{0,11}$")  # "to-" + name fits an interface name
LAB_NAME = re.compile(r"^[a-z][a-z0-9]{0,11}$")
COUNTRY = re.compile(r"^[a-z]{2}$")
WORD = re.compile(r"^[A-Za-z][A-Za-z-]{0,31}$")
DNS_NAME = re.compile(r"^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$")
SETTINGS = {"lan_gateway4", "lan_gateway6", "link_gateway4", "link_gateway6", "tunnel_address",
            "tunnel_network", "tunnel_pool", "api_port", "api_admin_port", "web_port"}


class TopologyError(Exception):
    pass


def ipv4(text):
    return str(ipaddress.IPv4Address(text))


def ipv6(text):
    return str(ipaddress.IPv6Address(text))


def port(text):
    if not text.isdigit() or not 0 < int(text) < 65536:
        raise ValueError("not a port: %s" % text)
    return int(text)


def name(text, pattern=NAME):
    if not pattern.match(text):
        raise ValueError("not a usable name: %s" % text)
    return text


def read_topology(path, lab_name):
    lab = {"name": lab_name, "settings": {}, "client": None, "hosts": [], "nodes": [], "pairs": [],
           "names": []}
    seen = set()

    def unique(host):
        if host in seen:
            raise ValueError("%s is named twice" % host)
        seen.add(host)
        return host

    with open(path) as f:
        for number, line in enumerate(f, 1):
            fields = line.split("#", 1)[0].split()
            if not fields:
                continue
            kind, rest = fields[0], fields[1:]
            try:
                if kind == "set" and len(rest) == 2 and rest[0] in SETTINGS:
                    lab["settings"][rest[0]] = rest[1]
                elif kind == "client" and len(rest) == 3:
                    four, six = ipaddress.IPv4Interface(rest[1]), ipaddress.IPv6Interface(rest[2])
                    lab["client"] = {"name": unique(name(rest[0])), "netns": "%s-%s" % (lab_name, rest[0]),
                                     "ipv4": str(four.ip), "ipv4_prefix": four.network.prefixlen,
                                     "ipv6": str(six.ip), "ipv6_prefix": six.network.prefixlen}
                elif kind == "host" and len(rest) == 3:
                    lab["hosts"].append({"name": unique(name(rest[0])), "netns": "%s-%s" % (lab_name, rest[0]),
                                         "ipv4": ipv4(rest[1]), "ipv6": ipv6(rest[2])})
                elif kind == "node" and len(rest) == 8:
                    ports = [port(p) for p in rest[6].split(",")]
                    if len(set(ports)) != len(ports):
                        raise ValueError("a port is listed twice")
                    lab["nodes"].append({
                        "id": unique(name(rest[0])), "netns": "%s-%s" % (lab_name, rest[0]),
                        "ipv4": ipv4(rest[1]), "ipv6": ipv6(rest[2]), "country": name(rest[3], COUNTRY),
                        "city": name(rest[4], WORD), "tier": name(rest[5], WORD), "udp_ports": ports,
                        "tls_port": port(rest[7])})
                elif kind == "pair" and len(rest) == 3:
                    lab["pairs"].append({"entry": name(rest[0]), "exit": name(rest[1]), "entry_port": port(rest[2])})
                elif kind == "name" and len(rest) == 2:
                    lab["names"].append({"name": name(rest[0], DNS_NAME), "host": name(rest[1])})
                else:
                    raise ValueError("not a known line")
            except ValueError as e:
                raise TopologyError("%s:%d: %s" % (path, number, e))
    check(lab)
    return lab


def check(lab):
    settings = lab["settings"]
    missing = SETTINGS - set(settings)
    if missing:
        raise TopologyError("settings missing: " + ", ".join(sorted(missing)))
    try:
        for key in ("lan_gateway4", "link_gateway4", "tunnel_address"):
            ipv4(settings[key])
        for key in ("lan_gateway6", "link_gateway6"):
            ipv6(settings[key])
        ipaddress.IPv4Network(settings["tunnel_network"])
        for key in ("api_port", "api_admin_port", "web_port"):
            settings[key] = port(settings[key])
        ipv4(settings["tunnel_pool"] + "1")
    except ValueError as e:
        raise TopologyError("setting: %s" % e)
    if lab["client"] is None:
        raise TopologyError("no client line")
    hosts = {h["name"] for h in lab["hosts"]}
    if not {"api", "web"} <= hosts:
        raise TopologyError("the hosts api and web are needed")
    nodes = {n["id"]: n for n in lab["nodes"]}
    for pair in lab["pairs"]:
        if pair["entry"] not in nodes or pair["exit"] not in nodes or pair["entry"] == pair["exit"]:
            raise TopologyError("pair %s %s: two different nodes are needed" % (pair["entry"], pair["exit"]))
        if pair["entry_port"] in nodes[pair["entry"]]["udp_ports"]:
            raise TopologyError("pair %s %s: the entry port is one of the entry node's own" %
                                (pair["entry"], pair["exit"]))
    for entry in lab["names"]:
        if entry["host"] not in hosts:
            raise TopologyError("name %s: no host %s" % (entry["name"], entry["host"]))


def host_of(lab, name_):
    return next(h for h in lab["hosts"] + lab["nodes"] if h.get("name", h.get("id")) == name_)


def read_lab(path, lab_name, run):
    if not LAB_NAME.match(lab_name):
        raise TopologyError("lab name %r: a lower-case letter, then up to 11 letters or digits" % lab_name)
    lab = read_topology(path, lab_name)
    lab["run"] = run
    if "router" in {h["name"] for h in lab["hosts"] + [lab["client"]]} | {n["id"] for n in lab["nodes"]}:
        raise TopologyError("the name router is the router's")
    lab["router"] = {"netns": "%s-router" % lab_name}
    for node in lab["nodes"]:
        node["wg_dir"] = os.path.join(run, "nodes", node["id"], "wg")
        node["interface"] = "wg0"
    return lab


def plan(path, lab_name, run):
    lab = read_lab(path, lab_name, run)
    out = []
    for key, value in lab["settings"].items():
        out.append("set %s %s" % (key, value))
    c = lab["client"]
    out.append("client %s %s %s/%d %s/%d" % (c["name"], c["netns"], c["ipv4"], c["ipv4_prefix"], c["ipv6"],
                                             c["ipv6_prefix"]))
    for h in lab["hosts"]:
        out.append("host %s %s %s %s" % (h["name"], h["netns"], h["ipv4"], h["ipv6"]))
    for n in lab["nodes"]:
        extra = ",".join(str(p) for p in n["udp_ports"][1:]) or "-"
        out.append("node %s %s %s %s %d %s %d" % (n["id"], n["netns"], n["ipv4"], n["ipv6"], n["udp_ports"][0],
                                                  extra, n["tls_port"]))
    for p in lab["pairs"]:
        exit_node = host_of(lab, p["exit"])
        out.append("pair %s %s %d %d" % (p["entry"], exit_node["ipv4"], exit_node["udp_ports"][0], p["entry_port"]))
    for entry in lab["names"]:
        h = host_of(lab, entry["host"])
        out.append("name %s %s %s" % (entry["name"], h["ipv4"], h["ipv6"]))
    print("\n".join(out))


def write_secret(path, data):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(data)


def node_material(node, folder):
    """A fresh WireGuard key pair and a self-signed TLS certificate."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec, x25519
    from cryptography.x509.oid import NameOID

    raw = serialization.Encoding.Raw
    os.makedirs(os.path.join(folder, "wg"), mode=0o700)
    os.makedirs(os.path.join(folder, "tls"), mode=0o700)
    wg_key = x25519.X25519PrivateKey.generate()
    private = wg_key.private_bytes(raw, serialization.PrivateFormat.Raw, serialization.NoEncryption())
    public = wg_key.public_key().public_bytes(raw, serialization.PublicFormat.Raw)
    write_secret(os.path.join(folder, "private.key"), base64.b64encode(private) + b"\n")
    node["public_key"] = base64.b64encode(public).decode()

    tls_key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "%s.node.orvane.test" % node["id"])])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject)
            .public_key(tls_key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(hours=1)).not_valid_after(now + datetime.timedelta(days=30))
            .sign(tls_key, hashes.SHA256()))
    write_secret(os.path.join(folder, "tls", "key.pem"), tls_key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
    with open(os.path.join(folder, "tls", "cert.pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    node["tls_pin"] = hashlib.sha256(cert.public_bytes(serialization.Encoding.DER)).hexdigest()
    node["tls_cert"] = os.path.join(folder, "tls", "cert.pem")


def material(path, lab_name, run):
    lab = read_lab(path, lab_name, run)
    nodes = []
    for node in lab["nodes"]:
        node_material(node, os.path.join(run, "nodes", node["id"]))
        nodes.append({
            "id": node["id"], "country_iso": node["country"], "city": node["city"], "tier": node["tier"],
            "public_key": node["public_key"],
            "entry_points": [{"address": node["ipv4"], "port": p, "path": "wg", "transport": "udp"}
                             for p in node["udp_ports"]],
            "tls": {"address": node["ipv4"], "port": node["tls_port"], "sha256": node["tls_pin"]},
        })
    api = host_of(lab, "api")
    document = {
        "fmt": "catalog/1", "network_id": "orvane", "version": 1,
        "api": {"base_urls": ["https://api.orvane.test"],
                "addresses": ["%s:%d" % (api["ipv4"], lab["settings"]["api_port"])]},
        "persistent_keepalive_sec": 25,
        "nodes": nodes,
        "multihop_pairs": [{"entry_node": p["entry"], "exit_node": p["exit"], "entry_port": p["entry_port"]}
                           for p in lab["pairs"]],
    }
    write_json(os.path.join(run, "catalog.json"), document)
    write_json(os.path.join(run, "lab.json"), lab)


def write_json(path, value):
    tmp = "%s.tmp%d" % (path, os.getpid())
    with open(tmp, "w") as f:
        json.dump(value, f, indent=1)
        f.write("\n")
    os.rename(tmp, path)


def main():
    try:
        if len(sys.argv) == 5 and sys.argv[1] == "plan":
            plan(sys.argv[2], sys.argv[3], sys.argv[4])
        elif len(sys.argv) == 5 and sys.argv[1] == "material":
            material(sys.argv[2], sys.argv[3], sys.argv[4])
        else:
            sys.exit(__doc__)
    except (TopologyError, OSError, KeyError, ValueError) as e:
        sys.stderr.write("labgen: %s\n" % e)
        sys.exit(2)


if __name__ == "__main__":
    main()
