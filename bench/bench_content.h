// Charts for the benchmarks, made by the chart writer from generated
// content: chart-like pictures (flat areas, lines, text-like speckle) and a
// noisy photo-like picture quantised to 256 colours. Everything is
// deterministic, so every run measures the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writer/chart_writer.h"

namespace tilechart::bench {

enum class Content { kChart, kPhoto };

const char *ContentName(Content content);

// width x height pixels, top row first.
std::vector<uint8_t> MakeImage(Content content, uint32_t width, uint32_t height);

// A palette that suits both kinds of content.
tilechart::writer::Palette BenchPalette();

// Writes `bytes` to a file in the benchmarks' scratch folder; its path.
std::string WriteScratch(const std::string &name, const tilechart::writer::Bytes &bytes);

// A chart of `image` cut into tiles (zlib level 6, the writer's default),
// written to the scratch folder; its path.
std::string WriteImageChart(const std::string &name, const std::vector<uint8_t> &image,
                            uint32_t width, uint32_t height, uint32_t tileWidth,
                            uint32_t tileHeight);

}  // namespace tilechart::bench
