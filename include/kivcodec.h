/* The library's own codec interface: JPEG, PNG, binary PNM and uncompressed BMP decoded into any
 * of the toolkit's pixel layouts (scaled, cut to a region, turned upright, with warnings and
 * metadata), and pixels of any layout encoded to JPEG (with metadata, on the library's worker
 * pool), PNG, PNM or BMP.
 *
 * Conventions shared by every kivcodec_ function:
 * - Every function returns a status: KIVCODEC_OK (0) or one of the negative KIVCODEC_ERROR_*
 *   codes; kivcodec_status_text() names each. No C++ exception leaves the interface.
 * - Work goes through a handle (kivcodec_context). One handle is used by one thread at a time;
 *   different handles are fully independent and may be used concurrently. A failed call leaves
 *   one readable reason on its handle (kivcodec_last_error), and the caller's buffers as they were
 *   except for an output buffer being decoded into.
 * - Records the caller passes in or receives start with `size`, which the caller sets to
 *   sizeof the record as it was compiled. A record may gain fields at its end in later versions:
 *   the library reads and writes only the first `size` bytes, and fields beyond them keep their
 *   defaults. kivcodec_*_options_init() fills an options record with its defaults and its size.
 * - Pixel layouts are the PX_FORMAT_* FourCC codes of PXImage.h.
 * - Buffers the library allocates for the caller come from malloc and belong to the caller, who
 *   releases them with free() or kivcodec_free(). */
#ifndef KIV_KIVCODEC_H
#define KIV_KIVCODEC_H

#include <stddef.h>
#include <stdint.h>

#include "kiv_export.h"

KIV_EXTERN_C_BEGIN

/* ---- Statuses ------------------------------------------------------------------------------ */

typedef enum kivcodec_status {
    KIVCODEC_OK = 0,
    KIVCODEC_ERROR_INVALID_ARGUMENT = -1, /* a null pointer, an impossible size or option */
    KIVCODEC_ERROR_UNSUPPORTED = -2,      /* a valid request this build or this image cannot serve */
    KIVCODEC_ERROR_CORRUPT_DATA = -3,     /* the stream is not what it claims to be */
    KIVCODEC_ERROR_TRUNCATED = -4,        /* the stream ends before the image does */
    KIVCODEC_ERROR_LIMIT = -5,            /* over a decode limit (pixels, memory, scans) */
    KIVCODEC_ERROR_OUT_OF_MEMORY = -6,
    KIVCODEC_ERROR_IO = -7,               /* reading or writing a file failed */
    KIVCODEC_ERROR_STRICT = -8,           /* a warning, made a failure by strict mode */
    KIVCODEC_ERROR_BUFFER_TOO_SMALL = -9, /* the caller's planes cannot hold the output */
    KIVCODEC_ERROR_NOT_AN_IMAGE = -10,    /* not JPEG, PNG, PNM or BMP */
    KIVCODEC_ERROR_INTERNAL = -11         /* a fault of the library itself */
} kivcodec_status;

/* A short English text for every status; "unknown status" for any other number. Never null. */
KIV_EXPORT const char* kivcodec_status_text(int status);

/* ---- Handles ------------------------------------------------------------------------------- */

typedef struct kivcodec_context kivcodec_context;

/* A new handle, or null when memory is short. */
KIV_EXPORT kivcodec_context* kivcodec_create(void);
/* Releases the handle and everything it still holds (metadata, texts). Null is ignored. */
KIV_EXPORT void kivcodec_destroy(kivcodec_context* ctx);

/* The reason the handle's last call failed, one line without a trailing newline; "" after a call
 * that succeeded. Valid until the next call on the handle. Never null (also for a null handle). */
KIV_EXPORT const char* kivcodec_last_error(const kivcodec_context* ctx);

/* Releases a buffer the library allocated for the caller. */
KIV_EXPORT void kivcodec_free(void* buffer);

