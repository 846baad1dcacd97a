-- Guest access codes, and the link from a session to the code it was redeemed from.

-- migrate:up
CREATE TABLE guest_codes (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    label      TEXT NOT NULL,
    code       TEXT NOT NULL,
    code_hash  TEXT NOT NULL UNIQUE,
    created_by TEXT NOT NULL REFERENCES users (id),
    created_at TEXT NOT NULL,
    expires_at TEXT,
    revoked_at TEXT
);

ALTER TABLE sessions ADD COLUMN guest_code_id INTEGER REFERENCES guest_codes (id) ON DELETE CASCADE;

CREATE INDEX sessions_guest_code_id ON sessions (guest_code_id);

-- migrate:down
DROP INDEX sessions_guest_code_id;

CREATE TABLE sessions_old (
    id         TEXT PRIMARY KEY,
    user_id    TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    "groups"   TEXT NOT NULL,
    created_at TEXT NOT NULL,
    expires_at TEXT NOT NULL
);

INSERT INTO sessions_old (id, user_id, "groups", created_at, expires_at)
SELECT id, user_id, "groups", created_at, expires_at FROM sessions WHERE guest_code_id IS NULL;

DROP TABLE sessions;

ALTER TABLE sessions_old RENAME TO sessions;

DROP TABLE guest_codes;
