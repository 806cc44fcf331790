"""Results that the emulator serves from presigned links, chunk by chunk, and the paths of their
requests in its journal.

    emulator_settings = link_settings()           # the defaults below
    cursor.execute(QUERY)
"""

# The result that tests read unless they need another: 30 chunks over 8 pages of links; the execute
# answer links chunks 0 to 3.
ROWS_PER_CHUNK = 2000
LINKS_PER_PAGE = 4
ROWS = 60000
CHUNKS = ROWS // ROWS_PER_CHUNK

# A chunk's download from storage (groups: the statement id, the chunk index).
STORAGE = r"^/storage/results/([^/]+)/(\d+)$"
# A page of links of a statement's result (groups: the statement id, the first chunk index).
CHUNK_PAGE = r"/statements/([^/]+)/result/chunks/(\d+)$"


def link_settings(rows_per_chunk=ROWS_PER_CHUNK, links_per_page=LINKS_PER_PAGE, **more):
    """Emulator settings under which every result but the smallest comes as links to chunks of
    `rows_per_chunk` rows, `links_per_page` links to a page (None: the emulator's own); `more` adds
    further settings."""
    settings = {"inlineStreaming": False, "inlineMaxBytes": 1024, "rowsPerChunk": rows_per_chunk}
    if links_per_page is not None:
        settings["linksPerPage"] = links_per_page
    settings.update(more)
    return settings


def rows_query(rows=ROWS, columns="id, label"):
    """A query of `rows` numbered rows of the emulator's sample generator, in order."""
    return "SELECT %s FROM samples.bench.generate_rows(%d) ORDER BY id" % (columns, rows)


QUERY = rows_query()