/* Frees the work areas the library keeps between calls (codec objects and output areas of its
 * worker threads), which it otherwise frees itself a few seconds after their last use and when
 * it is unloaded. Areas a call is using at the time stay with that call. Safe on any thread. */
KIV_EXPORT void kivcodec_release_caches(void);

/* ---- Plane view ---------------------------------------------------------------------------- */

/* Pixels in the caller's memory: a layout, its size, and per plane a pointer and the bytes from
 * one row to the next (at least the row's own bytes). Planes come in the order the layout stores
 * them: packed layouts (RGB orders, YUYV, YVYU, GREY) have plane 0 only; NV21 and NV12 have luma
 * and the interleaved chroma; YV12 has luma, V, U and YUVP luma, U, V. Chroma planes of 4:2:0
 * layouts have (width + 1) / 2 columns and (height + 1) / 2 rows. Unused planes are null.
 * Android's YUV_420_888 with a chroma pixel stride of 2 is NV21 when U follows V in memory (plane
 * 1 starts at V) and NV12 when V follows U; with a pixel stride of 1 it is YUVP. */
typedef struct kivcodec_planes {
    uint32_t format;   /* PX_FORMAT_* */
    int32_t width;     /* pixels */
    int32_t height;    /* rows */
    int32_t stride[3]; /* bytes per row of each plane */
    uint8_t* data[3];
} kivcodec_planes;

/* ---- Warnings ------------------------------------------------------------------------------ */

typedef enum kivcodec_warning_kind {
    KIVCODEC_WARNING_NONE = 0,
    KIVCODEC_WARNING_CORRUPT = 1,   /* damaged data the decoder stepped over */
    KIVCODEC_WARNING_TRUNCATED = 2, /* the data ends early; the rest of the image is filled */
    KIVCODEC_WARNING_OTHER = 3      /* anything else the decoder warned about */
} kivcodec_warning_kind;

/* What the handle's last decode warned about. */
typedef struct kivcodec_warnings {
    uint32_t size;        /* sizeof(kivcodec_warnings), set by the caller */
    int32_t count;        /* warnings of the last call */
    int32_t first_kind;   /* kivcodec_warning_kind of the first one */
    int32_t truncated;    /* nonzero when any warning said the data ended early */
    char first_text[200]; /* the first warning as the decoder worded it, "" when none */
} kivcodec_warnings;

KIV_EXPORT int kivcodec_get_warnings(const kivcodec_context* ctx, kivcodec_warnings* warnings);

/* ---- Metadata ------------------------------------------------------------------------------ */

/* One metadata block as stored in the file. For JPEG: `marker` 0xE0..0xEF for APPn and 0xFE for
 * COM, `data` the bytes after the segment's length field. For PNG: `marker` the chunk type as a
 * FourCC (first letter in the lowest byte, as PX_FOURCC), `data` the chunk's data. */
typedef struct kivcodec_segment {
    uint32_t marker;
    uint32_t length;
    const uint8_t* data;
} kivcodec_segment;

/* The segments the handle's last decode or header read kept (KIVCODEC_DECODE_METADATA), in file
 * order, and the ICC profile assembled from its chunks (length 0 when there is none). The memory
 * belongs to the handle and stays valid until its next decode, header read or destroy. */
KIV_EXPORT int kivcodec_get_segments(const kivcodec_context* ctx, const kivcodec_segment** segments, size_t* count);
KIV_EXPORT int kivcodec_get_icc_profile(const kivcodec_context* ctx, const uint8_t** profile, size_t* length);

/* ---- Decoding ------------------------------------------------------------------------------ */

/* The DCT libjpeg computes with, in kivcodec_decode_options and kivcodec_encode_options. */
typedef enum kivcodec_dct {
    KIVCODEC_DCT_INT = 0,  /* the accurate integer DCT (the default) */
    KIVCODEC_DCT_FAST = 1, /* the faster, less accurate integer DCT */
    KIVCODEC_DCT_FLOAT = 2 /* floating point; its results may differ between machines */
} kivcodec_dct;

