/*
 * Finds brotli-compressed web assets by URL path in a hash table and turns them into responses
 * with a content type and, for HTML pages, a content security policy. serve drives the rest: it
 * trims and decodes the path, tries a few candidate names, unpacks the match and fills in the
 * response. The table is only read and nothing is cached, so serving an asset again decompresses
 * it again.
 */
#include "framework/embedded_assets.h"

#include <brotli/decode.h>
#include <glib.h>

#include <string>
#include <vector>

#include "zolan_config.gen.h"

namespace framework::embedded {

// The seed goes into the start value, so another seed spreads the same keys over other slots.
// Bytes are taken as unsigned, so one above 0x7f is not sign-extended before the xor.
unsigned slot_hash(std::string_view key, unsigned seed) {
  unsigned h = 0x811c9dc5u ^ seed;
  for (unsigned char c : key) h = (h ^ c) * 0x01000193u;
  return h;
}

// One probe only: a negative slot is empty, and the stored path is compared because an unknown
// path can land on a used slot.
const Asset* AssetTable::find(std::string_view path) const {
  // An empty table would make the modulo below divide by zero.
  if (slot_count == 0) return nullptr;
  const int index = slots[slot_hash(path, seed) % slot_count];
  if (index < 0) return nullptr;
  const Asset& a = assets[index];
  return path == a.path ? &a : nullptr;
}

std::optional<std::string> decompress(const Asset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the buffer's capacity and comes back as the bytes written; output shorter than the
  // declared size counts as a failure too.
  std::size_t decoded = asset.size;
  if (BrotliDecoderDecompress(asset.brotli_size, asset.brotli, &decoded,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.size) {
    return std::nullopt;
  }
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; a malformed escape stays as it is. Invalid UTF-8 in the
// result becomes U+FFFD so that the key compares as text.
std::string percent_decode(std::string_view in) {
  std::string bytes;
  bytes.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // "%41" gives "A", while "%zz" or a "%4" at the very end is copied as it is.
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(in[i]);
  }
  std::string out;
  out.reserve(bytes.size());
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    // Valid stretches are copied whole and each rejected byte becomes one U+FFFD. GLib also
    // rejects a NUL inside a given length, so "%00" turns into U+FFFD.
    const char* bad = nullptr;
    if (g_utf8_validate(p, end - p, &bad)) {
      out.append(p, end);
      break;
    }
    out.append(p, bad);
    out.append("\xEF\xBF\xBD");
    p = bad + 1;
  }
  return out;
}

std::string_view extension_type(std::string_view path) {
  auto ends = [&](std::string_view s) { return path.size() >= s.size() && path.substr(path.size() - s.size()) == s; };
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  return {};
}

}  // namespace

std::string build_csp(const AssetTable& table) {
  std::string out;
  for (const auto& d : zolan::config::kCsp) {
    if (!out.empty()) out += "; ";
    out += d.name;
    out += ' ';
    std::string sources(d.sources);
    // With a hash H, the source list "blob:" becomes "'self' blob: H". The spaces around both
    // strings in the test make 'self' match only as a whole source.
    if (d.name == "script-src" && table.script_hash && *table.script_hash) {
      // A hash only joins a directive that also admits the app's own origin.
      if ((" " + sources + " ").find(" 'self' ") == std::string::npos) sources = "'self' " + sources;
      sources += ' ';
      sources += table.script_hash;
    }
    out += sources;
  }
  return out;
}

std::optional<Response> serve(const AssetTable& table, std::string_view url_path, std::string* error) {
  std::string_view path = url_path;
  // The query and fragment go before decoding, so an encoded "%3F" stays part of the name.
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  std::string_view key = decoded;
  if (!key.empty() && key.front() == '/') key.remove_prefix(1);
  std::string name = key.empty() ? std::string("index.html") : std::string(key);

  const Asset* asset = nullptr;
  // "/settings/?tab=1" gives the name "settings" and tries "/settings", "/settings.html",
  // "/settings/index.html" and then "/index.html". The last one answers unknown paths, so the
  // lookup fails only when the table has no "/index.html".
  for (const std::string& candidate : {"/" + name, "/" + name + ".html", "/" + name + "/index.html",
                                       std::string("/index.html")}) {
    if ((asset = table.find(candidate))) break;
  }
  if (!asset) {
    if (error) *error = "asset not found: " + std::string(url_path);
    return std::nullopt;
  }
  auto body = decompress(*asset);
  if (!body) {
    if (error) *error = std::string("could not decompress ") + asset->path;
    return std::nullopt;
  }
  Response r;
  r.path = asset->path;
  std::string_view type = extension_type(r.path);
  r.content_type = type.empty() ? asset->content_type : std::string(type);
  r.body = std::move(*body);
  if (r.path.size() >= 5 && r.path.ends_with(".html")) r.content_security_policy = build_csp(table);
  return r;
}

}  // namespace framework::embedded
