// Little-endian 32-bit words inside chart bytes, read and written through
// memcpy: the chart is a byte vector with no alignment to rely on.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "writer/chart_writer.h"

namespace tilechart::writer {

static_assert(std::endian::native == std::endian::little,
              "records are copied to and from the file as they lie in memory");

inline uint32_t ReadWord(const Bytes &bytes, size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

inline void WriteWord(Bytes &bytes, size_t offset, uint32_t value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// File offsets of the header fields the damage helpers and the reader touch.
inline constexpr size_t kLeadSkip1Offset = offsetof(ChartHeader, leadSkip1);
inline constexpr size_t kLeadSkip2Offset = offsetof(ChartHeader, leadSkip2);

}  // namespace tilechart::writer
