// The page's own files (HTML, script, style), built into the program so the
// server needs nothing beside it but Leaflet.
#pragma once

#include <string_view>

namespace tilechart::server {

struct PageAsset {
  std::string_view name;  // "catalogue.html", "viewer.js"...
  std::string_view type;  // its Content-Type
  std::string_view body;
};

// nullptr for a name that is not one of the page's files.
const PageAsset *FindPageAsset(std::string_view name);

}  // namespace tilechart::server
