#include "html/parse.h"

#include <gumbo.h>

#include <string>
#include <utility>
#include <vector>

namespace tessary::html {
namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

Namespace convertNamespace(GumboNamespaceEnum ns) {
  switch (ns) {
    case GUMBO_NAMESPACE_SVG:
      return Namespace::kSVG;
    case GUMBO_NAMESPACE_MATHML:
      return Namespace::kMathML;
    case GUMBO_NAMESPACE_HTML:
      break;
  }
  return Namespace::kHTML;
}

std::string tagName(const GumboElement& el) {
  if (el.tag != GUMBO_TAG_UNKNOWN) {
    std::string name = gumbo_normalized_tagname(el.tag);
    if (el.tag_namespace == GUMBO_NAMESPACE_SVG) {
      GumboStringPiece piece{name.data(), name.size()};
      if (const char* fixed = gumbo_normalize_svg_tagname(&piece)) name = fixed;
    }
    if (!name.empty()) return name;
  }
  GumboStringPiece piece = el.original_tag;
  if (piece.data != nullptr && piece.length > 0) {
    gumbo_tag_from_original_text(&piece);
    std::string name = lowerASCII(std::string_view(piece.data, piece.length));
    if (el.tag_namespace == GUMBO_NAMESPACE_SVG) {
      GumboStringPiece lower{name.data(), name.size()};
      if (const char* fixed = gumbo_normalize_svg_tagname(&lower)) name = fixed;
    }
    // The tokenizer replaces NUL in names; keep the name printable and non-empty.
    if (!name.empty()) return name;
  }
  return "unknown";
}

std::string attributeName(const GumboAttribute& a) {
  std::string local = a.name ? a.name : "";
  switch (a.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
      return "xlink:" + local;
    case GUMBO_ATTR_NAMESPACE_XML:
      return "xml:" + local;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
      return local == "xmlns" ? local : "xmlns:" + local;
    case GUMBO_ATTR_NAMESPACE_NONE:
      break;
  }
  return local;
}

// A new node for `g`, without its children; nullptr for nodes that have no counterpart.
std::unique_ptr<Node> convertShallow(const GumboNode* g) {
  switch (g->type) {
    case GUMBO_NODE_DOCUMENT:
      return Node::NewDocument();
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
      const GumboElement& el = g->v.element;
      std::vector<Attribute> attrs;
      attrs.reserve(el.attributes.length);
      for (unsigned i = 0; i < el.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
        attrs.push_back({attributeName(*a), a->value ? a->value : ""});
      }
      return Node::NewElement(tagName(el), convertNamespace(el.tag_namespace), std::move(attrs));
    }
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_CDATA:
    case GUMBO_NODE_WHITESPACE:
      return Node::NewText(g->v.text.text ? g->v.text.text : "");
    case GUMBO_NODE_COMMENT:
      return Node::NewComment(g->v.text.text ? g->v.text.text : "");
  }
  return nullptr;
}

const GumboVector* childrenOf(const GumboNode* g) {
  switch (g->type) {
    case GUMBO_NODE_DOCUMENT:
      return &g->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
      return &g->v.element.children;
    default:
      return nullptr;
  }
}

// Converts the children of `from` (recursively, without recursion) and appends them to `to`.
void convertChildren(const GumboNode* from, Node* to) {
  std::vector<std::pair<const GumboNode*, Node*>> stack{{from, to}};
  while (!stack.empty()) {
    auto [g, n] = stack.back();
    stack.pop_back();
    const GumboVector* kids = childrenOf(g);
    if (kids == nullptr) continue;
    for (unsigned i = 0; i < kids->length; ++i) {
      const auto* c = static_cast<const GumboNode*>(kids->data[i]);
      std::unique_ptr<Node> copy = convertShallow(c);
      if (!copy) continue;
      Node* added = n->AppendChild(std::move(copy));
      if (childrenOf(c) != nullptr) stack.emplace_back(c, added);
    }
  }
}

// Runs gumbo and destroys its output when done.
class GumboParse {
 public:
  GumboParse(std::string_view html, bool fragment) : options_(kGumboDefaultOptions) {
    options_.max_errors = 0;
    if (fragment) {
      options_.fragment_context = GUMBO_TAG_BODY;
      options_.fragment_namespace = GUMBO_NAMESPACE_HTML;
    }
    output_ = gumbo_parse_with_options(&options_, html.data(), html.size());
  }
  ~GumboParse() {
    if (output_) gumbo_destroy_output(&options_, output_);
  }
  GumboParse(const GumboParse&) = delete;
  GumboParse& operator=(const GumboParse&) = delete;

  const GumboOutput* output() const { return output_; }

 private:
  GumboOptions options_;
  GumboOutput* output_ = nullptr;
};

core::Result<void> checkInput(std::string_view html) {
  if (html.size() > kMaxParseInput) {
    return core::Fail(core::Errorf("parse html: input of {} bytes is too large", html.size()));
  }
  return {};
}

}  // namespace

core::Result<std::unique_ptr<Node>> ParseDocument(std::string_view html) {
  if (auto ok = checkInput(html); !ok) return core::Fail(ok.error());
  GumboParse parse(html, false);
  const GumboOutput* out = parse.output();
  if (out == nullptr || out->document == nullptr) {
    return core::Fail(core::Error::New("parse html: parser failed"));
  }
  auto doc = Node::NewDocument();
  const GumboDocument& gd = out->document->v.document;
  if (gd.has_doctype) {
    doc->AppendChild(Node::NewDoctype(gd.name ? gd.name : "",
                                      gd.public_identifier ? gd.public_identifier : "",
                                      gd.system_identifier ? gd.system_identifier : ""));
  }
  convertChildren(out->document, doc.get());
  return doc;
}

core::Result<std::unique_ptr<Node>> ParseFragment(std::string_view html) {
  if (auto ok = checkInput(html); !ok) return core::Fail(ok.error());
  GumboParse parse(html, true);
  const GumboOutput* out = parse.output();
  if (out == nullptr || out->root == nullptr) {
    return core::Fail(core::Error::New("parse html: parser failed"));
  }
  auto frag = Node::NewFragment();
  // In fragment mode the parser's root html element stands for the context: its children are
  // the fragment's nodes.
  convertChildren(out->root, frag.get());
  return frag;
}

}  // namespace tessary::html