/* Flags of kivcodec_decode_options. */
#define KIVCODEC_DECODE_STRICT 0x1u      /* any warning fails the decode with KIVCODEC_ERROR_STRICT */
#define KIVCODEC_DECODE_AUTO_ORIENT 0x2u /* turn the image upright as its EXIF orientation says */
#define KIVCODEC_DECODE_METADATA 0x4u    /* keep APPn, COM and PNG ancillary chunks, and the ICC profile */
#define KIVCODEC_DECODE_PNG_TEXT 0x8u    /* with METADATA: also inflate PNG zTXt and compressed iTXt */

typedef struct kivcodec_decode_options {
    uint32_t size;         /* sizeof(kivcodec_decode_options) */
    uint32_t format;       /* PX_FORMAT_* of the output; 0: GREY for one-channel sources, RGBA for
                            sources with alpha, RGB8 otherwise */
    uint32_t flags;        /* KIVCODEC_DECODE_* */
    int32_t scale_eighths; /* JPEG: scale by scale_eighths / 8 in the DCT, 1 to 16; default 8 */
    /* A region of the scaled image, before any turn; width or height 0: the whole image. */
    int32_t region_x;
    int32_t region_y;
    int32_t region_width;
    int32_t region_height;
    int32_t threads; /* 1: the caller's thread only; otherwise the library's pool as its settings size
                        it (the restart-stream pieces also keep within a number given here) */
    uint32_t dct;    /* kivcodec_dct of the inverse DCT; default INT */
} kivcodec_decode_options;

KIV_EXPORT void kivcodec_decode_options_init(kivcodec_decode_options* options);

typedef enum kivcodec_kind {
    KIVCODEC_KIND_UNKNOWN = 0,
    KIVCODEC_KIND_JPEG = 1,
    KIVCODEC_KIND_PNG = 2,
    KIVCODEC_KIND_PNM = 3, /* binary PGM (P5) and PPM (P6), 8 or 16 bits a sample */
    KIVCODEC_KIND_BMP = 4  /* uncompressed BMP of 24 or 32 bits a pixel, or 8 through a palette;
                              bottom-up or top-down */
} kivcodec_kind;

typedef enum kivcodec_colour_space {
    KIVCODEC_COLOUR_UNKNOWN = 0,
    KIVCODEC_COLOUR_GREY = 1,
    KIVCODEC_COLOUR_YCBCR = 2,
    KIVCODEC_COLOUR_RGB = 3,
    KIVCODEC_COLOUR_CMYK = 4,
    KIVCODEC_COLOUR_YCCK = 5,
    KIVCODEC_COLOUR_GREY_ALPHA = 6, /* PNG */
    KIVCODEC_COLOUR_RGBA = 7,       /* PNG */
    KIVCODEC_COLOUR_PALETTE = 8     /* PNG */
} kivcodec_colour_space;

/* Flags of kivcodec_header. */
#define KIVCODEC_HEADER_PROGRESSIVE 0x1u
#define KIVCODEC_HEADER_ARITHMETIC 0x2u
#define KIVCODEC_HEADER_INTERLACED 0x4u /* PNG Adam7 */
#define KIVCODEC_HEADER_EXIF 0x8u
#define KIVCODEC_HEADER_XMP 0x10u
#define KIVCODEC_HEADER_ICC 0x20u
#define KIVCODEC_HEADER_ALPHA 0x40u /* PNG with an alpha channel or transparency */

