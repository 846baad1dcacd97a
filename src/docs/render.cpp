// Rendering a page as safe HTML: Markdown through cmark-gfm with its links rewritten and fenced
// code highlighted, HTML reduced to its body with its links rewritten, both passed through the
// user-content sanitiser; text escaped inside <pre>.
#include "docs/render.h"

#include <cmark-gfm-extension_api.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/strings.h"
#include "core/unicode.h"
#include "core/url.h"
#include "docs/anchors.h"
#include "docs/document.h"
#include "docs/html_text.h"
#include "docs/markdown.h"
#include "html/codehl.h"
#include "html/dom.h"
#include "html/parse.h"
#include "html/render.h"
#include "html/sanitize.h"

namespace tessary::docs {
namespace {

// Lexical clean of a slash-separated relative path: "." segments removed, ".." folded into its
// parent (kept when there is none), doubled "/" collapsed; "." for an empty result.
std::string cleanPath(std::string_view p) {
  std::vector<std::string_view> out;
  size_t dotdots = 0;  // leading ".." segments kept in `out`
  size_t i = 0;
  while (i <= p.size()) {
    size_t slash = p.find('/', i);
    std::string_view seg = p.substr(i, slash == std::string_view::npos ? p.npos : slash - i);
    if (seg.empty() || seg == ".") {
      // skip
    } else if (seg == "..") {
      if (out.size() > dotdots) {
        out.pop_back();
      } else {
        out.push_back(seg);
        ++dotdots;
      }
    } else {
      out.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  if (out.empty()) return ".";
  std::string s;
  for (size_t k = 0; k < out.size(); ++k) {
    if (k > 0) s.push_back('/');
    s.append(out[k]);
  }
  return s;
}

// The text of an inline subtree as a reader sees it: literals of text and code, breaks as spaces.
std::string inlineText(cmark_node* n) {
  std::string out;
  cmark_event_type ev;
  for (MarkdownIter it(n); (ev = it.Next()) != CMARK_EVENT_DONE;) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* c = it.Node();
    switch (cmark_node_get_type(c)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
        if (const char* lit = cmark_node_get_literal(c)) out += lit;
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        out += ' ';
        break;
      default:
        break;
    }
  }
  return out;
}

struct calloutKind {
  std::string_view marker;  // as written after "[!", upper case
  std::string_view title;
  std::string_view cls;
};
constexpr calloutKind kCallouts[] = {
    {"NOTE", "Note", "note"},
    {"TIP", "Tip", "tip"},
    {"IMPORTANT", "Important", "important"},
    {"WARNING", "Warning", "warning"},
    {"CAUTION", "Caution", "caution"},
};

// A block quote that opens with a line "[!NOTE]" (or TIP, IMPORTANT, WARNING, CAUTION) becomes
// an admonition box titled by its kind; the marker line goes.
void makeCallout(cmark_node* quote) {
  cmark_node* para = cmark_node_first_child(quote);
  if (para == nullptr || cmark_node_get_type(para) != CMARK_NODE_PARAGRAPH) return;
  std::string marker;
  std::vector<cmark_node*> markerNodes;
  cmark_node* c = cmark_node_first_child(para);
  for (; c != nullptr && cmark_node_get_type(c) == CMARK_NODE_TEXT; c = cmark_node_next(c)) {
    const char* lit = cmark_node_get_literal(c);
    marker += lit != nullptr ? lit : "";
    markerNodes.push_back(c);
  }
  if (c != nullptr && cmark_node_get_type(c) != CMARK_NODE_SOFTBREAK &&
      cmark_node_get_type(c) != CMARK_NODE_LINEBREAK) {
    return;
  }
  std::string_view m = core::TrimSpace(marker);
  if (!m.starts_with("[!") || !m.ends_with("]")) return;
  const std::string kind = core::ToUpper(m.substr(2, m.size() - 3));
  const calloutKind* found = nullptr;
  for (const calloutKind& k : kCallouts) {
    if (k.marker == kind) found = &k;
  }
  if (found == nullptr) return;
  if (c != nullptr) markerNodes.push_back(c);
  for (cmark_node* n : markerNodes) {
    cmark_node_unlink(n);
    cmark_node_free(n);
  }
  if (cmark_node_first_child(para) == nullptr) {
    cmark_node_unlink(para);
    cmark_node_free(para);
  }
  cmark_node* box = cmark_node_new(CMARK_NODE_CUSTOM_BLOCK);
  const std::string open = "<div class=\"admonition " + std::string(found->cls) +
                           "\">\n<p class=\"admonition-title\">" + std::string(found->title) +
                           "</p>\n";
  cmark_node_set_on_enter(box, open.c_str());
  cmark_node_set_on_exit(box, "</div>\n");
  while (cmark_node* child = cmark_node_first_child(quote)) {
    cmark_node_unlink(child);
    cmark_node_append_child(box, child);
  }
  if (cmark_node_replace(quote, box)) {
    cmark_node_free(quote);
  } else {
    cmark_node_free(box);
  }
}

// Replaces every fenced code block by the highlighter's HTML (a custom block that cmark writes
// as it is), turns callout quotes into admonition boxes, rewrites link and image destinations
// when `page` is given, and returns the ids of the headings in document order.
std::vector<std::string> transformMarkdown(cmark_node* root, const Entry* page) {
  std::vector<cmark_node*> fenced;
  std::vector<cmark_node*> quotes;
  std::vector<std::string> headingIDs;
  HeadingSlugger slugs;
  cmark_event_type ev;
  for (MarkdownIter it(root); (ev = it.Next()) != CMARK_EVENT_DONE;) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* n = it.Node();
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE:
        // Automatic links always have a scheme, which RewriteURL leaves alone.
        if (page != nullptr) {
          const char* url = cmark_node_get_url(n);
          std::string rewritten = RewriteURL(url != nullptr ? url : "", *page);
          cmark_node_set_url(n, rewritten.c_str());
        }
        break;
      case CMARK_NODE_HEADING:
        headingIDs.push_back(slugs.Next(inlineText(n)));
        break;
      case CMARK_NODE_BLOCK_QUOTE:
        quotes.push_back(n);
        break;
      case CMARK_NODE_CODE_BLOCK: {
        int length = 0, offset = 0;
        char fence = 0;
        if (cmark_node_get_fenced(n, &length, &offset, &fence)) fenced.push_back(n);
        break;
      }
      default:
        break;
    }
  }

