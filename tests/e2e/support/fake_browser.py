#!/usr/bin/python3
"""Plays the user's browser during browser sign-in tests: the driver starts it (through
QUORVANTEL_BROWSER_LAUNCHER) with the authorization URL; it follows the identity provider's redirect
to the driver's loopback callback, like a browser whose user is already signed in, and appends one
line per sign-in to the file named by QV_FAKE_BROWSER_LOG. Standard library only."""
import os
import sys
import urllib.request


def main():
    url = sys.argv[1]
    log = os.environ.get("QV_FAKE_BROWSER_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write(url + "\n")
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(url, timeout=30) as res:
            res.read()
    except Exception as e:  # the callback page of an error redirect answers 400
        print("fake browser: %s" % e, file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