/* The facts of a file's header, and the size a decode with given options produces. */
typedef struct kivcodec_header {
    uint32_t size; /* sizeof(kivcodec_header), set by the caller */
    uint32_t kind; /* kivcodec_kind */
    int32_t width; /* as stored */
    int32_t height;
    int32_t components;    /* JPEG components, PNG and PNM channels, BMP bytes per pixel */
    int32_t precision;     /* bits per sample (PNM: 16 when the maximum value is over 255) */
    uint32_t colour_space; /* kivcodec_colour_space */
    uint32_t flags;        /* KIVCODEC_HEADER_* */
    int32_t h_sampling[4]; /* JPEG sampling factors of the first four components; 0 beyond them */
    int32_t v_sampling[4];
    uint32_t restart_interval; /* JPEG: MCUs between restart markers, 0 when none */
    int32_t orientation;       /* EXIF orientation 1 to 8, 0 when absent */
    int32_t output_width;      /* what kivcodec_decode with the options gives */
    int32_t output_height;
    uint32_t output_format;
    int32_t max_value; /* PNM: the largest sample value the header allows; 0 for other kinds */
    /* The pixel density as JFIF states it: unit 0 (no unit, an aspect ratio), 1 (dots per inch)
       or 2 (dots per cm). A JPEG's from its JFIF header; a BMP's pixels per metre in whole dots
       per cm where it states both, as cjpeg takes them; unit 0 and 1:1 otherwise. */
    uint32_t density_unit;
    int32_t x_density;
    int32_t y_density;
} kivcodec_header;

/* Reads the header (and with KIVCODEC_DECODE_METADATA the metadata) of an image in memory,
 * without decoding it; the pixel data of a PNM or BMP need not be there. options may be null for
 * the defaults. */
KIV_EXPORT int kivcodec_read_header(kivcodec_context* ctx, const void* data, size_t size,
                                    const kivcodec_decode_options* options, kivcodec_header* header);

/* Decodes into a new buffer: on success *image describes it (rows and planes back to back with
 * no padding, as the plane view above sizes them) and image->data[0] is the malloc'ed block to
 * free. On failure *image is all zero. options may be null for the defaults. PNG, PNM and BMP
 * take no DCT scaling: their output keeps the stored size (kivcodec_read_header tells the output
 * size). PNM samples of another maximum than 255 are scaled to 0..255, rounding to the nearest
 * (a sample over the maximum is taken as the maximum, with a warning); the fourth byte of a
 * 32-bit BMP pixel is not read; an 8-bit BMP whose palette is all grey is a grey picture, and an
 * index past its palette is black, with a warning. */
KIV_EXPORT int kivcodec_decode(kivcodec_context* ctx, const void* data, size_t size,
                               const kivcodec_decode_options* options, kivcodec_planes* image);

/* Decodes into the caller's planes, whose format overrides the options' and whose width and
 * height must equal the output size (kivcodec_read_header tells it). Bytes between a row's
 * pixels and its stride are left untouched. */
KIV_EXPORT int kivcodec_decode_into(kivcodec_context* ctx, const void* data, size_t size,
                                    const kivcodec_decode_options* options, const kivcodec_planes* image);

/* The pixels of a PNM whose samples are stored as the output would hold them (8 bits, maximum
 * 255) where they lie in `data`, without copying them: on success *view is GREY for P5 or RGB8
 * for P6, its rows back to back, data[0] pointing into `data` (not to be freed). The options
 * must ask for nothing the stored pixels are not (their layout or 0, no region, no turn);
 * anything else, including a BMP or a PNM of another maximum, is KIVCODEC_ERROR_UNSUPPORTED and
 * takes kivcodec_decode. The decode limits and the length of the data are checked as a decode
 * checks them. On failure *view is all zero. */
KIV_EXPORT int kivcodec_view_pixels(kivcodec_context* ctx, const void* data, size_t size,
                                    const kivcodec_decode_options* options, kivcodec_planes* view);

/* The quantization tables of a JPEG's header and the quality they were most likely made with. */
typedef struct kivcodec_quant_tables {
    uint32_t size;                 /* sizeof(kivcodec_quant_tables), set by the caller */
    uint32_t defined;              /* bit i set when table slot i (0 to 3) is defined */
    int32_t component_table[4];    /* the slot each of the first four components uses, -1 beyond */
    uint16_t values[4][64];        /* each defined slot's steps in row order (not zig-zag) */
    int32_t estimated_quality;     /* 1 to 100: the libjpeg quality whose scaled standard tables
                                      come nearest to the luma and chroma tables; 0 when unknown */
} kivcodec_quant_tables;

