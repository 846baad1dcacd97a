-- Sessions are kept under the SHA-256 of their id (the cookie alone holds the id itself), and a
-- one-row table takes the small write with which the health report learns whether writes land.

-- migrate:up
UPDATE sessions SET id = sha256_hex(id);

CREATE TABLE write_probe (
    id         INTEGER PRIMARY KEY CHECK (id = 1),
    written_at TEXT NOT NULL
);

-- migrate:down
DROP TABLE write_probe;

-- A hash cannot be turned back into its id: every session ends.
DELETE FROM sessions;
