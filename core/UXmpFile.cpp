/*
 * Reads and writes the rating, colour label and tags of an XMP sidecar through a pugixml tree.
 * Reader and writer take the same path: ParseXmp vets and loads the text, FindRdf and Descriptions
 * find the nodes that hold properties, and FindXmpProp matches by resolved namespace. The reader
 * takes each mark from the first description with a usable value. The writer edits the tree in
 * place, prints its root element and wraps that in a fresh packet header and trailer. Node handles
 * and name views point into the document, so it must outlive them.
 */
#include "core/UXmpFile.h"

#include <pugixml.hpp>

#include <optional>

#include "core/UAppFolder.h"
#include "core/UFileUtil.h"
#include "core/UNumText.h"
#include "core/UText.h"
#include "core/UVirtualCopy.h"

namespace orvid {

namespace {

constexpr std::string_view XmlNs = "http://www.w3.org/XML/1998/namespace";
// Stripped wherever it occurs, both before parsing and in the printed output; the writer puts a
// single one back, inside the xpacket begin instruction.
constexpr std::string_view Bom = "\xEF\xBB\xBF";

// The packet of a photo that has no sidecar yet.
constexpr std::string_view StartPacket =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Orvid\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"/>"
    "</rdf:RDF></x:xmpmeta>";

// Line ends are left as they are so that an existing file's layout is written back unchanged;
// the document type declaration is parsed only to be refused.
constexpr unsigned ParseFlags = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute |
                                pugi::parse_comments | pugi::parse_pi | pugi::parse_ws_pcdata |
                                pugi::parse_doctype;

// A label text and the colour it is read as. The table has more rows than XmpLabel has texts, so
// reading accepts labels that writing does not produce.
struct TLabelRow {
  std::string_view Text;
  TMarkColor Color;
};
constexpr TLabelRow LabelRows[] = {{"Red", mcRed},       {"Yellow", mcYellow}, {"Green", mcGreen}, {"Blue", mcAzure},
                                   {"Purple", mcPurple}, {"Orange", mcOrange}, {"White", mcWhite}};

// Both parts are views into the name that was split and live no longer than it does.
struct TQName {
  std::string_view Prefix;
  std::string_view Local;
};

// Splits at the first colon: "xmp:Rating" gives "xmp" and "Rating", while "Rating" gives an empty
// prefix and the whole name.
TQName SplitName(std::string_view name) {
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return {{}, name};
  return {name.substr(0, colon), name.substr(colon + 1)};
}

// False for an empty handle and for the document node, which is what ends the climbs through
// parents below.
bool IsElement(pugi::xml_node node) { return node && node.type() == pugi::node_element; }

// The namespace bound to the prefix ("" for the default namespace) in scope at the element, or
// nothing when it is not bound (an empty default declaration unbinds it).
std::optional<std::string_view> LookupNs(pugi::xml_node node, std::string_view prefix) {
  // Climbs from the element towards the root, so the closest declaration wins over an outer one.
  for (pugi::xml_node n = node; IsElement(n); n = n.parent()) {
    for (pugi::xml_attribute a : n.attributes()) {
      const std::string_view name = a.name();
      // The 6 is the length of "xmlns:". For the prefix "dc" the name must have 8 characters and
      // end in "dc".
      const bool match = prefix.empty() ? name == "xmlns"
                                        : name.size() == 6 + prefix.size() && name.starts_with("xmlns:") &&
                                              name.substr(6) == prefix;
      if (match) {
        const std::string_view value = a.value();
        // Returning here, not climbing on, keeps an outer declaration of the same prefix from
        // showing through.
        if (value.empty()) return std::nullopt;
        return value;
      }
    }
  }
  // XML binds this prefix without a declaration, so it is resolved only after the climb has found
  // none.
  if (prefix == "xml") return XmlNs;
  return std::nullopt;
}

bool IsNsDeclaration(std::string_view attrName) { return attrName == "xmlns" || attrName.starts_with("xmlns:"); }

bool ElementIs(pugi::xml_node node, std::string_view local, std::string_view ns) {
  if (!IsElement(node)) return false;
  const TQName q = SplitName(node.name());
  if (q.Local != local) return false;
  // An element without a prefix takes the default namespace, because LookupNs looks for a plain
  // xmlns when the prefix is empty. Attributes differ, see AttributeIs.
  const std::optional<std::string_view> bound = LookupNs(node, q.Prefix);
  return bound && *bound == ns;
}

bool AttributeIs(pugi::xml_node owner, pugi::xml_attribute attr, std::string_view local, std::string_view ns) {
  const std::string_view name = attr.name();
  if (IsNsDeclaration(name)) return false;
  const TQName q = SplitName(name);
  // An attribute without a prefix is in no namespace.
  if (q.Local != local || q.Prefix.empty()) return false;
  const std::optional<std::string_view> bound = LookupNs(owner, q.Prefix);
  return bound && *bound == ns;
}

// A property as an attribute of its owner or as a child element.
struct TXmpProp {
  // Kept because a pugixml attribute handle cannot name its element, and removal needs it. Of the
  // two handles below, one is set when the property was found and neither when it was not.
  pugi::xml_node Owner;
  pugi::xml_attribute Attr;
  pugi::xml_node Elem;
  explicit operator bool() const { return Attr || Elem; }
};

TXmpProp FindXmpProp(pugi::xml_node node, std::string_view local, std::string_view ns) {
  // Attributes are searched before child elements, so an attribute wins when a node has the
  // property in both forms. Reader and writer share this order and so agree on which one counts.
  for (pugi::xml_attribute a : node.attributes())
    if (AttributeIs(node, a, local, ns)) return {node, a, {}};
  for (pugi::xml_node c : node.children())
    if (ElementIs(c, local, ns)) return {node, {}, c};
  return {};
}

// The text of an element and everything below it, without recursion.
std::string NodeText(pugi::xml_node element) {
  std::string out;
  // Goes down to a first child, else on to the next sibling, else up until a parent has one. For
  // an li holding "a", a nested element with "b" and then "c", the result is "abc"; comments and
  // instructions add nothing.
  pugi::xml_node n = element.first_child();
  while (n) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != element && !n.next_sibling()) n = n.parent();
    // Back at the starting element, the whole subtree has been visited; going on would read the
    // element's own siblings.
    if (n == element) break;
    n = n.next_sibling();
  }
  return out;
}