  for (cmark_node* code : fenced) {
    const char* info = cmark_node_get_fence_info(code);
    std::string_view lang = info != nullptr ? info : "";
    if (size_t sp = lang.find_first_of(" \t"); sp != std::string_view::npos) {
      lang = lang.substr(0, sp);
    }
    const char* literal = cmark_node_get_literal(code);
    std::string html = tessary::html::HighlightCode(lang, literal != nullptr ? literal : "");
    html.push_back('\n');
    cmark_node* block = cmark_node_new(CMARK_NODE_CUSTOM_BLOCK);
    cmark_node_set_on_enter(block, html.c_str());
    cmark_node_set_on_exit(block, "");
    if (cmark_node_replace(code, block)) {
      cmark_node_free(code);
    } else {
      cmark_node_free(block);
    }
  }
  // Innermost first: an outer quote's children move only after the inner ones were replaced.
  for (auto q = quotes.rbegin(); q != quotes.rend(); ++q) makeCallout(*q);
  return headingIDs;
}

// Puts ids[i] on the i-th heading start tag ("<h2>") of `html`. The converter writes raw HTML
// as a comment and escapes code, so every such tag in its output is one of the headings, in
// document order.
std::string withHeadingIDs(std::string_view html, const std::vector<std::string>& ids) {
  std::string out;
  out.reserve(html.size() + ids.size() * 24);
  size_t i = 0, next = 0;
  while (next < ids.size()) {
    size_t at = html.find("<h", i);
    if (at == std::string_view::npos) break;
    if (at + 3 < html.size() && html[at + 2] >= '1' && html[at + 2] <= '6' && html[at + 3] == '>') {
      out.append(html.substr(i, at + 3 - i));
      out += " id=\"" + core::EscapeHTML(ids[next++]) + "\"";
      i = at + 3;
    } else {
      out.append(html.substr(i, at + 2 - i));
      i = at + 2;
    }
  }
  out.append(html.substr(i));
  return out;
}

Result<std::string> renderMarkdown(const Document& doc) {
  MarkdownTree tree(doc.Body);
  if (tree.Root() == nullptr) return Fail(Error::New("markdown: parse failed"));
  const std::vector<std::string> ids = transformMarkdown(tree.Root(), &doc);
  char* out = cmark_render_html(tree.Root(), kMarkdownOptions, tree.Extensions());
  if (out == nullptr) return Fail(Error::New("markdown: render failed"));
  std::string html = withHeadingIDs(out, ids);
  cmark_get_default_mem_allocator()->free(out);
  return tessary::html::UserContentPolicy().Sanitize(html);
}

// The trimmed text of the first element named `tag` that has any; "" when none.
std::string firstText(html::Node& root, std::string_view tag) {
  for (const html::Node* n : root.FindElements(tag)) {
    std::string text(core::TrimSpace(n->TextContent()));
    if (!text.empty()) return text;
  }
  return {};
}

}  // namespace

