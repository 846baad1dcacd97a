-- Guest codes get a scope (the products and versions they open; NULL: everything), an optional
-- limit on redemptions with the count so far, and a log of their redemptions (when, and the
-- client's network only). Codes made before open everything, without limit, as they did.

-- migrate:up
ALTER TABLE guest_codes ADD COLUMN scope TEXT;
ALTER TABLE guest_codes ADD COLUMN max_uses INTEGER;
ALTER TABLE guest_codes ADD COLUMN uses INTEGER NOT NULL DEFAULT 0;

CREATE TABLE guest_code_uses (
    id      INTEGER PRIMARY KEY AUTOINCREMENT,
    code_id INTEGER NOT NULL REFERENCES guest_codes (id) ON DELETE CASCADE,
    used_at TEXT NOT NULL,
    network TEXT NOT NULL
);

CREATE INDEX guest_code_uses_code_id ON guest_code_uses (code_id, id);

-- migrate:down
DROP INDEX guest_code_uses_code_id;
DROP TABLE guest_code_uses;
ALTER TABLE guest_codes DROP COLUMN uses;
ALTER TABLE guest_codes DROP COLUMN max_uses;
ALTER TABLE guest_codes DROP COLUMN scope;
