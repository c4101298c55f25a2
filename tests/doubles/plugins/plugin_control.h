/* Control of the test codec plug-ins. The plug-ins and the test link this one small library, so
 * both see the same settings and counters. */
#ifndef KIV_TESTS_PLUGIN_CONTROL_H
#define KIV_TESTS_PLUGIN_CONTROL_H

#ifdef __cplusplus
extern "C" {
#endif

#define KIVDOUBLE_API __attribute__((visibility("default")))

enum kivdouble_plugin { KIVDOUBLE_BOARD = 0, KIVDOUBLE_QURAM = 1, KIVDOUBLE_ARCSOFT = 2, KIVDOUBLE_PLUGINS = 3 };
enum kivdouble_side { KIVDOUBLE_ENCODER = 0, KIVDOUBLE_DECODER = 1 };

/* One entry point of one plug-in. */
struct kivdouble_control {
    /* Settings. */
    int refuse;       /* the entry point returns null */
    int status;       /* what encode()/decode() return; 0 does the work */
    int shared;       /* hand out one object and count its holders, like a shared backend */
    int streamSize;   /* encoder: bytes of stream written (at most outBufSize) */
    int reportWidth;  /* decoder: width written back into the job; 0 keeps the job's */
    int reportHeight; /* decoder: height written back; 0 keeps the job's */

    /* What happened. */
    int entryCalls;
    int created; /* objects constructed */
    int deleted; /* objects destroyed */
    int runs;    /* encode()/decode() calls */

    /* The job as the entry point saw it (fields as int; pointers as non-null flags). */
    int seenJob;
    int seenFormat;
    int seenWidth;
    int seenHeight;
    int seenInBufSize;
    int seenOutBufSize;
    int seenQuality;
    int seenInBuf;
    int seenOutBuf;
    const void* seenOutBufAddress; /* the output buffer itself, to compare with what a caller got */
};

KIVDOUBLE_API struct kivdouble_control* kivdouble_control_of(int plugin, int side);
/* Every setting back to "accept, succeed", every counter to 0. */
KIVDOUBLE_API void kivdouble_reset(void);

/* The byte the doubles write at offset i of their output: distinguishes their output from
 * anything else and shows how far they wrote. */
#define KIVDOUBLE_PATTERN(plugin, i) ((unsigned char)(0x40 + 0x10 * (plugin) + ((i) % 13)))

#ifdef __cplusplus
}
#endif

#endif