/* Reads the quantization tables of a JPEG in memory from its header (the first frame's tables,
 * as a decoder would use them), without decoding the image. */
KIV_EXPORT int kivcodec_read_quant_tables(kivcodec_context* ctx, const void* data, size_t size,
                                          kivcodec_quant_tables* tables);

/* ---- Encoding to JPEG ---------------------------------------------------------------------- */

typedef enum kivcodec_sampling {
    KIVCODEC_SAMPLING_444 = 444,
    KIVCODEC_SAMPLING_422 = 422,
    KIVCODEC_SAMPLING_420 = 420
} kivcodec_sampling;

/* Flags of kivcodec_encode_options. */
#define KIVCODEC_ENCODE_PROGRESSIVE 0x1u
#define KIVCODEC_ENCODE_OPTIMIZE 0x2u /* optimised Huffman tables */
#define KIVCODEC_ENCODE_GREY 0x4u     /* one component: the luma of YUV input, of RGB input by libjpeg */

typedef struct kivcodec_encode_options {
    uint32_t size;        /* sizeof(kivcodec_encode_options) */
    int32_t quality;      /* 1 to 100; default 90 */
    uint32_t sampling;    /* kivcodec_sampling of RGB input; YUV layouts keep their own; default 420 */
    uint32_t flags;       /* KIVCODEC_ENCODE_* */
    int32_t restart_rows; /* MCU rows per restart interval; 0: no restart markers; default 1 */
    int32_t threads;      /* the most threads the call may use; 0: as the library's settings say */
    /* Metadata written after the JFIF header in this order (APPn or COM, `data` without the
       length field), then the ICC profile split into APP2 chunks. */
    uint32_t segment_count;
    uint32_t icc_length;
    const kivcodec_segment* segments;
    const uint8_t* icc_profile;
    uint32_t dct; /* kivcodec_dct of the forward DCT; default INT */
    /* The JFIF header's pixel density (see kivcodec_header): unit 0 to 2, densities 1 to 65535
       (0 is taken as 1); default unit 0, 1:1. */
    uint32_t density_unit;
    int32_t x_density;
    int32_t y_density;
} kivcodec_encode_options;

KIV_EXPORT void kivcodec_encode_options_init(kivcodec_encode_options* options);

/* Encodes `image` to a new malloc'ed JPEG stream of *jpeg_size bytes in *jpeg. options may be
 * null for the defaults. On failure *jpeg is null and *jpeg_size 0. */
KIV_EXPORT int kivcodec_encode(kivcodec_context* ctx, const kivcodec_planes* image,
                               const kivcodec_encode_options* options, void** jpeg, size_t* jpeg_size);

/* ---- Lossless JPEG transforms -------------------------------------------------------------- */

/* What a lossless transform does to the picture's geometry. */
typedef enum kivcodec_turn {
    KIVCODEC_TURN_NONE = 0,
    KIVCODEC_TURN_FLIP_HORIZONTAL = 1, /* left and right swap */
    KIVCODEC_TURN_FLIP_VERTICAL = 2,   /* top and bottom swap */
    KIVCODEC_TURN_TRANSPOSE = 3,       /* across the top-left to bottom-right diagonal */
    KIVCODEC_TURN_TRANSVERSE = 4,      /* across the top-right to bottom-left diagonal */
    KIVCODEC_TURN_ROTATE_90 = 5,       /* clockwise */
    KIVCODEC_TURN_ROTATE_180 = 6,
    KIVCODEC_TURN_ROTATE_270 = 7
} kivcodec_turn;

/* Which APPn and COM segments of the source the result keeps. The JFIF or Adobe segment the
 * output writes itself replaces the source's. */
