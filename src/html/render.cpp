/*
 * Serializes a Node tree back to HTML markup. RenderTo writes an element's start tag, children and
 * end tag, a document or fragment as its children alone, and any other node through writeLeaf.
 * renderChildren walks with an explicit stack of frames, each holding a node and the index of its
 * next child, so deep trees need no recursion. Text is escaped except below raw text elements, and
 * void elements get neither children nor an end tag.
 */
#include "html/render.h"

#include <array>
#include <string_view>
#include <vector>

namespace tessary::html {
namespace {

// Void elements besides wbr, which isVoid tests on its own; both apply only in the HTML namespace,
// so an svg element of the same name still gets an end tag.
constexpr std::array<std::string_view, 17> kVoidElements = {
    "area", "base",  "basefont", "bgsound", "br",   "col",   "embed",  "frame", "hr",
    "img",  "input", "keygen",   "link",    "meta", "param", "source", "track"};

bool isVoid(const Node& n) {
  if (n.NS() != Namespace::kHTML) return false;
  if (n.Tag() == "wbr") return true;
  for (auto v : kVoidElements) {
    if (n.Tag() == v) return true;
  }
  return false;
}

// Elements whose text children are written without escaping.
bool isRawText(const Node* n) {
  if (n == nullptr || !n->IsElement() || n->NS() != Namespace::kHTML) return false;
  const std::string& t = n->Tag();
  // writeLeaf emits text children of these as stored: "a<b" inside script stays "a<b" rather than
  // becoming "a&lt;b".
  return t == "style" || t == "script" || t == "xmp" || t == "iframe" || t == "noembed" ||
         t == "noframes" || t == "plaintext";
}

// Elements whose first newline the parser drops.
bool dropsLeadingNewline(const Node& n) {
  return n.NS() == Namespace::kHTML &&
         (n.Tag() == "pre" || n.Tag() == "textarea" || n.Tag() == "listing");
}

// Appends each run of unchanged bytes at once and replaces &, < and > always, " only when attr is
// set; with attr, a"b&c becomes a&quot;b&amp;c.
void escapeInto(std::string& out, std::string_view s, bool attr) {
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    std::string_view rep;
    char c = s[i];
    if (c == '&') {
      rep = "&amp;";
    } else if (c == '<') {
      rep = "&lt;";
    } else if (c == '>') {
      rep = "&gt;";
    } else if (c == '"' && attr) {
      rep = "&quot;";
    } else if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
      out.append(s, start, i - start);
      out += "&nbsp;";
      start = i + 2;
      ++i;
      continue;
    } else {
      continue;
    }
    out.append(s, start, i - start);
    out += rep;
    start = i + 1;
  }
  out.append(s, start, std::string_view::npos);
}

void openTag(std::string& out, const Node& n) {
  out += '<';
  out += n.Tag();
  for (const auto& a : n.Attrs()) {
    out += ' ';
    // Every attribute is written as name="value" with an escaped value, so quotes inside it cannot
    // end it.
    out += a.name;
    out += "=\"";
    escapeInto(out, a.value, true);
    out += '"';
  }
  out += '>';
}

void writeLeaf(std::string& out, const Node& n) {
  switch (n.Type()) {
    case NodeType::kText:
      if (isRawText(n.Parent())) {
        out += n.Data();
      } else {
        escapeInto(out, n.Data(), false);
      }
      break;
    case NodeType::kComment:
      out += "<!--";
      out += n.Data();
      out += "-->";
      break;
    // Comment and doctype data are written verbatim.
    case NodeType::kDoctype:
      out += "<!DOCTYPE ";
      out += n.Data();
      out += '>';
      break;
    default:
      break;
  }
}

// Writes the children of `root` in order, without recursion.
void renderChildren(std::string& out, const Node& root) {
  struct Frame {
    const Node* node;
    size_t next;  // index of the next child to write
  };
  std::vector<Frame> stack{{&root, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.node->ChildCount()) {
      const Node* done = f.node;
      stack.pop_back();
      // The root's frame is popped last, and its tag is left to the caller, so RenderTo can wrap
      // it while RenderChildren writes the children alone.
      if (!stack.empty()) {  // not the root: close the element
        out += "</";
        out += done->Tag();
        out += '>';
      }
      continue;
    }
    const Node* c = f.node->Child(f.next++);
    if (c->IsElement()) {
      openTag(out, *c);
      // Void elements get no frame, so they get no children and no end tag.
      if (isVoid(*c)) continue;
      // The parser drops the first newline after these start tags, so one more is written: "\nx"
      // inside pre comes out as "<pre>\n\nx" and reads back as "\nx".
      if (dropsLeadingNewline(*c) && c->ChildCount() > 0 && c->Child(0)->IsText() &&
          !c->Child(0)->Data().empty() && c->Child(0)->Data()[0] == '\n') {
        out += '\n';
      }
      stack.push_back({c, 0});
    } else if (c->Type() == NodeType::kDocument || c->Type() == NodeType::kFragment) {
      stack.push_back({c, 0});  // a stray container: write its children in place
    } else {
      writeLeaf(out, *c);
    }
  }
}

}  // namespace

void RenderTo(std::string& out, const Node& node) {
  if (node.IsElement()) {
    // Wrap the element in a temporary frame so that one loop handles it.
    openTag(out, node);
    if (isVoid(node)) return;
    if (dropsLeadingNewline(node) && node.ChildCount() > 0 && node.Child(0)->IsText() &&
        !node.Child(0)->Data().empty() && node.Child(0)->Data()[0] == '\n') {
      out += '\n';
    }
    renderChildren(out, node);
    out += "</";
    out += node.Tag();
    out += '>';
    return;
  }
  if (node.Type() == NodeType::kDocument || node.Type() == NodeType::kFragment) {
    renderChildren(out, node);
    return;
  }
  // Other node types reach writeLeaf, whose default case writes nothing.
  writeLeaf(out, node);
}

std::string Render(const Node& node) {
  std::string out;
  RenderTo(out, node);
  return out;
}

std::string RenderChildren(const Node& node) {
  std::string out;
  renderChildren(out, node);
  return out;
}

std::string EscapeText(std::string_view text) {
  std::string out;
  // Escaping never shortens text, so its size is a lower bound for the output.
  out.reserve(text.size());
  escapeInto(out, text, false);
  return out;
}

std::string EscapeAttr(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  escapeInto(out, value, true);
  return out;
}

}  // namespace tessary::html
