/* Marks the declarations that form the public interface of libkivjpeginterface.so.
 * Everything else in the library is compiled with hidden visibility. */
#ifndef KIV_EXPORT_H
#define KIV_EXPORT_H

#define KIV_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define KIV_EXTERN_C_BEGIN extern "C" {
#define KIV_EXTERN_C_END }
#else
#define KIV_EXTERN_C_BEGIN
#define KIV_EXTERN_C_END
#endif

#endif