typedef enum kivcodec_keep_segments {
    KIVCODEC_KEEP_ALL = 0, /* every APPn and COM segment */
    KIVCODEC_KEEP_NONE = 1,
    KIVCODEC_KEEP_COMMENTS = 2, /* COM only */
    KIVCODEC_KEEP_ICC = 3       /* APP2 (the ICC profile) only */
} kivcodec_keep_segments;

/* Flags of kivcodec_transform_options. */
#define KIVCODEC_TRANSFORM_CROP 0x1u /* keep the crop_* rectangle of the turned picture */
#define KIVCODEC_TRANSFORM_TRIM 0x2u /* drop the partial edge blocks a turn cannot move */
/* Fail with KIVCODEC_ERROR_UNSUPPORTED rather than leave partial edge blocks unmoved. */
#define KIVCODEC_TRANSFORM_PERFECT 0x4u
#define KIVCODEC_TRANSFORM_GREY 0x8u /* keep the luma of a YCbCr or grey stream only */
#define KIVCODEC_TRANSFORM_PROGRESSIVE 0x10u
#define KIVCODEC_TRANSFORM_OPTIMIZE 0x20u /* optimised Huffman tables */
#define KIVCODEC_TRANSFORM_STRICT 0x40u   /* a warning reading the source fails the call */

/* The picture is cut into 8x8 blocks grouped in iMCUs (8 or 16 pixels a side, as the sampling
 * says); a transform moves whole blocks. Partial iMCUs on the right and bottom edges cannot be
 * mirrored: without TRIM or PERFECT they stay where they are, transposed where the turn
 * transposes. A crop's top-left corner moves left and up to the iMCU that holds it, so the result
 * may start up to one iMCU before the requested corner; its far edges are as requested. A crop
 * that does not lie within the turned picture is refused (KIVCODEC_ERROR_INVALID_ARGUMENT). */
typedef struct kivcodec_transform_options {
    uint32_t size;        /* sizeof(kivcodec_transform_options) */
    uint32_t turn;        /* kivcodec_turn; default NONE */
    uint32_t flags;       /* KIVCODEC_TRANSFORM_*; default 0 */
    uint32_t keep;        /* kivcodec_keep_segments; default ALL */
    int32_t restart_rows; /* a restart marker every this many MCU rows; 0 (the default) none */
    /* With KIVCODEC_TRANSFORM_CROP: the rectangle of the turned picture, in pixels; a width or
       height of 0 reaches the right or bottom edge. */
    int32_t crop_x;
    int32_t crop_y;
    int32_t crop_width;
    int32_t crop_height;
} kivcodec_transform_options;

KIV_EXPORT void kivcodec_transform_options_init(kivcodec_transform_options* options);

/* Transforms a JPEG stream into a new malloc'ed JPEG stream of *out_size bytes in *out, on its
 * DCT coefficients: nothing is decoded to pixels or re-quantized. The output is baseline
 * Huffman-coded unless PROGRESSIVE; its quantization tables are the source's. Warnings reading
 * the source are counted on the handle (kivcodec_get_warnings). options may be null for the
 * defaults (a copy with every segment kept). On failure *out is null and *out_size 0. */
KIV_EXPORT int kivcodec_transform(kivcodec_context* ctx, const void* jpeg, size_t size,
                                  const kivcodec_transform_options* options, void** out, size_t* out_size);

/* What the handle's last kivcodec_transform found and made; the source fields are 0 when the
 * header could not be read, the result fields 0 unless the call succeeded. */
typedef struct kivcodec_transform_facts {
    uint32_t size;        /* sizeof(kivcodec_transform_facts), set by the caller */
    int32_t source_width; /* as the source's frame header says */
    int32_t source_height;
    int32_t imcu_width; /* the source's iMCU in pixels (8 for a grey result) */
    int32_t imcu_height;
    int32_t width; /* of the result */
    int32_t height;
    int32_t crop_x; /* where the result starts in the turned picture: the crop's corner */
    int32_t crop_y; /* moved to the iMCU grid; 0 without a crop */
} kivcodec_transform_facts;

