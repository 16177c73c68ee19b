/*
 * Decides whether a requested path may be served. resolve_asset turns it into a real path and
 * in_asset_scope tries that against the configured patterns until one matches. Each comparison
 * runs in match_at, which consumes pattern and text side by side and calls itself where a star
 * leaves several ways to go on.
 */
#include "shell/asset_scope.h"

#include "shell/shell_config.h"

#include <system_error>

namespace tw::shell {

namespace fs = std::filesystem;

namespace {

// Matches one bracket set at p[0] == '[' against c; sets `len` to the set's length in the
// pattern. A set without its closing bracket is taken as a literal '['.
bool class_match(std::string_view p, char c, std::size_t& len) {
  std::size_t i = 1;
  bool negate = false;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    negate = true;
    ++i;
  }
  bool hit = false;
  // A ']' right after the opening, or after its '!' or '^', is a member and not the end: "[]a]"
  // matches ']' or 'a'.
  bool first = true;
  for (; i < p.size() && (first || p[i] != ']'); ++i, first = false) {
    if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
      if (p[i] <= c && c <= p[i + 2]) hit = true;
      i += 2;
    } else if (p[i] == c) {
      hit = true;
    }
  }
  if (i >= p.size()) {
    len = 1;
    return c == '[';
  }
  len = i + 1;
  // Even a negated set refuses '/', so "[!x]" cannot step into another folder.
  return hit != negate && c != '/';
}

bool match_at(std::string_view p, std::string_view t) {
  while (!p.empty()) {
    if (p.substr(0, 2) == "**") {
      std::string_view rest = p.substr(2);
      // "**/" also matches no folder at all.
      if (rest.substr(0, 1) == "/" && match_at(rest.substr(1), t)) return true;
      for (std::size_t k = 0; k <= t.size(); ++k)
        if (match_at(rest, t.substr(k))) return true;
      return false;
    }
    if (p[0] == '*') {
      std::string_view rest = p.substr(1);
      for (std::size_t k = 0; k <= t.size(); ++k) {
        if (match_at(rest, t.substr(k))) return true;
        if (k < t.size() && t[k] == '/') break;
      }
      return false;
    }
    // Stars are handled above because they can match empty text; whatever is left needs a
    // character.
    if (t.empty()) return false;
    if (p[0] == '?') {
      if (t[0] == '/') return false;
      p.remove_prefix(1);
    } else if (p[0] == '[') {
      std::size_t len = 0;
      if (!class_match(p, t[0], len)) return false;
      p.remove_prefix(len);
    } else {
      if (p[0] != t[0]) return false;
      p.remove_prefix(1);
    }
    t.remove_prefix(1);
  }
  return t.empty();
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) { return match_at(pattern, text); }

bool in_asset_scope(std::string_view path) {
  for (const auto& p : asset_scope_patterns())
    if (glob_match(p, path)) return true;
  return false;
}

std::expected<fs::path, std::string> resolve_asset(std::string_view requested) {
  fs::path p(requested);
  if (requested.empty() || !p.is_absolute()) return std::unexpected("not an absolute path");
  std::error_code ec;
  // canonical needs every part of the path to exist, so a missing file ends here, and no ".." is
  // left in the text the patterns see.
  fs::path real = fs::canonical(p, ec);
  if (ec) return std::unexpected("no such file");
  if (!fs::is_regular_file(real, ec)) return std::unexpected("not a file");
  if (!in_asset_scope(real.string())) return std::unexpected("outside the asset scope");
  return real;
}

}  // namespace tw::shell
