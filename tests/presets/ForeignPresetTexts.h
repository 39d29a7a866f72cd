#pragma once
// Small foreign preset texts written for the tests: Camera Raw XMP, Lightroom templates,
// Capture One styles and ON1 files with their property lists.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/UBase64.h"
#include "core/UNumText.h"
#include "presets/UPresetImport.h"

namespace orvid::test {

// An XMP packet whose description tag holds `attributes`, followed by `body`.
inline std::string XmpText(const std::string& attributes, const std::string& body = "") {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
         " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "  <rdf:Description rdf:about=\"\"\n"
         "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n    " +
         attributes + ">\n" + body + "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
}

inline std::string XmpAlt(const std::string& element, const std::string& text) {
  return "   <crs:" + element + ">\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">" + text +
         "</rdf:li>\n    </rdf:Alt>\n   </crs:" + element + ">\n";
}

inline std::string XmpCurve(const std::string& name, const std::vector<std::pair<int, int>>& points) {
  std::string s = "   <crs:" + name + ">\n    <rdf:Seq>\n";
  for (const auto& [x, y] : points) s += "     <rdf:li>" + std::to_string(x) + ", " + std::to_string(y) + "</rdf:li>\n";
  return s + "    </rdf:Seq>\n   </crs:" + name + ">\n";
}

// A develop template; `settings` are lines inside its settings table.
inline std::string TemplateText(const std::string& settings, const std::string& title = "Faded Film") {
  std::string s = "s = {\n\tid = \"5A1B\",\n\tinternalName = \"Fade\",\n";
  if (!title.empty()) s += "\ttitle = \"" + title + "\",\n";
  return s + "\ttype = \"Develop\",\n\tvalue = {\n\t\tsettings = {\n" + settings +
         "\t\t\tProcessVersion = \"11.0\",\n\t\t},\n\t\tuuid = \"77\",\n\t},\n\tversion = 0,\n}\n";
}

// A style holding the given key and value elements (written as they are).
inline std::string StyleText(const std::vector<std::pair<std::string, std::string>>& elements) {
  std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<SL Engine=\"1300\">\n";
  for (const auto& [k, v] : elements) s += "<E K=\"" + k + "\" V=\"" + v + "\" />\n";
  return s + "</SL>\n";
}

// ---- property lists

inline std::string PlistDoc(const std::string& value) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         value + "\n</plist>\n";
}
inline std::string PReal(const std::string& key, double v) {
  return "<key>" + key + "</key><real>" + FormatShortestPlain(v) + "</real>";
}
inline std::string PBool(const std::string& key, bool v) {
  return "<key>" + key + "</key>" + (v ? "<true/>" : "<false/>");
}
inline std::string PColor(const std::string& key, float r, float g, float b) {
  std::uint8_t bytes[16] = {};
  const float rgb[3] = {r, g, b};
  std::memcpy(bytes, rgb, 12);  // little-endian on every machine we build on
  return "<key>" + key + "</key><data>" + EncodeBase64(bytes) + "</data>";
}
// A filter dict; `extra` goes after its parameters (for instance an enabled flag).
inline std::string PFilter(const std::string& cls, const std::string& params, const std::string& extra = "") {
  return "<dict><key>FilterClass</key><string>" + cls + "</string><key>FilterParams</key><dict>" + params +
         "</dict>" + extra + "</dict>";
}
inline std::string PLayer(const std::vector<std::string>& filters, const std::string& extra = "") {
  std::string s = "<dict>" + extra + "<key>Filters</key><array>";
  for (const std::string& f : filters) s += f;
  return s + "</array></dict>";
}

inline std::string Base64Of(const std::string& text) {
  return EncodeBase64(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

struct TOnpEntry {
  std::string Plist;                  // the property-list text
  std::optional<std::string> Name;    // metadata name
};

// An ".onp" document; `categories` is the JSON text of its "categories" object (empty: none).
inline std::string OnpText(const std::vector<TOnpEntry>& entries, const std::string& categories = "") {
  std::string s = "{";
  if (!categories.empty()) s += "\"categories\": " + categories + ", ";
  s += "\"settings\": {";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) s += ", ";
    s += "\"id" + std::to_string(i) + "\": {\"data\": \"" + Base64Of(entries[i].Plist) + "\"";
    if (entries[i].Name) s += ", \"metadata\": {\"name\": \"" + *entries[i].Name + "\"}";
    s += "}";
  }
  return s + "}}";
}

// ---- what came out

inline std::optional<double> NumOf(const TImportedPreset& p, const std::string& key) {
  for (const TSnapshotValue& v : p.Snapshot.Values)
    if (v.Key == key && v.Value.Kind == TEditValueKind::evNumber) return v.Value.Num;
  return std::nullopt;
}
inline std::optional<std::string> JsonOf(const TImportedPreset& p, const std::string& key) {
  for (const TSnapshotValue& v : p.Snapshot.Values)
    if (v.Key == key && v.Value.Kind == TEditValueKind::evJson) return v.Value.Text;
  return std::nullopt;
}

}  // namespace orvid::test
