// The kinds of an index run: how it goes, what started it and where it stands. The names are
// what the database, the API, the logs and the metrics write; code passes the enums.
#pragma once

#include <optional>
#include <string_view>

namespace tessary::services {

// Only what changed, or reset the index and rebuild everything.
enum class RunMode { kIncremental, kFull };

// What started a run: the server's start, the interval, the watcher, an administrator on the
// website, a call of the REST API.
enum class RunTrigger { kStartup, kSchedule, kWatch, kAdmin, kAPI };

enum class RunStatus { kRunning, kSucceeded, kFailed };

// "incremental", "full"; "startup", "schedule", "watch", "admin", "api"; "running", "succeeded",
// "failed".
std::string_view Name(RunMode mode);
std::string_view Name(RunTrigger trigger);
std::string_view Name(RunStatus status);

// The value `name` stands for; nullopt for any other text.
std::optional<RunMode> ParseRunMode(std::string_view name);
std::optional<RunTrigger> ParseRunTrigger(std::string_view name);
std::optional<RunStatus> ParseRunStatus(std::string_view name);

}  // namespace tessary::services
