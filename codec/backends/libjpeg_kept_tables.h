// Tables a decompress object kept from one image to the next still holds: libjpeg takes a table
// pointer that is set for a table the stream defined, so a stream that leaves a table out (a
// motion-JPEG frame without its Huffman tables, a stream short of a quantisation table) would be
// decoded with the last image's instead of libjpeg's defaults or its error.
#ifndef KIV_CODEC_BACKENDS_LIBJPEG_KEPT_TABLES_H
#define KIV_CODEC_BACKENDS_LIBJPEG_KEPT_TABLES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace kiv {
namespace libjpeg {

// After jpeg_read_header on a kept object over `data`: forgets every table that the stream does
// not define before its first scan, as a new object would not have it. True when one was
// forgotten: libjpeg makes the table anew should the stream define it later, so the object is
// then not to be kept for another image. True as well for a stream that cannot be walked to its
// first scan, whose tables are left as they are.
bool forgetTablesOfEarlierImages(j_decompress_ptr cinfo, const std::uint8_t* data, std::size_t size);

}  // namespace libjpeg
}  // namespace kiv

#endif
