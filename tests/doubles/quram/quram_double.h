/* Control of the test library that exports the Quram codec functions. A test opens the library
 * with global symbols (so that the codec interface finds the functions) and finds
 * kivquram_control_of() and kivquram_reset() in it with dlsym. */
#ifndef KIV_TESTS_QURAM_DOUBLE_H
#define KIV_TESTS_QURAM_DOUBLE_H

#ifdef __cplusplus
extern "C" {
#endif

struct kivquram_control {
    /* Settings: what each function returns (1 is success) and reports. */
    int infoResult;
    int infoWidth;
    int infoHeight;
    int decodeResult;
    int encodeResult;
    int encodeLength; /* bytes of stream handed out on success */

    /* What happened. */
    int infoCalls;
    int decodeCalls;
    int encodeCalls;
    const void* infoData;
    int infoZero;
    int infoSize;
    const void* decodeData;
    void* decodeOut;
    int decodeSize;
    int decodeCode;
    int decodeOne;
    const void* encodePixels;
    int encodeWidth;
    int encodeHeight;
    int encodeCode;
    int encodeQuality;
    void* encodeResultBuffer;
};

typedef struct kivquram_control* (*kivquram_control_fn)(void);
/* Settings back to "succeed, 64 x 32, 100-byte stream", counters to 0. */
typedef void (*kivquram_reset_fn)(void);

/* The byte written at offset i of a decoded image and of an encoded stream's body. */
#define KIVQURAM_PATTERN(i) ((unsigned char)(0xA0 + ((i) % 7)))

#ifdef __cplusplus
}
#endif

#endif