KIV_EXPORT int kivcodec_get_transform_facts(const kivcodec_context* ctx, kivcodec_transform_facts* facts);

/* ---- Encoding to PNG ----------------------------------------------------------------------- */

/* Row filters of kivcodec_png_options. */
typedef enum kivcodec_png_filter {
    KIVCODEC_PNG_FILTER_DEFAULT = 0, /* PAETH, or NONE at level 0 */
    KIVCODEC_PNG_FILTER_NONE = 1,
    KIVCODEC_PNG_FILTER_SUB = 2,
    KIVCODEC_PNG_FILTER_UP = 3,
    KIVCODEC_PNG_FILTER_AVERAGE = 4,
    KIVCODEC_PNG_FILTER_PAETH = 5
} kivcodec_png_filter;

/* Flags of kivcodec_png_options. */
#define KIVCODEC_PNG_GREY 0x1u       /* one grey channel: the first byte of each pixel */
#define KIVCODEC_PNG_OPAQUE_RGB 0x2u /* RGBA whose alpha is 255 everywhere is written as RGB */

/* Every row is filtered with the one filter given and the rows are deflated in bands on the
 * worker pool; the file's bytes depend on the pixels and the options alone, never on the number
 * of threads. */
typedef struct kivcodec_png_options {
    uint32_t size;   /* sizeof(kivcodec_png_options) */
    int32_t level;   /* zlib level 0 to 9; default 2 */
    uint32_t filter; /* kivcodec_png_filter; default DEFAULT */
    uint32_t flags;  /* KIVCODEC_PNG_*; default 0 */
    int32_t threads; /* the most threads the call may use; 0: as the library's settings say */
    /* Ancillary chunks written before the image data in this order (`marker` the chunk type as
       a FourCC, first letter in the lowest byte, e.g. eXIf or iTXt; `data` the chunk's data),
       after the ICC profile, which is written as iCCP. */
    uint32_t chunk_count;
    uint32_t icc_length;
    const kivcodec_segment* chunks;
    const uint8_t* icc_profile;
} kivcodec_png_options;

KIV_EXPORT void kivcodec_png_options_init(kivcodec_png_options* options);

/* Encodes `image` (GREY, RGB8 or RGBA; 8 bits a channel) to a new malloc'ed PNG file of
 * *png_size bytes in *png. options may be null for the defaults. On failure *png is null and
 * *png_size 0. */
KIV_EXPORT int kivcodec_encode_png(kivcodec_context* ctx, const kivcodec_planes* image,
                                   const kivcodec_png_options* options, void** png, size_t* png_size);

/* ---- Encoding to PNM and BMP ---------------------------------------------------------------- */

/* Flags of kivcodec_raster_options. */
#define KIVCODEC_RASTER_GREY 0x1u /* one grey channel: the first byte of each pixel */
/* The file's header alone (a BMP's with its grey palette), for a caller that writes the rows
 * itself; a PNM's rows follow it top to bottom with no padding, as GREY or RGB8 pixels lie. */
#define KIVCODEC_RASTER_HEADER_ONLY 0x2u

/* Written as libjpeg's djpeg writes them: a PNM is "P5" (grey) or "P6", a newline, the width and
 * height, a newline and "255" and a newline, then the samples; a BMP is bottom-up with the
 * 40-byte header, 24 bits a pixel, or 8 with a 256-entry grey palette for grey. */
typedef struct kivcodec_raster_options {
    uint32_t size;  /* sizeof(kivcodec_raster_options) */
    uint32_t kind;  /* KIVCODEC_KIND_PNM or KIVCODEC_KIND_BMP; default PNM */
    uint32_t flags; /* KIVCODEC_RASTER_*; default 0 */
    /* BMP: the pixel density its header states, as djpeg writes a JPEG's density in dots per cm
       (density_unit 2, densities times 100); default 0, none stated. */
    int32_t x_pixels_per_metre;
    int32_t y_pixels_per_metre;
} kivcodec_raster_options;

