"""Reading the emulator's journal in end-to-end tests: what reached the warehouse, in order, and what
had arrived when each exchange ended (an entry's endedAfter is the sequence number of the last request
that had arrived by then; None while the exchange is open).

    mark = journal_mark(emu)
    delete = wait_for_statement_delete(emu, statement)
    assert_ended_before_delete(self, emu.journal(), statement, delete)
"""
import json
import re

from support.waiting import wait_for

# A statement's own paths: the statement, its result's link pages, its cancel, its results in storage.
_STATEMENT_PATH = re.compile(r"/statements/([^/]+)(?:/|$)|^/storage/results/([^/]+)/")


def statement_of(path):
    """The id of the statement a request path belongs to, or None."""
    found = _STATEMENT_PATH.search(path)
    return found and (found.group(1) or found.group(2))


def requests(emu, method, path=None, since=0):
    """The journal entries of `method` requests whose path matches `path` (a regular expression)."""
    return [e for e in emu.journal(since=since, path=path) if e["method"] == method]


def journal_mark(emu):
    """The sequence number of the last request so far (0 for none): what arrives later is after it."""
    entries = emu.journal()
    return entries[-1]["seq"] if entries else 0


def posted_statements(emu, since=0):
    """The bodies of the statements submitted after the journal mark `since`."""
    return [json.loads(e["body"]) for e in requests(emu, "POST", "/statements$", since)]


def executed_sql(emu, since=0):
    """The SQL texts submitted after the journal mark `since`."""
    return [body["statement"] for body in posted_statements(emu, since)]


def wait_for_statement_delete(emu, statement, bound=60):
    """The journal entry of the statement's DELETE, once it has arrived."""
    return wait_for("the DELETE of statement " + statement,
                    lambda: next(iter(requests(emu, "DELETE", r"/statements/%s$" % re.escape(statement))), None),
                    bound)


def is_server_cancel(entry):
    """A statement's cancel: SQLCancel sends it on a thread of its own, unordered with the close."""
    return entry["path"].endswith("/cancel")


def assert_ended_before(test, entries, seq, what="request"):
    """Each of `entries` arrived, and its exchange ended, before the request numbered `seq` arrived."""
    for entry in entries:
        name = "%s %s %s" % (what, entry["method"], entry["path"])
        test.assertLess(entry["seq"], seq, name + " arrived afterwards")
        test.assertIsNotNone(entry["endedAfter"], name + " is still open")
        test.assertLess(entry["endedAfter"], seq, name + " ended afterwards")


def _others_of(journal, statement, delete, ignore):
    return [e for e in journal
            if statement_of(e["path"]) == statement and e["seq"] != delete["seq"] and not ignore(e)]


def assert_ended_before_delete(test, journal, statement, delete, ignore=lambda entry: False):
    """Every request of `statement` in `journal` (its DELETE `delete` aside, and those `ignore` picks)
    arrived and ended before its DELETE arrived."""
    assert_ended_before(test, _others_of(journal, statement, delete, ignore), delete["seq"],
                        "statement %s:" % statement)


def assert_nothing_after_delete(test, journal, statement, delete, ignore=lambda entry: False):
    """No request of `statement` in `journal` (but those `ignore` picks) arrived after its DELETE."""
    late = [e for e in _others_of(journal, statement, delete, ignore) if e["seq"] > delete["seq"]]
    test.assertEqual(["%s %s" % (e["method"], e["path"]) for e in late], [],
                     "requests of statement %s after its DELETE" % statement)
