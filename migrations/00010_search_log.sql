-- One row per search made through the website or the API, for the administrators' view of what
-- readers look for: the normalised text, the filters, the number of hits, whether loose
-- matching or a suggestion came in, and how many hits were then opened. No person, session,
-- token or address is kept. "ref" is a random name of the row; it says nothing about who
-- searched. A hit opened from a search counts for the newest search of its text that day.

-- migrate:up
CREATE TABLE search_log (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    ref         TEXT NOT NULL,
    searched_at TEXT NOT NULL,
    day         TEXT NOT NULL,
    surface     TEXT NOT NULL,
    query       TEXT NOT NULL,
    product     TEXT NOT NULL DEFAULT '',
    version     TEXT NOT NULL DEFAULT '',
    book        TEXT NOT NULL DEFAULT '',
    hits        INTEGER NOT NULL,
    fuzzy       INTEGER NOT NULL DEFAULT 0,
    suggested   INTEGER NOT NULL DEFAULT 0,
    opened      INTEGER NOT NULL DEFAULT 0
);

CREATE INDEX search_log_time ON search_log (searched_at);
-- The newest search of a text on a day (the row an opened hit counts for) is one seek: the
-- rows of a text and day end with the highest id.
CREATE INDEX search_log_query ON search_log (query, day);
CREATE INDEX search_log_ref ON search_log (ref);

-- The same per day and text, kept in step with search_log as it is written, so that a period's
-- figures are summed over days rather than counted over every search.
CREATE TABLE search_daily (
    day         TEXT NOT NULL,
    query       TEXT NOT NULL,
    searches    INTEGER NOT NULL DEFAULT 0,
    zero_hits   INTEGER NOT NULL DEFAULT 0,
    fuzzy       INTEGER NOT NULL DEFAULT 0,
    suggested   INTEGER NOT NULL DEFAULT 0,
    opened      INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (day, query)
) WITHOUT ROWID;

CREATE INDEX search_daily_query ON search_daily (query, day);

-- migrate:down
DROP INDEX search_daily_query;
DROP TABLE search_daily;
DROP INDEX search_log_ref;
DROP INDEX search_log_query;
DROP INDEX search_log_time;
DROP TABLE search_log;