std::string PropText(const TXmpProp& p) { return p.Attr ? std::string(p.Attr.value()) : NodeText(p.Elem); }

// The handles in p must not be used afterwards, since the node or attribute they refer to is gone.
void RemoveProp(TXmpProp p) {
  if (p.Attr) p.Owner.remove_attribute(p.Attr);
  else p.Owner.remove_child(p.Elem);
}

// Replaces the whole content, nested elements and comments included, by one text node; the
// element's attributes stay. Special characters are escaped when the document is printed.
void SetElementText(pugi::xml_node element, const std::string& text) {
  while (element.first_child()) element.remove_child(element.first_child());
  element.append_child(pugi::node_pcdata).set_value(text.c_str());
}

// The prefix of the first xmlns: declaration of the namespace on the node or above it that still
// means that namespace at the node (a closer declaration may have rebound the prefix).
std::optional<std::string> DeclaredPrefix(pugi::xml_node node, std::string_view ns) {
  for (pugi::xml_node n = node; IsElement(n); n = n.parent()) {
    for (pugi::xml_attribute a : n.attributes()) {
      const std::string_view name = a.name();
      if (!name.starts_with("xmlns:") || ns != a.value()) continue;
      const std::string_view prefix = name.substr(6);
      const std::optional<std::string_view> bound = LookupNs(node, prefix);
      // A name that is just "xmlns:" gives an empty prefix, for which LookupNs would answer with
      // the default namespace, so it is ruled out.
      if (!prefix.empty() && bound && *bound == ns) return std::string(prefix);
    }
  }
  return std::nullopt;
}

// Declares the namespace on the node under the preferred prefix, or under a numbered variant when
// the file already uses that prefix for another namespace there.
std::string DeclarePrefix(pugi::xml_node node, std::string_view ns, std::string_view preferred) {
  std::string prefix(preferred);
  // Tries "xmp", then "xmp1", "xmp2" and so on until a prefix is unbound at the node. Callers
  // first ask DeclaredPrefix, so a namespace that already has a usable prefix gets no second one.
  for (int i = 1; LookupNs(node, prefix); ++i) prefix = std::string(preferred) + std::to_string(i);
  node.append_attribute(("xmlns:" + prefix).c_str()).set_value(std::string(ns).c_str());
  return prefix;
}

