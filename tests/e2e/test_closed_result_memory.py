"""A closed result gives its memory back at once, end to end through unixODBC in this process: a
large result from links is read a little and closed, again and again on one statement handle, and
the heap in use is read right after the last close. The closes are quicker than anything a closed
result's tasks still wait for (a download pausing between attempts, the statement's DELETE waiting
after a transfer given up on), so whatever they held of the result would be counted.

The heap in use is glibc's (mallinfo2: uordblks + hblkhd) or, under AddressSanitizer, which
replaces malloc, the sanitizer's count of bytes allocated."""
import ctypes
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup  # noqa: E402

SETUP = DriverSetup("closed-memory")
SETUP.reexec_with_driver_manager_env()

from support.e2e_case import EmulatorCase  # noqa: E402
from support.linked_results import link_settings, rows_query  # noqa: E402
from support.raw_odbc import SQL_NO_DATA, SQL_SUCCESS, SQL_SUCCESS_WITH_INFO  # noqa: E402

ROWS_PER_CHUNK = 1000
# 200 chunks of every column of the sample rows: each close finds chunks downloaded ahead of the
# reader, and downloads in flight.
QUERY = rows_query(200000, "*")
READ = 1200
CLOSES = 100
# Measured over the 100 closes on 16 cores loaded 4 to 5 times over, a closed result giving its
# memory back at its close: 1.0-1.3 MB (Release), at most 0.1 MB (AddressSanitizer), as before
# closes came to wait in the background. With its chunks kept for the 1.5 s a download paused
# between attempts: 11-43 MB (Release), 10-23 MB (AddressSanitizer).
GROWTH_BOUND = 4 << 20


class _Mallinfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


def heap_reader():
    """A function giving the bytes of heap in use in this process now."""
    process = ctypes.CDLL(None)
    if hasattr(process, "__sanitizer_get_current_allocated_bytes"):
        allocated = process.__sanitizer_get_current_allocated_bytes
        allocated.restype = ctypes.c_size_t
        return allocated
    mallinfo2 = ctypes.CDLL("libc.so.6").mallinfo2
    mallinfo2.restype = _Mallinfo2

    def in_use():
        info = mallinfo2()
        return info.uordblks + info.hblkhd
    return in_use


class ClosedResultMemoryTest(EmulatorCase):
    driver_setup = SETUP
    watchdog_seconds = 600
    # The emulator's own pages of links; it packs the result once and serves every execute from its
    # cache.
    emulator_settings = link_settings(ROWS_PER_CHUNK, None, resultCache=True)
    connection_keys = {"EnableQueryResultDownload": "1"}
    open_class_connection = False

    def read(self, raw, sql, rows=None):
        """Executes `sql` and fetches `rows` rows of it, or all of them."""
        raw.exec_direct(sql)
        fetched = 0
        while rows is None or fetched < rows:
            rc = raw.fetch_rc()
            if rc == SQL_NO_DATA and rows is None:
                return
            self.assertIn(rc, (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO))
            fetched += 1

    def test_results_closed_on_one_handle_leave_the_heap_as_it_was(self):
        heap_in_use = heap_reader()
        raw = self.raw(**self.connection_keys)
        # What the first results and closes set up for good (threads, connections, caches) is in
        # place before the heap is read: a small result read to its end, so that nothing of it is
        # left to go, and a few closes of the large one.
        self.read(raw, rows_query(5 * ROWS_PER_CHUNK))
        raw.close_cursor()
        for _ in range(3):
            self.read(raw, QUERY, READ)
            raw.close_cursor()
        before = heap_in_use()
        for _ in range(CLOSES):
            self.read(raw, QUERY, READ)
            raw.close_cursor()
        grown = heap_in_use() - before
        self.assertLess(grown, GROWTH_BOUND, "the heap in use grew by %.1f MB over %d closes (%.0f KB a close)"
                        % (grown / 1e6, CLOSES, grown / CLOSES / 1e3))


if __name__ == "__main__":
    unittest.main()
