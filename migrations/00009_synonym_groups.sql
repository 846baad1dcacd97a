-- Groups of words that mean the same to a search ("k8s, kubernetes"), kept by administrators.
-- "words" is a JSON array of the group's words and phrases, normalised (trimmed, single spaces,
-- lower case), at least two, none twice.

-- migrate:up
CREATE TABLE synonym_groups (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    words       TEXT NOT NULL,
    created_at  TEXT NOT NULL,
    updated_at  TEXT NOT NULL
);

-- migrate:down
DROP TABLE synonym_groups;