namespace internal {

Result<std::string> RenderHTML(const Document& doc, std::string* title) {
  auto parsed = tessary::html::ParseDocument(doc.Body);
  if (!parsed) return Fail(parsed.error());
  html::Node& root = **parsed;
  if (title != nullptr) {
    *title = firstText(root, "title");
    if (title->empty()) *title = firstText(root, "h1");
  }
  root.Walk([&](html::Node& n) {
    if (n.IsElement("a") || n.IsElement("img")) {
      std::string_view name = n.IsElement("a") ? "href" : "src";
      for (html::Attribute& a : n.MutableAttrs()) {
        if (a.name == name) a.value = RewriteURL(a.value, doc);
      }
    }
    return true;
  });
  html::Node* body = root.FindElement("body");
  if (body == nullptr) return std::string();
  PrepareHTMLBody(*body);
  return tessary::html::UserContentPolicy().SanitizeTree(*body);
}

}  // namespace internal

std::string escapePath(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 8);
  size_t i = 0;
  for (;;) {
    size_t slash = path.find('/', i);
    out +=
        core::PathEscape(path.substr(i, slash == std::string_view::npos ? path.npos : slash - i));
    if (slash == std::string_view::npos) break;
    out.push_back('/');
    i = slash + 1;
  }
  return out;
}

std::string ReadPath(std::string_view product, std::string_view version, std::string_view slug) {
  return "/read/" + escapePath(product) + "/" + escapePath(version) + "/" + escapePath(slug);
}

LinkTarget ResolveLink(std::string_view ref, const Entry& page) {
  using Kind = LinkTarget::Kind;
  // Judged as a browser reads it: links with a scheme, to another host, from the root or within
  // the page stay as written.
  const core::BrowserLink link = core::ReadLink(ref);
  if (link.text.empty() || link.text.front() == '#' || link.text.front() == '/' ||
      !link.scheme.empty() || link.has_authority) {
    return {};
  }
  auto u = core::URL::Parse(link.text);
  if (!u || !u->scheme.empty() || !u->host.empty()) return {};
  if (u->path.empty()) return {Kind::kEmpty, "", ""};

  size_t slash = page.Slug.rfind('/');
  std::string_view dir = slash == std::string::npos ? std::string_view{}
                                                    : std::string_view(page.Slug).substr(0, slash);
  std::string target = cleanPath(dir.empty() ? u->path : std::string(dir) + "/" + u->path);
  if (target == "." || target == ".." || target.starts_with("../")) {
    return {Kind::kAbove, std::move(target), ""};
  }
  if (formatFor(target)) {
    size_t lastSlash = target.rfind('/');
    size_t dot = target.rfind('.');
    if (dot != std::string::npos && (lastSlash == std::string::npos || dot > lastSlash)) {
      target.resize(dot);
    }
    return {Kind::kPage, std::move(target), u->fragment};
  }
  return {Kind::kAsset, std::move(target), u->fragment};
}

std::string RewriteURL(std::string_view ref, const Entry& page) {
  using Kind = LinkTarget::Kind;
  LinkTarget t = ResolveLink(ref, page);
  std::string out;
  switch (t.kind) {
    case Kind::kOther:
      return std::string(ref);
    case Kind::kEmpty:
    case Kind::kAbove:
      return "#";
    case Kind::kPage:
      out = ReadPath(page.Product, page.Version, t.Path);
      break;
    case Kind::kAsset:
      out = "/asset/" + escapePath(page.Product) + "/" + escapePath(page.Version) + "/" +
            escapePath(t.Path);
      break;
  }
  if (!t.Fragment.empty()) out += "#" + core::PathEscape(t.Fragment);
  return out;
}

Result<std::string> Document::HTML() const {
  if (Format == "markdown") return renderMarkdown(*this);
  if (Format == "html") return internal::RenderHTML(*this, nullptr);
  return "<pre>" + core::EscapeHTML(Body) + "</pre>";
}

}  // namespace tessary::docs
