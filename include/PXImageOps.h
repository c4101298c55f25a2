/* Image operations on PXImage records: crop and draw, rotate and scale, JPEG encode and decode,
 * file save and load.
 *
 * Every int function returns 0 (or a size) on success and a negative PX_ERROR_* code on failure,
 * after announcing the failure on the log (RWLog.h). Functions that return a record return null
 * on failure. Records are never shared between threads during a call. */
#ifndef KIV_PXIMAGEOPS_H
#define KIV_PXIMAGEOPS_H

#include <stdio.h>

#include "PXImage.h"
#include "kiv_export.h"

KIV_EXTERN_C_BEGIN

/* Fills dst, at its own width and height, with the rectangle of src whose top-left corner is at
 * (x, y); the rectangle must lie wholly inside src. Same format on both sides: RGB8, BGR8, RGBA,
 * BGRA, ARGB, ABGR, or a 4:2:0 format (even coordinates and sizes). A dst without a buffer is
 * given one, which it keeps even when the copy is refused afterwards. */
KIV_EXPORT int PXImage_crop(const PXImage* src, PXImage* dst, int x, int y);

/* Copies the whole of src into dst with its top-left corner at (x, y) of dst, clipped to dst;
 * offsets may be negative and drawing nothing is success. Formats as for PXImage_crop; for the
 * 4:2:0 formats x, y and src's dimensions must be even, and chroma is written for whole 2 x 2
 * blocks of dst only (an odd last column or row of dst keeps its chroma). */
KIV_EXPORT int PXImage_drawImage(const PXImage* src, PXImage* dst, int x, int y);

/* Turns the image in place by a multiple of 90 degrees (positive angles turn the picture
 * counter-clockwise); width and height swap for quarter turns. The record keeps its buffer (its
 * data pointer stays). Formats other than RGBA give the result of a trip through a temporary RGBA
 * copy (the other RGB orders, which that trip leaves unchanged, are turned as they are). Every
 * result pixel comes from the source, for odd sizes too. */
KIV_EXPORT int PXImage_rotate(PXImage* img, int angle);

/* Turns src by a multiple of 90 degrees into dst and leaves src as it is: dst receives the bytes
 * that PXImage_rotate(copy of src, angle) would leave in the copy, without the copy back into the
 * source's buffer. dst must have a buffer, src's format, and the turned width and height (src's
 * height x width for quarter turns; 4:2:0 even and 4:2:2 of even width), and hold its pixels (a
 * recorded size of at least the required one; a 4:2:0 dst keeps its own chroma offset). The two
 * records must not share a byte. Only the turned pixels are written; dst's fields stay as they
 * are. Results: 0; PX_ERROR_NULL_PARAM for a null record or buffer; PX_ERROR_INVALID_PARAM for an
 * angle that is no multiple of 90, formats that differ or buffers that overlap;
 * PX_ERROR_INVALID_SIZE for a record that does not hold its pixels or a dst of another size;
 * PX_ERROR_ALLOC_FAILED when the temporary RGBA images of a format other than the RGB orders
 * cannot be made. On failure dst is untouched. */
KIV_EXPORT int PXImage_rotateInto(const PXImage* src, PXImage* dst, int angle);

/* Draws src into dst as EXIF orientation `orientation` (1 to 8) asks it to be shown, and leaves
 * src as it is: 1 copies, 2 mirrors left to right, 3 turns by 180 degrees, 4 mirrors top to
 * bottom, 5 transposes (mirrors about the top-left to bottom-right diagonal), 6 turns a quarter
 * clockwise, 7 transverses (mirrors about the other diagonal), 8 turns a quarter
 * counter-clockwise. Result pixel (x, y) is, for a w x h src: 1 (x, y); 2 (w-1-x, y);
 * 3 (w-1-x, h-1-y); 4 (x, h-1-y); 5 (y, x); 6 (y, h-1-x); 7 (w-1-y, h-1-x); 8 (w-1-y, x).
 * GREY and the RGB orders (RGB8, BGR8, RGBA, BGRA, ARGB, ABGR), odd sizes included, and the 4:2:0
 * formats (NV21, NV12, YV12, YUVP) of even width and height, whose chroma moves with its 2 x 2
 * blocks, unresampled (a 4:2:0 record keeps its own chroma offset). dst must have a buffer, src's
 * format, src's width and height (its height x width for 5 to 8), and hold its pixels; the two
 * records must not share a byte. Only the pixels are written; dst's fields stay as they are. The
 * call needs no memory of its own, so it never fails for want of it. Results: 0;
 * PX_ERROR_NULL_PARAM for a null record or buffer; PX_ERROR_INVALID_PARAM for an orientation
 * outside 1 to 8, formats that differ or buffers that overlap; PX_ERROR_UNSUPPORTED for a 4:2:2 or
 * unknown format; PX_ERROR_INVALID_SIZE for a record that does not hold its pixels, a dst of
 * another size or a 4:2:0 record of an odd side. On failure dst is untouched. */
KIV_EXPORT int PXImage_orientInto(const PXImage* src, PXImage* dst, int orientation);

/* Scales an RGBA image to dst's width and height, nearest neighbour (a result pixel takes the
 * source pixel under its centre). A dst without a buffer is given one. */
KIV_EXPORT int PXImage_scale(const PXImage* src, PXImage* dst);

/* Compresses the image into a new PX_FORMAT_JPEG record (PXImage.h: the record holds the whole
 * stream, `size` its length, width and height those of the image) owned by the caller, or null. A quality
 * outside 1 to 100 means 85. */
KIV_EXPORT PXImage* PXImage_encodeToJpeg(const PXImage* img, int quality);

/* Decodes a JPEG or PNG stream into img, in the format img names; width and height take the
 * decoded image's. A buffer img already has must hold the decoded image in that format (its
 * recorded size, or the required size of the header as it was before the call). */
KIV_EXPORT int PXImage_decodeFromJpeg(PXImage* img, const void* buffer, unsigned length);

/* Writes the image as a JPEG file when the name contains ".jpg" or ".jpeg" in any letter case,
 * otherwise as a PNG file. */
KIV_EXPORT int PXImage_saveToFile(const PXImage* img, const char* path, int quality);

/* Reads the whole file and decodes it into img; a file that no decoder can read but that is at
 * least as long as img's header requires (and as its recorded size) is taken as img's raw pixels.
 * A picture that decodes but cannot be given in img's format fails with that reason. */
KIV_EXPORT int PXImage_loadFromFile(PXImage* img, const char* path);

KIV_EXTERN_C_END

#ifdef __cplusplus
/* Length of the open file in bytes, or -1; the stream's position is unchanged. */
KIV_EXPORT int fsize(FILE* stream);
#endif

#endif
