-- Personal access tokens get a name chosen when minting, a scope ("read": search and reading;
-- "admin": everything its owner may do) and the time of their last use. Tokens minted before
-- keep working as they did: named "token", with the scope "admin".

-- migrate:up
ALTER TABLE personal_access_tokens ADD COLUMN name TEXT NOT NULL DEFAULT 'token';
ALTER TABLE personal_access_tokens ADD COLUMN scope TEXT NOT NULL DEFAULT 'admin';
ALTER TABLE personal_access_tokens ADD COLUMN last_used_at TEXT;

-- migrate:down
ALTER TABLE personal_access_tokens DROP COLUMN last_used_at;
ALTER TABLE personal_access_tokens DROP COLUMN scope;
ALTER TABLE personal_access_tokens DROP COLUMN name;
