/* Controllable stand-ins for the outside colour converters. Tests open the double themselves
 * (which also keeps it loaded across the library's own dlclose) and read what it was given. */
#ifndef KIV_CSC_DOUBLE_H
#define KIV_CSC_DOUBLE_H

#ifdef __cplusplus
extern "C" {
#endif

/* "libcsc.so": the last call of either entry point. */
struct csc_double_call {
    int calls;
    char entry; /* 'N': the _NEON entry, 'P': the plain one */
    unsigned char* y;
    unsigned char* uv;
    unsigned char* argb;
    int width;
    int height;
};
typedef const struct csc_double_call* (*csc_double_last_call_fn)(void);

/* "libpxcore_csc.so": everything the module was asked. */
struct pxcsc_double_state {
    int inits;
    int converts;
    int releases;
    int width, height;
    unsigned srcFormat, dstFormat;
    void* context;        /* what init returned */
    void* convertContext; /* what convert and release were given */
    void* releaseContext;
    const void* src;
    void* dst;
    int srcWidthSeen; /* src->width read through the record layout */
};
typedef const struct pxcsc_double_state* (*pxcsc_double_state_fn)(void);

/* What convert returns in the "positive" variant. */
#define PXCSC_DOUBLE_POSITIVE_RESULT 7

#ifdef __cplusplus
}
#endif

#endif
