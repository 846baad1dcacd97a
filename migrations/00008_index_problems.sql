-- What each index run could not do or found amiss: files it could not read or index (severity
-- "error"), and warnings: pages without a title, toc entries naming no page, files the walk
-- passed over, and the links and images of pages that lead to no page or asset of their version
-- (step "link" or "asset", with the link's text, the target as written and what it resolved to).
-- A page's own warnings carry its key; a run that leaves the page alone copies them forward.

-- migrate:up
CREATE TABLE index_problems (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    run_id      INTEGER NOT NULL REFERENCES index_runs (id) ON DELETE CASCADE,
    severity    TEXT NOT NULL,
    step        TEXT NOT NULL,
    path        TEXT NOT NULL,
    message     TEXT NOT NULL,
    doc_key     TEXT NOT NULL DEFAULT '',
    product     TEXT NOT NULL DEFAULT '',
    version     TEXT NOT NULL DEFAULT '',
    link_text   TEXT NOT NULL DEFAULT '',
    target      TEXT NOT NULL DEFAULT '',
    resolved    TEXT NOT NULL DEFAULT ''
);

CREATE INDEX index_problems_run ON index_problems (run_id, severity, id);

-- migrate:down
DROP INDEX index_problems_run;
DROP TABLE index_problems;
