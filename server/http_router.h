// The server's routes, apart from the HTTP library that carries them: a
// request as the routes see it, the response they fill in, and a table of
// GET routes matched by regular expression, in the order they were added.
//
//   router.Get(R"(/api/charts/([^/]+))", [](const HttpRequest &req, HttpResponse &res) {
//     res.set_content(Describe(req.matches[1]), "application/json");
//   });
//
// A route runs on a connection thread and must not wait for anything slow.
// Work that may (a tile to decode) goes in `res.later`: the server runs it
// on the pool and sends the response it leaves.
#pragma once

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tilechart::server {

struct HttpRequest {
  std::string method;  // GET or HEAD (nothing else reaches a route)
  std::string path;    // percent-decoded, without the query
  // The path's pieces the route's pattern captured; matches[0] is the path.
  std::vector<std::string> matches;
  // Header fields (names as sent) and query parameters (decoded), in order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, std::string>> params;

  // The first field's value named `name` (any case), or "".
  std::string get_header_value(std::string_view name) const;
  bool has_param(std::string_view name) const;
  // The first parameter's value named `name`, or "".
  std::string get_param_value(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string contentType;
  // The body: `owned`, or bytes that `keeper` keeps alive.
  std::string owned;
  std::shared_ptr<const void> keeper;
  std::string_view body;
  // Set by a route whose answer needs slow work; run on the pool, it fills
  // in this response in turn (and may not set `later` again).
  std::function<void(HttpResponse &)> later;

  void set_header(std::string name, std::string value);
  void set_content(std::string content, std::string type);
  // Sends `size` bytes at `data`, which `keeper` holds, without copying.
  void set_shared_content(std::shared_ptr<const void> keeper, const void *data, std::size_t size,
                          std::string type);
};

class Router {
 public:
  using Handler = std::function<void(const HttpRequest &, HttpResponse &)>;

  // `pattern` must match the whole path.
  void Get(const std::string &pattern, Handler handler);
  // What answers a path no route matches.
  void SetNotFound(Handler handler) { notFound_ = std::move(handler); }

  // Finds the route for `request.path`, fills in `request.matches` and runs
  // it.
  void Dispatch(HttpRequest &request, HttpResponse &response) const;

 private:
  struct Route {
    std::string prefix;  // the pattern's literal start: a quick first test
    std::regex pattern;
    Handler handler;
  };
  std::vector<Route> routes_;
  Handler notFound_;
};

// "%41b+c" -> "Ab c" when `plusIsSpace` (query strings), "Ab+c" otherwise;
// false for a malformed escape.
bool PercentDecode(std::string_view text, bool plusIsSpace, std::string &out);
// Splits "a=1&b=%20" into decoded pairs; false when an escape is malformed.
bool ParseQuery(std::string_view query, std::vector<std::pair<std::string, std::string>> &params);

}  // namespace tilechart::server
