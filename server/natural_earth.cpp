/*
 * Decodes packed polygon files into lines and rings of degrees. ReadNaturalEarth loads a file
 * within a size limit and passes the bytes to ParseNaturalEarth, which walks the records in order
 * through one Reader; Nodes turns each record's coordinates into a shape. The format has no index,
 * so every field must be consumed, even an unused one, or all later reads would be out of step.
 * Damage is reported by Reader::Fail, which throws and so discards the shapes gathered so far.
 */
#include "server/natural_earth.h"

#include <fstream>
#include <iterator>

namespace tilechart::server {

namespace {

// Record kinds of the files.
enum : uint8_t { kLine = 0, kRing = 1, kOuter = 2, kInner = 3, kMulti = 4 };

class Reader {
 public:
  Reader(const std::vector<uint8_t> &bytes, const std::string &name) : bytes_(bytes), name_(name) {}

  uint32_t U(int size) {
    // at_ never passes the end, so the subtraction cannot wrap.
    if (bytes_.size() - at_ < static_cast<std::size_t>(size)) Fail("cut short");
    uint32_t value = 0;
    // Big-endian: the bytes 01 2C give 1 * 256 + 44 = 300.
    for (int i = 0; i < size; ++i) value = value << 8 | bytes_[at_++];
    return value;
  }
  // The cast restores the sign: FF FE reads as 65534 and becomes -2.
  int16_t I16() { return static_cast<int16_t>(U(2)); }
  int8_t I8() { return static_cast<int8_t>(U(1)); }
  bool AtEnd() const { return at_ >= bytes_.size(); }
  std::size_t Left() const { return bytes_.size() - at_; }
  [[noreturn]] void Fail(const std::string &why) const {
    throw BaseMapError(name_ + ": " + why + " at byte " + std::to_string(at_));
  }

 private:
  const std::vector<uint8_t> &bytes_;
  const std::string &name_;
  std::size_t at_ = 0;
};

LonLat Node(Reader &in, int32_t latitude, int32_t longitude) {
  // There are 120 units to a degree, so 10800 is 90 degrees and 21600 is 180; a latitude of 6000
  // becomes 50.0.
  if (latitude < -10800 || latitude > 10800 || longitude < -21600 || longitude > 21600) {
    in.Fail("a node lies off the globe");
  }
  return LonLat{longitude / 120.0, latitude / 120.0};
}

NaturalEarthShape Nodes(Reader &in, uint8_t kind, uint32_t absolute) {
  // Every absolute node takes six bytes: a count beyond what is left is
  // a damaged file, refused before anything is reserved for it.
  if (absolute > in.Left() / 6) in.Fail("more nodes than the file holds");
  NaturalEarthShape shape;
  shape.closed = kind != kLine;
  shape.points.reserve(absolute);
  for (uint32_t n = 0; n < absolute; ++n) {
    const int32_t latitude = in.I16();
    const int32_t longitude = in.I16();
    const int32_t relative = in.I16();
    if (relative < 0) in.Fail("a negative count of nodes");
    shape.points.push_back(Node(in, latitude, longitude));
    for (int32_t r = 0; r < relative; ++r) {
      const int32_t dLatitude = in.I8();
      const int32_t dLongitude = in.I8();
      // Steps count from the absolute node, not from the previous point: latitude 6000 with steps
      // 5 and 7 gives 6005 and 6007.
      shape.points.push_back(Node(in, latitude + dLatitude, longitude + dLongitude));
    }
  }
  return shape;
}

void CheckKind(Reader &in, uint8_t kind) {
  if (kind > kMulti) in.Fail("unknown record kind " + std::to_string(kind));
}

}  // namespace

std::vector<NaturalEarthShape> ParseNaturalEarth(const std::vector<uint8_t> &bytes,
                                                 const std::string &name) {
  Reader in(bytes, name);
  const uint32_t version = in.U(1);
  const uint32_t records = in.U(4);
  const bool colours = in.U(1) != 0;
  if (version != 1 && version != 2) in.Fail("unknown version " + std::to_string(version));
  std::vector<NaturalEarthShape> shapes;
  uint32_t previousId = 0;
  // A file that ends between records is accepted even if the header promised more; one that ends
  // inside a record fails as cut short.
  for (uint32_t record = 0; record < records && !in.AtEnd(); ++record) {
    if (version == 1) {
      in.U(4);  // the feature's id
      const uint32_t absolute = in.U(4);
      const auto kind = static_cast<uint8_t>(in.U(1));
      CheckKind(in, kind);
      if (kind == kOuter && colours) in.U(1);
      // In version 1 such a record has no nodes of its own, so reading goes on with the next
      // record.
      if (kind == kMulti) continue;
      shapes.push_back(Nodes(in, kind, absolute));
      continue;
    }
    const auto kind = static_cast<uint8_t>(in.U(1));
    CheckKind(in, kind);
    const uint32_t id = in.U(4);
    // Version 2 stores the colour once for a run of records with the same id: ids 5, 5, 7 have a
    // colour byte at the first 5 and at the 7.
    if (id != previousId && colours) in.U(1);
    previousId = id;
    if (kind != kMulti) {
      shapes.push_back(Nodes(in, kind, in.U(4)));
      continue;
    }
    const uint32_t parts = in.U(1);
    for (uint32_t part = 0; part < parts; ++part) {
      const auto partKind = static_cast<uint8_t>(in.U(1));
      CheckKind(in, partKind);
      if (partKind == kMulti) in.Fail("a multi-geometry inside a multi-geometry");
      in.U(4);  // the feature's id
      shapes.push_back(Nodes(in, partKind, in.U(4)));
    }
  }
  return shapes;
}

std::vector<NaturalEarthShape> ReadNaturalEarth(const std::string &path, std::size_t maxBytes) {
  // Opened at the end so that tellg gives the size, which is checked before memory is taken. An
  // empty file passes here and fails in the parser as cut short.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) throw BaseMapError(path + ": cannot be opened");
  const std::streamoff size = file.tellg();
  if (size < 0 || static_cast<uint64_t>(size) > maxBytes) {
    throw BaseMapError(path + ": larger than " + std::to_string(maxBytes) + " bytes");
  }
  file.seekg(0);
  std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
  if (!file.read(reinterpret_cast<char *>(bytes.data()), size)) {
    throw BaseMapError(path + ": cannot be read");
  }
  return ParseNaturalEarth(bytes, path);
}

}  // namespace tilechart::server
