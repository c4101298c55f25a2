/* One-call JPEG functions: a raw image or a JPEG stream in memory in, a new buffer with the other
 * one out. Every non-null result is allocated with malloc and belongs to the caller, who frees it
 * with free(). The inputs are only read. FourCC codes are the PX_FORMAT_* values of PXImage.h. */
#ifndef KIV_FASTJPEG_H
#define KIV_FASTJPEG_H

#include "kiv_export.h"

KIV_EXTERN_C_BEGIN

/* RGBA, BGRA or planar YUV (PX_FORMAT_RGBA, PX_FORMAT_BGRA, PX_FORMAT_YUVP) to JPEG through the
 * Quram codec functions found among the libraries already loaded; null when they are not there.
 * A quality outside 1 to 100 means 85. *outSize receives the stream's length. */
KIV_EXPORT void* fastJpegEncode(const void* inBuffer, int width, int height, unsigned fourcc, int* outSize,
                                int quality);

/* NV21 or BGRA to JPEG through the codec interface. The result keeps the capacity estimated for
 * the quality; its first *outSize bytes are the stream. outSize may be null. */
KIV_EXPORT void* fastJpegEncodeNV21(int* outSize, const void* inBuffer, int inBufSize, int width, int height,
                                    int quality);
KIV_EXPORT void* fastJpegEncodeBGRA(int* outSize, const void* inBuffer, int inBufSize, int width, int height,
                                    int quality);

/* JPEG to raw pixels in `fourcc`: through the Quram codec for RGBA, BGRA and YUVP when it is
 * available, else through the codec interface for NV21, NV12, YUVP, YUYV, YVYU and BGRA. The
 * image's dimensions go through width and height, which must not be null. The buffer holds at
 * least PXImage_requiredSize(width, height, fourcc) bytes, every one defined. */
KIV_EXPORT void* fastJpegDecode(const void* data, int size, int* width, int* height, unsigned fourcc);

/* JPEG to NV21 through the ArcSoft codec plug-in only. width and height may be null. */
KIV_EXPORT void* fastJpegDecodeNV21(const void* data, int size, int* width, int* height);

KIV_EXTERN_C_END

#endif
