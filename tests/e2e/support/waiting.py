"""Waiting for an event in an end-to-end test: polls until it is seen, within a bound that only a
failing run reaches."""
import time


def wait_for(what, find, bound):
    """find()'s first true answer; AssertionError naming `what` once `bound` seconds have passed."""
    give_up = time.monotonic() + bound
    while time.monotonic() < give_up:
        found = find()
        if found:
            return found
        time.sleep(0.01)
    raise AssertionError("never saw " + what)