KIV_EXPORT void kivcodec_raster_options_init(kivcodec_raster_options* options);

/* Encodes `image` (GREY, which is written grey, or any RGB order) to a new malloc'ed PNM or BMP
 * file of *file_size bytes in *file. options may be null for the defaults. On failure *file is
 * null and *file_size 0. */
KIV_EXPORT int kivcodec_encode_raster(kivcodec_context* ctx, const kivcodec_planes* image,
                                      const kivcodec_raster_options* options, void** file, size_t* file_size);

/* ---- Resampling ---------------------------------------------------------------------------- */

/* Filters of kivcodec_resample_options. */
typedef enum kivcodec_filter {
    KIVCODEC_FILTER_LANCZOS3 = 0, /* sinc windowed by a sinc three times as wide (the default) */
    KIVCODEC_FILTER_LINEAR = 1    /* a triangle: bilinear when enlarging, an area blur reducing */
} kivcodec_filter;

typedef struct kivcodec_resample_options {
    uint32_t size;   /* sizeof(kivcodec_resample_options) */
    uint32_t filter; /* kivcodec_filter; default LANCZOS3 */
    int32_t threads; /* the most threads the call may use; 0: as the library's settings say */
    /* The rectangle of the source, in source pixels and fractions of them, that the result
       covers; width or height 0 (the default): the whole source. It must lie within the source.
       A picture decoded at a reduced DCT scale covers the stored picture times that scale, e.g.
       396.5 rows for 3172 at 1/8, where its last row stands for half a block: the region's
       height 396.5 then keeps the result where a resampling of the full picture would be. */
    double region_x;
    double region_y;
    double region_width;
    double region_height;
} kivcodec_resample_options;

KIV_EXPORT void kivcodec_resample_options_init(kivcodec_resample_options* options);

/* Resamples `src` to the width and height of `dst`, both in the caller's memory and of the same
 * layout: an RGB order (RGB8, BGR8, RGBA, BGRA, ARGB, ABGR) or GREY. Each axis is filtered apart,
 * reducing or enlarging. Pixel centres line up: result pixel i is centred on source position
 * x + (i + 0.5) * w / n - 0.5, for the region's start x and size w (the whole source by default)
 * and the result's size n. Reducing, the filter is widened by w / n, so that every source pixel
 * counts. Taps beyond the source are left out and the rest weighed up to 1. Alpha weighs the
 * colours, so that the colour of transparent pixels does not bleed into their neighbours: each
 * colour is filtered times its alpha and divided by the alpha filtered with it (what filtering
 * premultiplied colours and then unpremultiplying gives; colour 0 where the alpha comes to 0 or
 * below). The cost grows with the source's pixels, whatever the reduction. The result's bytes depend on the pixels, the sizes,
 * the region and the filter alone, never on the number of threads.
 * Results: KIVCODEC_OK; KIVCODEC_ERROR_INVALID_ARGUMENT for a null or impossible plane view,
 * layouts that differ, planes that overlap, an unknown filter, a negative thread count or a
 * region that does not lie within the source; KIVCODEC_ERROR_UNSUPPORTED for YUV layouts;
 * KIVCODEC_ERROR_LIMIT when the filter tables and row buffers would need more than the decode
 * memory limit (KIV_MAX_MEMORY); KIVCODEC_ERROR_OUT_OF_MEMORY. On failure dst is as it was.
 * options may be null for the defaults. */
KIV_EXPORT int kivcodec_resample(kivcodec_context* ctx, const kivcodec_planes* src,
                                 const kivcodec_resample_options* options, const kivcodec_planes* dst);

KIV_EXTERN_C_END

#endif
