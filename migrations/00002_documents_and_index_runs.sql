-- What the search index holds for each document file, and the history of index runs.

-- migrate:up
CREATE TABLE documents (
    key          TEXT PRIMARY KEY,
    product      TEXT NOT NULL,
    version      TEXT NOT NULL,
    slug         TEXT NOT NULL,
    book         TEXT NOT NULL,
    title        TEXT NOT NULL,
    size         INTEGER NOT NULL,
    mtime_ns     INTEGER NOT NULL,
    content_hash TEXT NOT NULL,
    indexed_at   TEXT NOT NULL
);

CREATE INDEX documents_product_version ON documents (product, version);

CREATE TABLE index_runs (
    id           INTEGER PRIMARY KEY AUTOINCREMENT,
    mode         TEXT NOT NULL,
    "trigger"    TEXT NOT NULL,
    triggered_by TEXT,
    status       TEXT NOT NULL,
    started_at   TEXT NOT NULL,
    finished_at  TEXT,
    added        INTEGER NOT NULL DEFAULT 0,
    updated      INTEGER NOT NULL DEFAULT 0,
    removed      INTEGER NOT NULL DEFAULT 0,
    unchanged    INTEGER NOT NULL DEFAULT 0,
    failed       INTEGER NOT NULL DEFAULT 0,
    error        TEXT NOT NULL DEFAULT ''
);

-- migrate:down
DROP TABLE index_runs;
DROP INDEX documents_product_version;
DROP TABLE documents;
