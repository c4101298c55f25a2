/*
 * Maps a status code to a short fixed English phrase; the strings are literals that live as long
 * as the program, so a caller may keep the pointer and must not free it, and a code without a case
 * yields "unknown status" instead of null.
 */
#include "kivcodec.h"

extern "C" const char* kivcodec_status_text(int status) {
    switch (status) {
        case KIVCODEC_OK: return "success";
        case KIVCODEC_ERROR_INVALID_ARGUMENT: return "invalid argument";
        case KIVCODEC_ERROR_UNSUPPORTED: return "not supported";
        case KIVCODEC_ERROR_CORRUPT_DATA: return "corrupt data";
        case KIVCODEC_ERROR_TRUNCATED: return "data ends early";
        case KIVCODEC_ERROR_LIMIT: return "over a decode limit";
        case KIVCODEC_ERROR_OUT_OF_MEMORY: return "out of memory";
        case KIVCODEC_ERROR_IO: return "input or output failed";
        case KIVCODEC_ERROR_STRICT: return "warning in strict mode";
        case KIVCODEC_ERROR_BUFFER_TOO_SMALL: return "output buffer too small";
        case KIVCODEC_ERROR_NOT_AN_IMAGE: return "not a JPEG, PNG, PNM or BMP file";
        case KIVCODEC_ERROR_INTERNAL: return "internal failure";
        default: return "unknown status";
    }
}