// Ignores a default namespace, because an attribute needs a prefix to be in a namespace at all.
std::string PrefixFor(pugi::xml_node node, std::string_view ns, std::string_view preferred) {
  if (std::optional<std::string> p = DeclaredPrefix(node, ns)) return *p;
  return DeclarePrefix(node, ns, preferred);
}

// The qualified name for a new child element of the parent. With allowDefault, a namespace that
// is the default one there (and has no prefix) is used without a prefix.
std::string ChildName(pugi::xml_node parent, std::string_view ns, std::string_view preferred, std::string_view local,
                      bool allowDefault) {
  if (std::optional<std::string> p = DeclaredPrefix(parent, ns)) return *p + ":" + std::string(local);
  const std::optional<std::string_view> def = LookupNs(parent, "");
  if (allowDefault && def && *def == ns) return std::string(local);
  // Declared on the parent, not on the new child, so that later children of the same parent find
  // and share the prefix.
  return DeclarePrefix(parent, ns, preferred) + ":" + std::string(local);
}

void SetXmpProp(pugi::xml_node node, std::string_view local, std::string_view ns, std::string_view preferred,
                const std::string& value) {
  // An existing property keeps its form, attribute or element; a new one becomes an attribute. An
  // empty value removes the property from this node only, whereas RemoveEverywhere covers a list
  // of descriptions.
  TXmpProp p = FindXmpProp(node, local, ns);
  if (value.empty()) {
    if (p) RemoveProp(p);
    return;
  }
  if (p.Attr) {
    p.Attr.set_value(value.c_str());
    return;
  }
  if (p.Elem) {
    SetElementText(p.Elem, value);
    return;
  }
  const std::string prefix = PrefixFor(node, ns, preferred);
  node.append_attribute((prefix + ":" + std::string(local)).c_str()).set_value(value.c_str());
}

void SetXmpSubject(pugi::xml_node desc, const std::vector<std::string>& tags) {
  TXmpProp s = FindXmpProp(desc, "subject", DcNs);
  if (tags.empty()) {
    if (s) RemoveProp(s);
    return;
  }
  if (s.Attr) {
    // A subject given as a plain attribute cannot hold a list; the list takes its place.
    RemoveProp(s);
    // Drops the handle to the attribute just removed.
    s = {};
  }
  pugi::xml_node subject = s.Elem;
  if (!subject) {
    const std::string prefix = PrefixFor(desc, DcNs, "dc");
    subject = desc.append_child((prefix + ":subject").c_str());
  }
  pugi::xml_node container;
  // Takes the first child in the RDF namespace whatever its local name, so a file that uses Seq
  // instead of Bag keeps it. Only the items inside are replaced.
  for (pugi::xml_node c : subject.children()) {
    if (IsElement(c)) {
      const std::optional<std::string_view> bound = LookupNs(c, SplitName(c.name()).Prefix);
      if (bound && *bound == RdfNs) {
        container = c;
        break;
      }
    }
  }
  if (container) {
    while (container.first_child()) container.remove_child(container.first_child());
  } else {
    // Any text or foreign child of the subject would make it a simple value: it holds only the list.
    while (subject.first_child()) subject.remove_child(subject.first_child());
    container = subject.append_child(ChildName(subject, RdfNs, "rdf", "Bag", true).c_str());
  }
  // Worked out once, after the container is settled: it may add a declaration to the container,
  // which the items then share.
  const std::string li = ChildName(container, RdfNs, "rdf", "li", true);
  for (const std::string& tag : tags) SetElementText(container.append_child(li.c_str()), tag);
}

