/*
 * Translates the run enums to and from their text names through one pair table per enum. Name and
 * the Parse function for an enum scan the same table, so a name parsed back gives the value it
 * came from.
 */
#include "services/runs.h"

#include <array>
#include <utility>

namespace tessary::services {

namespace {

// The array size must equal the entry count, so a new enumerator needs both a row here and a
// larger size.
constexpr std::array<std::pair<RunMode, std::string_view>, 2> kModes{{
    {RunMode::kIncremental, "incremental"},
    {RunMode::kFull, "full"},
}};
constexpr std::array<std::pair<RunTrigger, std::string_view>, 5> kTriggers{{
    {RunTrigger::kStartup, "startup"},
    {RunTrigger::kSchedule, "schedule"},
    {RunTrigger::kWatch, "watch"},
    {RunTrigger::kAdmin, "admin"},
    {RunTrigger::kAPI, "api"},
}};
constexpr std::array<std::pair<RunStatus, std::string_view>, 3> kStatuses{{
    {RunStatus::kRunning, "running"},
    {RunStatus::kSucceeded, "succeeded"},
    {RunStatus::kFailed, "failed"},
}};

template <typename E, size_t N>
std::string_view nameOf(const std::array<std::pair<E, std::string_view>, N>& names, E value) {
  for (const auto& [v, name] : names) {
    if (v == value) return name;
  }
  // A value with no row, such as an out-of-range cast, names as an empty string.
  return "";
}

template <typename E, size_t N>
std::optional<E> parse(const std::array<std::pair<E, std::string_view>, N>& names,
                       std::string_view text) {
  for (const auto& [v, name] : names) {
    // The match is exact and case-sensitive, so "Full" or " full" gives nullopt.
    if (name == text) return v;
  }
  return std::nullopt;
}

}  // namespace

std::string_view Name(RunMode mode) { return nameOf(kModes, mode); }
std::string_view Name(RunTrigger trigger) { return nameOf(kTriggers, trigger); }
std::string_view Name(RunStatus status) { return nameOf(kStatuses, status); }

std::optional<RunMode> ParseRunMode(std::string_view name) { return parse(kModes, name); }
std::optional<RunTrigger> ParseRunTrigger(std::string_view name) { return parse(kTriggers, name); }
std::optional<RunStatus> ParseRunStatus(std::string_view name) { return parse(kStatuses, name); }

}  // namespace tessary::services
