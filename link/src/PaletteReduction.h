#pragma once
// The direct palette reduction: a median cut over a 5-6-5 histogram, refined by k-means passes,
// then a damped serpentine Floyd-Steinberg onto that palette.

#include "PictureDecoder.h"

#include <cstdint>

namespace ks740 {

// Up to kPaletteEntries colours for the picture, as RGB triples into palette; returns how many.
int buildPalette(const RgbImage &image, std::uint8_t *palette);
// One palette index per pixel of the picture into indices (width x height).
void ditherDirect(const RgbImage &image, const std::uint8_t *palette, int colours, std::uint8_t *indices);

} // namespace ks740
