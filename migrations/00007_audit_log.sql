-- The audit log of administrative changes: who (user id and the display name at the time), when,
-- what (the action, the object and its key fields, never a secret) and from where (the client's
-- network). The application only ever adds rows, and deletes those older than the retention
-- period; a trigger refuses any change to a row.

-- migrate:up
CREATE TABLE audit_log (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    at         TEXT NOT NULL,
    actor_id   TEXT NOT NULL,
    actor_name TEXT NOT NULL,
    action     TEXT NOT NULL,
    object     TEXT NOT NULL,
    details    TEXT NOT NULL DEFAULT '{}',
    network    TEXT NOT NULL DEFAULT ''
);

CREATE INDEX audit_log_at ON audit_log (at);
CREATE INDEX audit_log_action ON audit_log (action, id);
CREATE INDEX audit_log_actor_id ON audit_log (actor_id, id);

CREATE TRIGGER audit_log_append_only BEFORE UPDATE ON audit_log
BEGIN
    SELECT RAISE(ABORT, 'the audit log is append-only');
END;

-- migrate:down
DROP TRIGGER audit_log_append_only;
DROP INDEX audit_log_actor_id;
DROP INDEX audit_log_action;
DROP INDEX audit_log_at;
DROP TABLE audit_log;
