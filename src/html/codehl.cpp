/*
 * Turns a fenced block's code into a pre/code block with token spans, or into plain escaped text
 * when it cannot highlight. HighlightCode lower-cases the language, derives a "language-" class
 * from it and looks it up in languageFiles; only a known language reaches Engine::Get, so the
 * engine is first built on the first call for a known language. The engine writes the embedded
 * definition files into a fresh temporary directory, links the library's data files beside them,
 * and keeps one SourceHighlight object that all calls share under a mutex. If starting fails, it
 * logs a warning once and later calls fall back to escaped text.
 */
#include "html/codehl.h"

#include <srchilite/settings.h>
#include <srchilite/sourcehighlight.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>

#include "core/error.h"
#include "core/log.h"
#include "core/strings.h"
#include "html/codehl_data.h"
#include "html/render.h"

namespace tessary::html {
namespace {

namespace fs = std::filesystem;

// Fence names (lower case) to definition files. Languages the library lacks have files of our
// own (typescript, yaml, toml); close relatives share one (console -> sh).
const std::map<std::string, std::string, std::less<>>& languageFiles() {
  // Built once on the first call. Keys must be lower case because lookups lower-case the name
  // first; several aliases point to one file, for example "yml" and "yaml" both to yaml.lang.
  static const std::map<std::string, std::string, std::less<>> kMap = {
      {"ada", "ada.lang"},
      {"applescript", "applescript.lang"},
      {"asm", "asm.lang"},
      {"nasm", "asm.lang"},
      {"awk", "awk.lang"},
      {"bash", "sh.lang"},
      {"sh", "sh.lang"},
      {"shell", "sh.lang"},
      {"ksh", "sh.lang"},
      {"console", "sh.lang"},
      {"shell-session", "sh.lang"},
      {"terminal", "sh.lang"},
      {"dockerfile", "sh.lang"},
      {"docker", "sh.lang"},
      {"zsh", "zsh.lang"},
      {"bat", "bat.lang"},
      {"batch", "bat.lang"},
      {"cmd", "bat.lang"},
      {"c", "c.lang"},
      {"h", "c.lang"},
      {"cpp", "cpp.lang"},
      {"c++", "cpp.lang"},
      {"cxx", "cpp.lang"},
      {"cc", "cpp.lang"},
      {"hpp", "cpp.lang"},
      {"hh", "cpp.lang"},
      {"csharp", "csharp.lang"},
      {"cs", "csharp.lang"},
      {"c#", "csharp.lang"},
      {"caml", "caml.lang"},
      {"ocaml", "caml.lang"},
      {"coffee", "coffeescript.lang"},
      {"coffeescript", "coffeescript.lang"},
      {"css", "css.lang"},
      {"scss", "css.lang"},
      {"less", "css.lang"},
      {"d", "d.lang"},
      {"diff", "diff.lang"},
      {"patch", "diff.lang"},
      {"udiff", "diff.lang"},
      {"erlang", "erlang.lang"},
      {"erl", "erlang.lang"},
      {"fortran", "fortran.lang"},
      {"glsl", "glsl.lang"},
      {"go", "go.lang"},
      {"golang", "go.lang"},
      {"groovy", "groovy.lang"},
      {"gradle", "groovy.lang"},
      {"haskell", "haskell.lang"},
      {"hs", "haskell.lang"},
      {"haxe", "haxe.lang"},
      {"html", "html.lang"},
      {"htm", "html.lang"},
      {"xhtml", "html.lang"},
      {"ini", "toml.lang"},
      {"cfg", "toml.lang"},
      {"conf", "toml.lang"},
      {"toml", "toml.lang"},
      {"java", "java.lang"},
      {"javascript", "javascript.lang"},
      {"js", "javascript.lang"},
      {"jsx", "javascript.lang"},
      {"mjs", "javascript.lang"},
      {"node", "javascript.lang"},
      {"json", "json.lang"},
      {"jsonc", "json.lang"},
      {"json5", "json.lang"},
      {"latex", "latex.lang"},
      {"tex", "latex.lang"},
      {"lisp", "lisp.lang"},
      {"elisp", "lisp.lang"},
      {"log", "log.lang"},
      {"lua", "lua.lang"},
      {"m4", "m4.lang"},
      {"makefile", "makefile.lang"},
      {"make", "makefile.lang"},
      {"mk", "makefile.lang"},
      {"pascal", "pascal.lang"},
      {"perl", "perl.lang"},
      {"pl", "perl.lang"},
      {"php", "php.lang"},
      {"postscript", "postscript.lang"},
      {"prolog", "prolog.lang"},
      {"properties", "properties.lang"},
      {"proto", "proto.lang"},
      {"protobuf", "proto.lang"},
      {"python", "python.lang"},
      {"py", "python.lang"},
      {"python3", "python.lang"},
      {"py3", "python.lang"},
      {"r", "r.lang"},
      {"ruby", "ruby.lang"},
      {"rb", "ruby.lang"},
      {"rust", "rust.lang"},
      {"rs", "rust.lang"},
      {"scala", "scala.lang"},
      {"scheme", "scheme.lang"},
      {"scm", "scheme.lang"},
      {"sml", "sml.lang"},
      {"sql", "sql.lang"},
      {"mysql", "sql.lang"},
      {"postgresql", "sql.lang"},
      {"psql", "sql.lang"},
      {"sqlite", "sql.lang"},
      {"tcl", "tcl.lang"},
      {"typescript", "typescript.lang"},
      {"ts", "typescript.lang"},
      {"tsx", "typescript.lang"},
      {"vala", "vala.lang"},
      {"vbscript", "vbscript.lang"},
      {"vb", "vbscript.lang"},
      {"vim", "vim.lang"},
      {"xml", "xml.lang"},
      {"xsd", "xml.lang"},
      {"xsl", "xml.lang"},
      {"svg", "xml.lang"},
      {"plist", "xml.lang"},
      {"yaml", "yaml.lang"},
      {"yml", "yaml.lang"},
  };
  return kMap;
}

// The class name for a language, or "" when its name is not a plain word.
std::string languageClass(std::string_view lang) {
  // Takes the already lower-cased name and rejects empty names and names over 40 bytes. Any
  // character outside lowercase letters, digits, '-' and '_' (such as '+', '#', a quote or a
  // space) gives "", so nothing unchecked reaches the attribute: "c++" gets no class though it has
  // a definition file, while "nosuchlang" gets "language-nosuchlang" though it has none.
  if (lang.empty() || lang.size() > 40) return "";
  for (char c : lang) {
    bool ok = core::IsASCIILower(c) || core::IsASCIIDigit(c) || c == '-' || c == '_';
    if (!ok) return "";
  }
  return "language-" + std::string(lang);
}

// The highlighting library with its data directory: a private temporary directory holding our
// own definition files and links to the library's. Not thread-safe: used under its mutex.
class Engine {
 public:
  // A function-local static: it is built on first use, its construction runs once per process even
  // when the first calls are concurrent, and it is destroyed at exit.
  static Engine& Get() {
    static Engine engine;
    return engine;
  }

