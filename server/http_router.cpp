/*
 * Matches each request's path against routes in the order they were added and hands it to the
 * first that fits, with helpers to read the request and fill in the response. Routes are compiled
 * once on adding, then tried by a cheap literal prefix before the regular expression runs.
 * Percent-decoding and query parsing report malformed input by returning false, leaving the answer
 * to the caller.
 */
#include "server/http_router.h"

#include <strings.h>

namespace tilechart::server {

namespace {

bool SameName(std::string_view a, std::string_view b) {
  // The sizes are compared first because a string_view need not end in a null, so the length
  // bounds the read.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The pattern's start up to its first character with a meaning of its own.
std::string LiteralPrefix(const std::string &pattern) {
  // For "/favicon.ico" the prefix is "/favicon", since an unescaped dot matches any character.
  const std::size_t stop = pattern.find_first_of("\\^$.|?*+()[]{}");
  std::string prefix = pattern.substr(0, stop);
  // A quantifier applies to the character before it, which is then optional.
  if (stop != std::string::npos && !prefix.empty() &&
      (pattern[stop] == '?' || pattern[stop] == '*' || pattern[stop] == '{')) {
    // "+" is left out above because it needs at least one occurrence, so the character before it
    // stays certain.
    prefix.pop_back();
  }
  return prefix;
}

}  // namespace

std::string HttpRequest::get_header_value(std::string_view name) const {
  for (const auto &[field, value] : headers) {
    // The first field of that name wins; an absent field and an empty one both give an empty
    // string.
    if (SameName(field, name)) return value;
  }
  return {};
}

bool HttpRequest::has_param(std::string_view name) const {
  for (const auto &[key, value] : params) {
    if (key == name) return true;
  }
  return false;
}

std::string HttpRequest::get_param_value(std::string_view name) const {
  for (const auto &[key, value] : params) {
    if (key == name) return value;
  }
  return {};
}

void HttpResponse::set_header(std::string name, std::string value) {
  // Appends without replacing, so setting a name twice leaves both fields.
  headers.emplace_back(std::move(name), std::move(value));
}

void HttpResponse::set_content(std::string content, std::string type) {
  keeper.reset();
  owned = std::move(content);
  // Must follow the move into owned, whose bytes body refers to.
  body = owned;
  contentType = std::move(type);
}

void HttpResponse::set_shared_content(std::shared_ptr<const void> holder, const void *data,
                                      std::size_t size, std::string type) {
  owned.clear();
  // Keeps the bytes alive as long as the response needs them; a null holder suits data that
  // outlives it, such as built-in page files.
  keeper = std::move(holder);
  body = std::string_view(static_cast<const char *>(data), size);
  contentType = std::move(type);
}

void Router::Get(const std::string &pattern, Handler handler) {
  routes_.push_back(Route{LiteralPrefix(pattern), std::regex(pattern), std::move(handler)});
}

void Router::Dispatch(HttpRequest &request, HttpResponse &response) const {
  std::smatch found;
  for (const Route &route : routes_) {
    if (!request.path.starts_with(route.prefix)) continue;
    if (!std::regex_match(request.path, found, route.pattern)) continue;
    // Copies the groups out, with the whole path at index 0 and the first group at 1.
    request.matches.assign(found.begin(), found.end());
    route.handler(request, response);
    return;
  }
  request.matches = {request.path};
  if (notFound_) notFound_(request, response);
}

bool PercentDecode(std::string_view text, bool plusIsSpace, std::string &out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text, so "%4" at the end fails, while "%41" gives 4 * 16 +
      // 1 = 65, "A".
      const int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) return false;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

bool ParseQuery(std::string_view query, std::vector<std::pair<std::string, std::string>> &params) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (part.empty()) continue;
    const std::size_t eq = part.find('=');
    std::string key;
    std::string value;
    // Decoding comes after splitting, so "a=1%262" is one pair with the value "1&2". On failure,
    // pairs already added stay in params.
    if (!PercentDecode(part.substr(0, eq), true, key)) return false;
    if (eq != std::string_view::npos && !PercentDecode(part.substr(eq + 1), true, value)) {
      return false;
    }
    params.emplace_back(std::move(key), std::move(value));
  }
  return true;
}

}  // namespace tilechart::server
