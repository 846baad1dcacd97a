/*
 * Builds the help text and the manual page from one set of constant tables: summary, description,
 * commands, settings, environment intro and exit status. HelpText lays the tables out as plain
 * text with wrap, while ManPage sets the same strings as man-macro troff through troff and
 * troffSynopsis, so an edit to a table shows in both. Settings hands out the settings table
 * itself.
 */
#include "app/usage.h"

#include <array>
#include <cctype>
#include <sstream>

namespace tessary::app {

namespace {

// Only the NAME section of the manual page uses it, after "tessary \-".
constexpr std::string_view kSummary = "private documentation reader and search server";

// Shared by the help text, wrapped here at 80 columns, and by the DESCRIPTION section, where troff
// fills the lines itself.
constexpr std::string_view kDescription =
    "Tessary serves a library of product documentation from a directory tree to signed-in people "
    "through a website, and to scripts through a JSON REST API with personal access tokens. It "
    "keeps a SQLite database and a full-text index in its data directory, is configured only by "
    "environment variables, and logs JSON lines to standard output.";

// One command as both outputs show it: the synopsis is the heading line, the meaning the indented
// paragraph under it.
struct Command {
  std::string_view synopsis;  // "check [--live]"
  std::string_view meaning;
};

// The help text, the manual page's SYNOPSIS and its COMMANDS section all list the commands in this
// order.
constexpr std::array kCommands{
    Command{"serve", "Run the server with the settings below until SIGINT or SIGTERM."},
    Command{"check [--live]",
            "Ask the running server's readiness report (GET /healthz) on the loopback address "
            "of TESSARY_LISTEN_ADDR, or with --live its liveness report (GET /livez); exit "
            "status 0 when it answers 200. For health probes; reads no other setting."},
    Command{"help", "Print the commands and the settings (also --help and -h)."},
};

// This order is the order of both outputs and of Settings(). usage_test compares the names with
// the ones LoadConfig reads, so a new variable needs an entry here.
constexpr std::array kSettings{
    Setting{"TESSARY_DATA_DIR", "PATH", "required",
            "Directory of the database (db/tessary.sqlite, with the backups taken before a "
            "migration in db/backups), the search index (index) and the key of the forms' CSRF "
            "tokens (csrf-secret). The server keeps it private to its account (mode 0700)."},
    Setting{"TESSARY_DOCS_DIR", "PATH", "required",
            "Root of the documentation tree: one folder per product, one per version inside "
            "it, then the pages (.md, .html, .txt) and the toc files. Read only."},
    Setting{"TESSARY_AUTH_MODE", "MODE", "required",
            "How people log in: \"oidc\" through an OpenID Connect provider, or \"mock\" as a "
            "user picked from TESSARY_MOCK_AUTH_FILE (for development only)."},
    Setting{"TESSARY_LISTEN_ADDR", "ADDR", "default :8080",
            "Address of the website and the API, host:port. \":8080\" listens on every "
            "interface; behind a proxy on the same host use \"127.0.0.1:8080\"."},
    Setting{"TESSARY_METRICS_ADDR", "ADDR", "default empty: no metrics listener",
            "Address of the Prometheus metrics listener (GET /metrics), host:port."},
    Setting{"TESSARY_RESCAN_INTERVAL", "DURATION", "default 0: no schedule",
            "Period of scheduled incremental index runs: 0, or at least 1m, such as 6h or "
            "1h30m."},
    Setting{"TESSARY_WATCH", "BOOL", "default true",
            "Whether to watch the documentation directory and index changes: true or false "
            "(also 1 or 0)."},
    Setting{"TESSARY_WATCH_DELAY", "DURATION", "default 5s",
            "Quiet period after a change in the documentation directory before an index run "
            "starts; at least 1s."},
    Setting{"TESSARY_AUDIT_RETENTION", "DURATION", "default 8760h (one year)",
            "How long entries of the audit log of administrative changes are kept; at least "
            "24h. Older entries are deleted hourly."},
    Setting{"TESSARY_SEARCH_ANALYTICS", "BOOL", "default true",
            "Record searches for the administrators' search analytics: the normalised text, the "
            "filters, the number of hits and whether a hit was opened; never who searched."},
    Setting{"TESSARY_SEARCH_ANALYTICS_RETENTION", "DURATION", "default 2160h (90 days)",
            "How long recorded searches are kept; at least 1h. Older ones are deleted hourly."},
    Setting{"TESSARY_MOCK_AUTH_FILE", "PATH", "required when TESSARY_AUTH_MODE=mock",
            "JSON array of the mock provider's users, each with sub, email, displayName and "
            "groups."},
    Setting{"TESSARY_OIDC_ISSUER_URL", "URL", "required when TESSARY_AUTH_MODE=oidc",
            "Issuer of the OpenID Connect provider; its discovery document is read at start."},
    Setting{"TESSARY_OIDC_CLIENT_ID", "ID", "required when TESSARY_AUTH_MODE=oidc",
            "OAuth 2.0 client id registered at the provider."},
    Setting{"TESSARY_OIDC_CLIENT_SECRET", "SECRET", "required when TESSARY_AUTH_MODE=oidc",
            "OAuth 2.0 client secret; keep whatever holds it readable by the server's "
            "administrators only."},
    Setting{"TESSARY_OIDC_REDIRECT_URL", "URL", "required when TESSARY_AUTH_MODE=oidc",
            "Absolute callback URL registered at the provider, the site's origin followed by "
            "/oidc/callback."},
    Setting{"TESSARY_PUBLIC_ORIGIN", "ORIGIN", "default empty: the request's Host",
            "The site's origin as browsers see it (https://docs.example.com), when a proxy in "
            "front rewrites the Host header: form posts must come from it, and guest links "
            "are written with it."},
    Setting{"TESSARY_TRUSTED_PROXIES", "LIST", "default empty: none",
            "IP addresses and networks of the reverse proxies in front of the site, separated "
            "by commas (10.0.0.0/8, ::1). A request from one of them counts against the limit "
            "of wrong guest codes under the last X-Forwarded-For address that is not one of "
            "them, instead of under the proxy's own address."},
    Setting{"TESSARY_ABOUT_URL", "URL", "default empty: no link",
            "An http or https address shown as the \"About Me\" link in the app bar."},
};

constexpr std::string_view kEnvironmentIntro =
    "Every setting comes from the environment; an empty value counts as unset. Durations are "
    "written as 90s, 5m, 6h or 1h30m.";

constexpr std::string_view kExitStatus =
    "0 on success. 1 on any failure, after one JSON log line with the message \"exiting\" that "
    "names the error.";

// `text` cut into lines of at most `width` columns after `indent` spaces (a longer word gets a
// line of its own).
std::string wrap(std::string_view text, size_t indent, size_t width) {
  std::string out;
  std::string line;
  std::istringstream words{std::string(text)};
  // Splitting on whitespace folds runs of spaces and newlines into single spaces; an empty or
  // all-blank text yields an empty string.
  for (std::string word; words >> word;) {
    // A word joins the current line while indent, line, one space and the word fit in width. With
    // indent 6 and width 80, a 70-column line still takes a 3-letter word (6+70+1+3 = 80) but not
    // a 4-letter one. The first word of a line is never measured, so a word wider than the room is
    // printed alone.
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += std::string(indent, ' ') + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  // Flushes the last partial line, so every output line, the last included, ends in a newline.
  if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
  return out;
}

// Text set as troff: backslashes, hyphens (which troff may turn into dashes) and a control
// character at the start of a line escaped.
std::string troff(std::string_view text) {
  std::string out;
  for (char c : text) {
    // A backslash becomes \e, troff's printable backslash, so no text here can start an escape
    // sequence.
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // \- keeps a hyphen a plain minus sign, so option names such as --live print as typed.
      out += "\\-";
    } else {
      out += c;
    }
  }
  // Only the first character of the whole text is checked. \& is a zero-width character that keeps
  // a leading dot or apostrophe from being read as a request.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// A synopsis such as "check [--live]": the command bold, the rest roman.
std::string troffSynopsis(std::string_view synopsis) {
  // The split is at the first space only: "check [--live]" gives the command "check" and the rest
  // "[--live]".
  auto space = synopsis.find(' ');
  // A synopsis without arguments, such as "serve", is set in bold alone.
  if (space == std::string_view::npos) return ".B " + troff(synopsis) + "\n";
  // .BR alternates bold and roman and joins its arguments without spaces, so the quoted roman part
  // starts with a space: "check [--live]" becomes .BR check " [\-\-live]".
  return ".BR " + troff(synopsis.substr(0, space)) + " \" " + troff(synopsis.substr(space + 1)) +
         "\"\n";
}

}  // namespace

// The span views a constexpr array that lives as long as the program, so callers may keep it.
std::span<const Setting> Settings() { return kSettings; }

std::string HelpText() {
  // usage_test holds every help line to this width.
  constexpr size_t kWidth = 80;
  std::string out = "Usage: tessary <serve|check|help>\n\n";
  out += wrap(kDescription, 0, kWidth);
  out += "\nCommands:\n";
  for (const auto& c : kCommands) {
    // Synopses sit at column 2 and their meanings at column 6.
    out += "  " + std::string(c.synopsis) + "\n" + wrap(c.meaning, 6, kWidth);
  }
  out += "\nSettings:\n" + wrap(kEnvironmentIntro, 2, kWidth) + "\n";
  for (const auto& s : kSettings) {
    // The heading line of a setting, such as "  TESSARY_WATCH=BOOL  (default true)", is not
    // wrapped; usage_test looks for exactly this form.
    out += "  " + std::string(s.name) + "=" + std::string(s.value) + "  (" +
           std::string(s.fallback) + ")\n" + wrap(s.meaning, 6, kWidth);
  }
  out += "\nExit status:\n" + wrap(kExitStatus, 2, kWidth);
  return out;
}

std::string ManPage(std::string_view version) {
  std::string out;
  // .TH takes the title, section 8, an empty third field, the footer "tessary <version>" and the
  // manual's name.
  out += ".TH TESSARY 8 \"\" \"tessary " + troff(version) + "\" \"System Administration\"\n";
  out += ".SH NAME\ntessary \\- " + troff(kSummary) + "\n";
  out += ".SH SYNOPSIS\n";
  // A .br between synopses puts each "tessary <command>" on a line of its own; none is needed
  // before the first.
  for (size_t i = 0; i < kCommands.size(); ++i) {
    if (i > 0) out += ".br\n";
    out += ".B tessary\n" + troffSynopsis(kCommands[i].synopsis);
  }
  out += ".SH DESCRIPTION\n" + troff(kDescription) + "\n";
  out += ".SH COMMANDS\n";
  for (const auto& c : kCommands) {
    // .TP starts a tagged paragraph: the synopsis line is the tag, and the meaning is the indented
    // body.
    out += ".TP\n" + troffSynopsis(c.synopsis) + troff(c.meaning) + "\n";
  }
  out += ".SH ENVIRONMENT\n" + troff(kEnvironmentIntro) + "\n";
  for (const auto& s : kSettings) {
    // .BI alternates bold and italic without spaces, so the name with "=" is bold and the value
    // kind right after it italic.
    out += ".TP\n.BI " + troff(s.name) + "= " + troff(s.value) + "\n" + troff(s.meaning) + "\n";
    std::string fallback(s.fallback);
    // Capitalises the first character, so "default 5s" becomes "Default 5s". The cast to unsigned
    // char keeps toupper defined for every byte; indexing [0] relies on each fallback being
    // non-empty, which usage_test checks.
    fallback[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(fallback[0])));
    // A line break before the fallback and a period after it, ending it as a sentence.
    out += ".br\n" + troff(fallback) + ".\n";
  }
  out += ".SH FILES\n";
  // The FILES entries are fixed text about the packaged service and are not derived from any
  // setting.
  out +=
      ".TP\n.I /etc/tessary/tessary.env\n"
      "The settings of the packaged service, read by systemd when it starts tessary.service; "
      "each one is listed there, commented, with its default.\n";
  out +=
      ".TP\n.I /var/lib/tessary\n"
      "The packaged service's data directory (its systemd state directory).\n";
  out += ".SH EXIT STATUS\n" + troff(kExitStatus) + "\n";
  out += ".SH SEE ALSO\n.BR systemctl (1),\n.BR journalctl (1),\n.BR systemd.exec (5)\n";
  return out;
}

}  // namespace tessary::app
