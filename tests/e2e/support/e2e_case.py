"""The life of an end-to-end test class: its driver-manager configuration, the emulator, the class's
connection and a watchdog, each set up in order and undone in reverse even when a later step fails;
and what each test finds reset before it starts. A test class states what it needs:

    SETUP = DriverSetup("closes")
    SETUP.reexec_with_driver_manager_env()
    import pyodbc
    from support.e2e_case import CLEAR_FAULTS, EmulatorCase

    class ClosesTest(EmulatorCase):
        driver_setup = SETUP                      # or setup_name = "fork": one made for the class
        emulator_settings = {"rowsPerChunk": 2000}
        connection_keys = {"EnableQueryResultDownload": "1"}   # cls.conn_str and cls.conn
        watchdog_seconds = 300
        each_test = CLEAR_FAULTS

pyodbc is imported only when a connection is opened, so that classes driving other processes load
nothing of ODBC themselves.
"""
import faulthandler
import unittest

from support.emulator import Emulator
from support.odbc_env import DriverSetup, emulator_connection_string

# What each test finds (EmulatorCase.each_test):
RESET = "reset"  # the emulator as it started: its faults, scripts, settings, identity, telemetry and
#                  journal back to their start, held or hanging requests let go
CLEAR_FAULTS = "clear-faults"  # no fault rules (again after the test: a held request goes), the
#                                each_test_settings applied, an empty journal


def watch(seconds, add_cleanup):
    """Dumps every thread's stack and exits if the process is still here after `seconds`: nothing of
    a test may wait without end."""
    faulthandler.dump_traceback_later(seconds, exit=True)
    add_cleanup(faulthandler.cancel_dump_traceback_later)


def start_emulator(add_cleanup, *args, settings=None, **options):
    """An emulator started with command-line `args` and Emulator `options`, configured with `settings`;
    add_cleanup(stop) stops it."""
    emu = Emulator(*args, **options).start()
    add_cleanup(emu.stop)
    if settings:
        emu.configure(settings)
    return emu


def connect(conn_str, autocommit=True, **kwargs):
    """A pyodbc connection (autocommit unless asked otherwise)."""
    import pyodbc
    return pyodbc.connect(conn_str, autocommit=autocommit, **kwargs)


class DriverCase(unittest.TestCase):
    """A class with its driver-manager configuration as cls.setup: the module's `driver_setup` (the one
    the module re-executed itself under, removed once the module's tests have run), or else one made for
    the class under `setup_name` (for `setup_driver`, the built driver by default), removed after it."""
    driver_setup = None
    setup_name = "e2e"
    setup_driver = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if cls.driver_setup is not None:
            cls.setup = cls.driver_setup
            unittest.addModuleCleanup(cls.setup.cleanup)
        else:
            cls.setup = DriverSetup(cls.setup_name, driver=cls.setup_driver)
            cls.addClassCleanup(cls.setup.cleanup)


class EmulatorCase(DriverCase):
    """A class with its own emulator (cls.emu) and, if `connection_keys` is set, the connection string
    cls.conn_str (those keys added to the emulator's) and, unless `open_class_connection` is False, a
    connection cls.conn, open for the class.

    Set up in this order, and undone in reverse: the watchdog (`watchdog_seconds`), the driver setup,
    the emulator (Emulator(*emulator_args, **emulator_options), configured with `emulator_settings`),
    prepare_class(), the class connection. A subclass that needs more overrides setUpClass, calls
    super() first and registers its own undoing with cls.addClassCleanup."""
    watchdog_seconds = None
    emulator_args = ()
    emulator_options = {}
    emulator_settings = {}
    connection_keys = None
    open_class_connection = True
    connection_options = {"timeout": 30}  # pyodbc.connect arguments of the class connection
    each_test = None
    each_test_settings = {}

    @classmethod
    def setUpClass(cls):
        if cls.watchdog_seconds:
            watch(cls.watchdog_seconds, cls.addClassCleanup)
        super().setUpClass()
        cls.emu = start_emulator(cls.addClassCleanup, *cls.emulator_args, settings=cls.emulator_settings,
                                 **cls.emulator_options)
        if cls.connection_keys is not None:
            cls.conn_str = emulator_connection_string(cls.emu, **cls.connection_keys)
        cls.prepare_class()
        if cls.connection_keys is not None and cls.open_class_connection:
            cls.conn = connect(cls.class_connection_string(), **cls.connection_options)
            cls.addClassCleanup(cls.conn.close)

    @classmethod
    def prepare_class(cls):
        """What the class needs once the emulator runs, before its connection opens."""

    @classmethod
    def class_connection_string(cls):
        """The connection string of cls.conn."""
        return cls.conn_str

    def setUp(self):
        super().setUp()
        if self.each_test == RESET:
            self.emu.reset()
        elif self.each_test == CLEAR_FAULTS:
            self.emu.clear_faults()
            if self.each_test_settings:
                self.emu.configure(self.each_test_settings)
            self.emu.clear_journal()
            self.addCleanup(self.emu.clear_faults)

    def connection_string(self, **keys):
        """A connection string for this class's emulator with `keys` added or replaced."""
        return emulator_connection_string(self.emu, **keys)

    def raw(self, odbc_version=3, **keys):
        """A connection through the driver manager's C interface (support.raw_odbc.RawConnection) with
        connection-string `keys`, in an environment of `odbc_version`; closed after the test."""
        from support.raw_odbc import RawConnection
        raw = RawConnection(self.connection_string(**keys), odbc_version=odbc_version)
        self.addCleanup(raw.close)
        return raw

    def connect(self, timeout=None, **keys):
        """A further connection to this class's emulator, with connection-string `keys` added or
        replaced and pyodbc's login `timeout` if given; closed after the test."""
        conn = connect(self.connection_string(**keys), **({} if timeout is None else {"timeout": timeout}))
        self.addCleanup(conn.close)
        return conn