// Every "&" outside comments, CDATA and processing instructions must start one of the five
// predefined entities or a character reference: without a document type nothing else is declared.
bool ReferencesWellFormed(std::string_view s) {
  // pugixml keeps a reference it does not know as plain text, and printing would then turn "&foo;"
  // into "&amp;foo;". Checking the raw text first keeps such a file from being loaded and
  // rewritten with changed content.
  std::size_t i = 0;
  // Moves i past the end marker, or reports an unterminated section. Callers search from behind
  // the opening marker, so that "<!-->" does not count as a closed comment.
  const auto skipTo = [&](std::size_t from, std::string_view end) {
    const std::size_t e = s.find(end, from);
    if (e == std::string_view::npos) return false;
    i = e + end.size();
    return true;
  };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '<') {
      const std::string_view rest = s.substr(i);
      if (rest.starts_with("<!--")) {
        if (!skipTo(i + 4, "-->")) return false;
        continue;
      }
      if (rest.starts_with("<![CDATA[")) {
        if (!skipTo(i + 9, "]]>")) return false;
        continue;
      }
      if (rest.starts_with("<?")) {
        if (!skipTo(i + 2, "?>")) return false;
        continue;
      }
      // Only the "<" of an ordinary tag is stepped over, so references in its attribute values are
      // checked too.
      ++i;
      continue;
    }
    if (c != '&') {
      ++i;
      continue;
    }
    // The semicolon may be far away: in "a & b; c" the name becomes " b", which the tests below
    // refuse.
    const std::size_t semi = s.find(';', i + 1);
    if (semi == std::string_view::npos) return false;
    const std::string_view ref = s.substr(i + 1, semi - i - 1);
    if (ref == "lt" || ref == "gt" || ref == "amp" || ref == "apos" || ref == "quot") {
      i = semi + 1;
      continue;
    }
    if (ref.size() < 2 || ref[0] != '#') return false;
    const bool hex = ref[1] == 'x';
    const std::string_view digits = ref.substr(hex ? 2 : 1);
    // Eight digits keep the value within 32 bits in either base: at most FFFFFFFF in hexadecimal
    // and 99999999 in decimal.
    if (digits.empty() || digits.size() > 8) return false;
    std::uint32_t value = 0;
    for (const char d : digits) {
      std::uint32_t v;
      if (d >= '0' && d <= '9') v = static_cast<std::uint32_t>(d - '0');
      else if (hex && d >= 'a' && d <= 'f') v = static_cast<std::uint32_t>(d - 'a' + 10);
      else if (hex && d >= 'A' && d <= 'F') v = static_cast<std::uint32_t>(d - 'A' + 10);
      else return false;
      // For "&#x41;" the value goes from 4 to 4 * 16 + 1 = 65, the letter A.
      value = value * (hex ? 16 : 10) + v;
    }
    // The characters XML 1.0 allows; zero, most control characters, the surrogates D800 to DFFF,
    // FFFE and FFFF fall outside.
    const bool legal = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                       (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
    if (!legal) return false;
    i = semi + 1;
  }
  return true;
}

// Counts the levels entered, without recursion: an element inside the root that holds text gives
// depth 2, as the text is a level below it. The limit also bounds how far LookupNs has to climb in
// a loaded file.
bool DepthWithin(const pugi::xml_document& doc, int maxDepth) {
  int depth = 0;
  pugi::xml_node n = doc.first_child();
  while (n) {
    if (n.first_child()) {
      if (++depth > maxDepth) return false;
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling()) {
      n = n.parent();
      --depth;
      // Climbing as far as the document means that no node is left to visit.
      if (n == doc) return true;
    }
    if (!n) break;
    n = n.next_sibling();
  }
  return true;
}

// The document, or false for anything that is not a well-formed packet rooted at xmpmeta.
bool ParseXmp(std::string_view text, pugi::xml_document& doc) {
  const std::string clean = ReplaceAll(text, Bom, "");
  // Must run on the raw text, because parsing expands the references.
  if (!ReferencesWellFormed(clean)) return false;
  if (!doc.load_buffer(clean.data(), clean.size(), ParseFlags, pugi::encoding_utf8)) return false;
  for (pugi::xml_node n : doc.children())
    if (n.type() == pugi::node_doctype) return false;
  if (!DepthWithin(doc, MaxXmpDepth)) return false;
  const pugi::xml_node root = doc.document_element();
  return root && SplitName(root.name()).Local == "xmpmeta";
}

pugi::xml_node FindRdf(const pugi::xml_document& doc) {
  for (pugi::xml_node c : doc.document_element().children())
    if (ElementIs(c, "RDF", RdfNs)) return c;
  return {};
}

