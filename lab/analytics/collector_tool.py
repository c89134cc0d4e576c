#!/usr/bin/python3
"""Prepares the lab's analytics collector (labctl analytics up).

  collector_tool.py prepare RUN_DIR CA_CERT CA_KEY [--default-port]
      chooses a free loopback port (with --default-port the one the app's
      build settings name, when it is free), writes a TLS certificate for
      127.0.0.1 issued by the lab CA, an empty fault file, and analytics.env
      with what the app and the tests need to reach it
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "identity"))
from identity_tool import free_port, issue_certificate  # noqa: E402

# The stream the app's build settings name by default.
MEASUREMENT_ID = "G-ORVANELAB0"
API_SECRET = "lab-analytics-secret-0"
DEFAULT_PORT = 9444


def prepare(run_dir, ca_cert, ca_key, default_port):
    os.makedirs(run_dir, mode=0o700, exist_ok=True)
    port = free_port(DEFAULT_PORT if default_port else 0)
    issue_certificate(run_dir, ca_cert, ca_key, "analytics.orvane.test")
    fault = os.path.join(run_dir, "fault")
    open(fault, "w").close()
    env = {
        "ANALYTICS_BASE": "https://127.0.0.1:%d" % port,
        "ANALYTICS_PORT": str(port),
        "ANALYTICS_MEASUREMENT_ID": MEASUREMENT_ID,
        "ANALYTICS_API_SECRET": API_SECRET,
        "ANALYTICS_REQUESTS": os.path.join(run_dir, "requests.jsonl"),
        "ANALYTICS_FAULT": fault,
        "ANALYTICS_CA": ca_cert,
    }
    with open(os.path.join(run_dir, "analytics.env"), "w") as f:
        for key, value in env.items():
            f.write("%s=%s\n" % (key, value))


def main(argv):
    if len(argv) in (5, 6) and argv[1] == "prepare" and argv[5:] in ([], ["--default-port"]):
        prepare(argv[2], argv[3], argv[4], argv[5:] == ["--default-port"])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
