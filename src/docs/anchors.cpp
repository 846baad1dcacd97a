#include "docs/anchors.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/strings.h"
#include "core/unicode.h"
#include "html/codehl.h"
#include "html/parse.h"

namespace tessary::docs {

std::string GitHubSlug(std::string_view text) {
  const std::string lower = core::ToLower(text);
  std::string out;
  out.reserve(lower.size());
  std::string_view rest = lower;
  while (!rest.empty()) {
    auto [cp, n] = core::DecodeUTF8(rest);
    if (cp == ' ') {
      out.push_back('-');
    } else if (cp == '-' || cp == '_' || core::IsLetter(cp) || core::IsDigit(cp)) {
      out.append(rest.substr(0, n));
    }
    rest.remove_prefix(n);
  }
  return out;
}

std::string HeadingSlugger::Next(std::string_view text) {
  std::string base = GitHubSlug(core::TrimSpace(text));
  if (base.empty()) base = "section";
  std::string id = base;
  for (int n = 1; used_.contains(id); ++n) id = base + "-" + std::to_string(n);
  used_.insert(id);
  return id;
}

namespace {

using html::Node;

bool isHeading(const Node& n) {
  static constexpr std::array<std::string_view, 6> kTags = {"h1", "h2", "h3", "h4", "h5", "h6"};
  for (std::string_view t : kTags) {
    if (n.IsElement(t)) return true;
  }
  return false;
}

std::vector<std::string_view> classesOf(const Node& n) {
  std::vector<std::string_view> out;
  std::string_view cls = n.Attr("class").value_or("");
  size_t i = 0;
  while (i < cls.size()) {
    size_t start = cls.find_first_not_of(" \t\n\r\f", i);
    if (start == std::string_view::npos) break;
    size_t end = cls.find_first_of(" \t\n\r\f", start);
    if (end == std::string_view::npos) end = cls.size();
    out.push_back(cls.substr(start, end - start));
    i = end;
  }
  return out;
}

bool hasClass(const Node& n, std::string_view name) {
  for (std::string_view c : classesOf(n)) {
    if (c == name) return true;
  }
  return false;
}

// The block an admonition's title heading sits in: "note", "warning"... or the generic
// "admonition" of Sphinx.
bool isAdmonition(const Node& n) {
  static constexpr std::array<std::string_view, 13> kKinds = {
      "admonition", "note",   "tip",   "warning", "caution", "important", "hint",
      "attention",  "danger", "error", "seealso", "callout", "topic"};
  if (!n.IsElement("div") && !n.IsElement("aside")) return false;
  for (std::string_view c : classesOf(n)) {
    for (std::string_view k : kKinds) {
      if (c == k) return true;
    }
  }
  return false;
}

// An empty inline anchor a generator leaves before a heading (Sphinx's <span id="...">).
bool emptyMarker(const Node& n) {
  return (n.IsElement("span") || n.IsElement("a")) && n.ChildCount() == 0 && !n.HasAttr("href");
}

// The first child of `parent` that is an element (empty markers aside) or non-blank text.
const Node* firstContent(const Node& parent) {
  for (const auto& c : parent.Children()) {
    if (c->IsElement() && !emptyMarker(*c)) return c.get();
    if (c->IsText() && !core::TrimSpace(c->Data()).empty()) return c.get();
  }
  return nullptr;
}

// An anchor the generator puts in a heading to be linked to: no address, no text, an id.
Node* emptyAnchorIn(Node& heading) {
  for (Node* a : heading.FindElements("a")) {
    if (a->HasAttr("href") || !core::TrimSpace(a->TextContent()).empty()) continue;
    if (a->HasAttr("id") || a->HasAttr("name")) return a;
  }
  return nullptr;
}

// The id a heading without one is reached by: an empty anchor inside it (removed), or the id of
// the section or block it opens (moved onto the heading).
std::optional<std::string> adoptedID(Node& heading) {
  if (Node* a = emptyAnchorIn(heading)) {
    std::string id(a->Attr("id").value_or(a->Attr("name").value_or("")));
    a->Parent()->RemoveChild(a);
    if (!id.empty()) return id;
  }
  Node* cur = &heading;
  for (Node* p = cur->Parent(); p != nullptr && p->IsElement() && !p->IsElement("body");
       cur = p, p = p->Parent()) {
    if (firstContent(*p) != cur) break;
    if (auto id = p->Attr("id"); id && !id->empty()) {
      std::string moved(*id);
      p->RemoveAttr("id");
      return moved;
    }
  }
  return std::nullopt;
}

// The language a code block's class names give (its own, its code element's, or those of the
// two elements around it), in the highlighter's terms; "" when none is named.
std::string languageOf(const Node& pre) {
  std::vector<const Node*> carriers{&pre};
  for (const auto& c : pre.Children()) {
    if (c->IsElement("code")) carriers.push_back(c.get());
  }
  if (const Node* p = pre.Parent(); p != nullptr && p->IsElement()) {
    carriers.push_back(p);
    if (const Node* g = p->Parent(); g != nullptr && g->IsElement()) carriers.push_back(g);
  }
  for (const Node* n : carriers) {
    const std::vector<std::string_view> classes = classesOf(*n);
    for (size_t i = 0; i < classes.size(); ++i) {
      std::string_view c = classes[i];
      std::string_view lang;
      for (std::string_view prefix : {"language-", "lang-", "highlight-"}) {
        if (c.starts_with(prefix)) lang = c.substr(prefix.size());
      }
      if (c == "brush:" && i + 1 < classes.size()) lang = classes[i + 1];
      if (lang.empty()) continue;
      std::string l = core::ToLower(lang);
      if (l == "python3" || l == "py3" || l == "pycon" || l == "ipython" || l == "py") {
        l = "python";
      }
      if (l == "default" || l == "none" || l == "text" || l == "plain") return "";
      return l;
    }
  }
  return "";
}

bool alreadyHighlighted(const Node& pre) {
  bool found = false;
  pre.Walk([&](const Node& n) {
    if (n.IsElement("span") && n.HasAttr("class")) found = true;
    return !found;
  });
  return found;
}

constexpr std::string_view kHighlighterClass = "chroma";

void prepareCode(Node& pre) {
  if (hasClass(pre, kHighlighterClass)) return;
  if (alreadyHighlighted(pre)) {
    std::string cls(pre.Attr("class").value_or(""));
    pre.SetAttr("class", cls.empty() ? std::string(kHighlighterClass)
                                     : cls + " " + std::string(kHighlighterClass));
    return;
  }
  const std::string lang = languageOf(pre);
  if (lang.empty() || !html::HasLanguage(lang)) return;
  std::string code = pre.TextContent();
  // The parser drops a newline right after <pre>; the highlighter keeps a final one.
  auto parsed = html::ParseFragment(html::HighlightCode(lang, code));
  if (!parsed || (*parsed)->ChildCount() == 0) return;
  Node* parent = pre.Parent();
  parent->ReplaceChild(parent->IndexOf(&pre), (*parsed)->TakeChildren());
}

}  // namespace

void PrepareHTMLBody(Node& body) {
  // The generators' own permalinks go first, so that they count neither as text nor as anchors.
  std::vector<Node*> permalinks;
  body.Walk([&](Node& n) {
    if (n.IsElement("a") && (hasClass(n, "headerlink") || hasClass(n, "id_link"))) {
      permalinks.push_back(&n);
      return false;
    }
    return true;
  });
  for (Node* a : permalinks) a->Parent()->RemoveChild(a);

  std::vector<Node*> headings;
  std::vector<Node*> blocks;
  HeadingSlugger slugs;
  body.Walk([&](Node& n) {
    if (!n.IsElement()) return true;
    if (auto id = n.Attr("id")) slugs.Reserve(*id);
    if (auto name = n.Attr("name"); name && n.IsElement("a")) slugs.Reserve(*name);
    if (isHeading(n)) headings.push_back(&n);
    if (n.IsElement("pre")) {
      blocks.push_back(&n);
      return false;
    }
    return true;
  });
  for (Node* h : headings) {
    if (h->HasAttr("id")) continue;
    if (h->Parent() != nullptr && isAdmonition(*h->Parent())) continue;
    if (auto id = adoptedID(*h)) {
      h->SetAttr("id", std::move(*id));
    } else {
      h->SetAttr("id", slugs.Next(h->TextContent()));
    }
  }
  for (Node* pre : blocks) prepareCode(*pre);
}

}  // namespace tessary::docs