std::vector<pugi::xml_node> Descriptions(pugi::xml_node rdf) {
  // Kept in document order, which decides the description that wins when several hold the same
  // property.
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c : rdf.children())
    if (ElementIs(c, "Description", RdfNs)) out.push_back(c);
  return out;
}

// The first description that holds the property (as an element when elementOnly), else the fallback.
pugi::xml_node Holder(const std::vector<pugi::xml_node>& descs, std::string_view local, std::string_view ns,
                      bool elementOnly, pugi::xml_node fallback) {
  for (pugi::xml_node d : descs) {
    const TXmpProp p = FindXmpProp(d, local, ns);
    if (elementOnly ? static_cast<bool>(p.Elem) : static_cast<bool>(p)) return d;
  }
  return fallback;
}

void RemoveEverywhere(const std::vector<pugi::xml_node>& descs, std::string_view local, std::string_view ns) {
  // Searches again after each removal, since one description may hold the property both as an
  // attribute and as an element.
  for (pugi::xml_node d : descs)
    while (const TXmpProp p = FindXmpProp(d, local, ns)) RemoveProp(p);
}

// Collects the printed document; pugixml may hand it over in several pieces, so each call appends.
struct TStringWriter : pugi::xml_writer {
  std::string Out;
  void write(const void* data, std::size_t size) override { Out.append(static_cast<const char*>(data), size); }
};

}  // namespace

std::string XmpPath(std::string_view id) {
  const std::string photo = KeyPath(id);
  const std::string ext = ExtractFileExt(photo);
  // With no extension nothing is cut off and ".xmp" is simply appended.
  return photo.substr(0, photo.size() - ext.size()) + ".xmp";
}

std::string_view XmpLabel(TMarkColor color) {
  switch (color) {
    case mcYellow: return "Yellow";
    case mcRed: return "Red";
    case mcGreen: return "Green";
    case mcAzure: return "Blue";
    case mcPurple: return "Purple";
    // WriteXmpMarks takes the empty text as no label and removes an existing one.
    default: return {};
  }
}

TMarkColor ParseXmpLabel(std::string_view text) {
  for (const TLabelRow& row : LabelRows)
    if (SameTextAZ(text, row.Text)) return row.Color;
  return mcNone;
}

std::int32_t ReadXmpMarks(const std::string& path, TXmpMarks& marks) {
  // Reset before the first early return, so a caller that gets 0 sees defaults and not marks from
  // an earlier read.
  marks = TXmpMarks{};
  const std::optional<std::string> text = TryReadFileBytes(path, MaxXmpFileBytes);
  if (!text) return 0;
  pugi::xml_document doc;
  if (!ParseXmp(*text, doc)) return 0;
  const pugi::xml_node rdf = FindRdf(doc);
  if (!rdf) return 0;
  for (pugi::xml_node d : Descriptions(rdf)) {
    if (!marks.HasRating) {
      if (const TXmpProp p = FindXmpProp(d, "Rating", XmpBasicNs)) {
        const std::optional<std::int64_t> v = ParseDecimalInt(Trim(PropText(p)));
        // A value such as 7, or text that is no number, leaves HasRating false, so a later
        // description can still supply the rating. The range check also makes the narrowing cast
        // below lossless.
        if (v && *v >= -1 && *v <= 5) {
          marks.HasRating = true;
          marks.Rating = static_cast<std::int32_t>(*v);
        }
      }
    }
    if (!marks.HasLabel) {
      if (const TXmpProp p = FindXmpProp(d, "Label", XmpBasicNs)) {
        const std::string label = Trim(PropText(p));
        if (!label.empty()) {
          marks.HasLabel = true;
          marks.Color = ParseXmpLabel(label);
        }
      }
    }
    if (!marks.HasTags) {
      // A subject given as an attribute is passed over, leaving a later description the chance to
      // supply the list.
      if (const TXmpProp p = FindXmpProp(d, "subject", DcNs); p.Elem) {
        // Set before the items are read, so an empty list is told apart from a missing subject and
        // ends the search.
        marks.HasTags = true;
        for (pugi::xml_node container : p.Elem.children()) {
          if (!IsElement(container)) continue;
          const std::optional<std::string_view> bound = LookupNs(container, SplitName(container.name()).Prefix);
          if (!bound || *bound != RdfNs) continue;
          for (pugi::xml_node item : container.children()) {
            if (!IsElement(item) || SplitName(item.name()).Local != "li") continue;
            std::string tag = NormalizeTag(NodeText(item));
            if (!tag.empty()) marks.Tags.push_back(std::move(tag));
          }
        }
      }
    }
  }
  // Also returned when no mark was found; the Has flags tell which ones were.
  return 1;
}