  // Highlighted spans for `code`, or nullopt when highlighting is not possible.
  std::optional<std::string> Highlight(const std::string& lang_file, std::string_view code) {
    // One lock serialises every call on the single SourceHighlight object.
    std::lock_guard lock(mu_);
    // Empty when start failed; the caller then escapes plain text.
    if (!highlighter_) return std::nullopt;
    try {
      std::istringstream in{std::string(code)};
      std::ostringstream out;
      // lang_file names a definition file in the data directory set up in start.
      highlighter_->highlight(in, out, lang_file);
      return out.str();
    } catch (...) {
      // ParserException and friends: a definition the library cannot use.
      return std::nullopt;
    }
  }

  // Releases the highlighter before removing the directory it reads definitions from; the
  // error_code overload keeps a failed removal from throwing during static destruction.
  ~Engine() {
    highlighter_.reset();
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

 private:
  // The failure is logged only here, once; highlighter_ stays empty, so every later Highlight call
  // returns nullopt.
  Engine() {
    if (auto started = start(); !started) {
      highlighter_.reset();
      core::log::Warn("code highlighting is off: the highlighter failed to start",
                      {{"error", started.error()}});
    }
  }

  // The steps depend on their order: directory, embedded files, library links, then the
  // highlighter, which reads tessary.outlang and tessary.style from that directory. Any exception
  // becomes an error.
  Result<void> start() {
    try {
      std::error_code ec;
      // temp_directory_path follows TMPDIR; when it fails, /tmp is used.
      fs::path tmp = fs::temp_directory_path(ec);
      if (ec) tmp = "/tmp";
      std::string pattern = (tmp / "tessary-srchilite-XXXXXX").string();
      // mkdtemp replaces the XXXXXX in place, hence the writable buffer, and creates the directory
      // with owner-only permissions; on failure the error names the pattern path.
      if (mkdtemp(pattern.data()) == nullptr) {
        return Fail(core::PathError("create", pattern, errno));
      }
      // Set as soon as the directory exists, so the destructor removes it even when a later step
      // fails.
      dir_ = pattern;
      for (const auto& f : internal::HighlighterFiles()) {
        fs::path file = fs::path(dir_) / std::string(f.name);
        std::ofstream out(file, std::ios::binary);
        out.write(f.content.data(), static_cast<std::streamsize>(f.content.size()));
        // The stream check after the write also catches a file that failed to open.
        if (!out) return Fail(core::Errorf("write {}", file.string()));
      }
      // Link the library's own definitions next to ours, so that includes resolve.
      fs::path system_dir = srchilite::Settings::retrieveDataDir();
      // With the error_code overload, a missing library data directory gives no links and no
      // exception. Names already present are skipped, so an embedded file wins over a library file
      // of the same name, and a failed link is ignored.
      for (const auto& entry : fs::directory_iterator(system_dir, ec)) {
        fs::path link = fs::path(dir_) / entry.path().filename();
        if (!fs::exists(link)) fs::create_symlink(entry.path(), link, ec);
      }
      auto h = std::make_unique<srchilite::SourceHighlight>("tessary.outlang");
      h->setDataDir(dir_);
      h->setStyleFile("tessary.style");
      // Only the spans, with no document around them, since HighlightCode adds the wrapper itself.
      h->setGenerateEntireDoc(false);
      h->setOptimize(true);
      highlighter_ = std::move(h);
      return {};
    } catch (const std::exception& e) {
      return Fail(Error::New(e.what()));
    } catch (...) {
      return Fail(Error::New("unknown error"));
    }
  }

  std::mutex mu_;
  std::string dir_;
  std::unique_ptr<srchilite::SourceHighlight> highlighter_;
};

// Lower-cases again, so HasLanguage is case-insensitive too; returns a pointer into the static
// map, valid for the program's life, or nullptr.
const std::string* languageFile(std::string_view language) {
  const auto& files = languageFiles();
  auto it = files.find(core::ASCIILower(language));
  return it == files.end() ? nullptr : &it->second;
}

}  // namespace

// Only a map lookup; it never starts the engine.
bool HasLanguage(std::string_view language) { return languageFile(language) != nullptr; }

std::string HighlightCode(std::string_view language, std::string_view code) {
  std::string lang = core::ASCIILower(language);
  std::string cls = languageClass(lang);
  std::string out = "<pre class=\"chroma\"><code";
  if (!cls.empty()) out += " class=\"" + cls + "\"";
  out += ">";
  std::optional<std::string> spans;
  // An unknown language never touches the engine; a known one whose highlighting fails ends up
  // like an unknown one.
  if (const std::string* file = languageFile(lang)) spans = Engine::Get().Highlight(*file, code);
  if (spans) {
    out += *spans;
  } else {
    // The same escaped output for unknown languages, a failed start, and a definition the library
    // rejects.
    out += EscapeText(code);
  }
  out += "</code></pre>";
  return out;
}

}  // namespace tessary::html