std::int32_t WriteXmpMarks(const std::string& path, const TPhotoMarks& marks) {
  // Normalizes a copy, as the caller's marks are const.
  TPhotoMarks m = marks;
  m.Normalize();
  const bool exists = FileExists(path);
  // Applies only without a file: an existing one must still be rewritten so that cleared marks
  // disappear from it.
  if (!exists && m.Rating == 0 && m.Status != rsRejected && XmpLabel(m.Color).empty() && m.Tags.empty()) return 1;

  pugi::xml_document doc;
  if (exists) {
    const std::optional<std::string> text = TryReadFileBytes(path, MaxXmpFileBytes);
    if (!text || !ParseXmp(*text, doc)) return 0;
  } else if (!ParseXmp(StartPacket, doc)) {
    return 0;
  }
  pugi::xml_node rdf = FindRdf(doc);
  if (!rdf) return 0;

  std::vector<pugi::xml_node> descs = Descriptions(rdf);
  if (descs.empty()) {
    const std::string name = ChildName(rdf, RdfNs, "rdf", "Description", true);
    pugi::xml_node d = rdf.append_child(name.c_str());
    // If RDF is the default namespace here, the element above is a plain "Description", but this
    // attribute still needs a prefix, which PrefixFor declares on the new element when none is in
    // scope.
    d.append_attribute((PrefixFor(d, RdfNs, "rdf") + ":about").c_str()).set_value("");
    descs.push_back(d);
  }
  const pugi::xml_node first = descs.front();

  // A property already present is changed in the description that holds it, the one readers take
  // it from; a removed one goes from every description.
  const std::int32_t rating = m.Status == rsRejected ? -1 : m.Rating;
  // The empty fallback tells "no Rating anywhere" apart from a found one. Rating 0 then adds
  // nothing to a file without the property, but overwrites an existing 3 with 0 instead of
  // removing it.
  const pugi::xml_node ratingHolder = Holder(descs, "Rating", XmpBasicNs, false, {});
  if (rating != 0 || ratingHolder)
    SetXmpProp(ratingHolder ? ratingHolder : first, "Rating", XmpBasicNs, "xmp", std::to_string(rating));

  const std::string_view label = XmpLabel(m.Color);
  if (label.empty()) RemoveEverywhere(descs, "Label", XmpBasicNs);
  else SetXmpProp(Holder(descs, "Label", XmpBasicNs, false, first), "Label", XmpBasicNs, "xmp", std::string(label));

  // Clearing removes both forms of the subject. Setting looks only for an element, the form
  // ReadXmpMarks takes tags from, and falls back to the first description.
  if (m.Tags.empty()) RemoveEverywhere(descs, "subject", DcNs);
  else SetXmpSubject(Holder(descs, "subject", DcNs, true, first), m.Tags);

  TStringWriter writer;
  // Prints the root element alone, so old xpacket instructions are not repeated inside the new
  // ones. Raw format adds no indentation; the whitespace kept by the parser supplies the old
  // layout.
  doc.document_element().print(writer, "", pugi::format_raw, pugi::encoding_utf8);
  std::string content;
  // The header adds 55 bytes and the trailer 21, 76 in all, so the string does not grow again.
  content.reserve(writer.Out.size() + 96);
  content += "<?xpacket begin=\"";
  content += Bom;
  content += "\" id=\"";
  content += XmpPacketId;
  content += "\"?>\r\n";
  // The mark can come back after ParseXmp stripped it, for example from the reference "&#xFEFF;",
  // which passes the check and is expanded by the parser.
  content += ReplaceAll(writer.Out, Bom, "");
  content += "\r\n<?xpacket end=\"w\"?>";
  SaveTextAtomic(path, content, false, false);
  return 1;
}

}  // namespace orvid
