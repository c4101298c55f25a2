/* The codec interface is a C header: this file compiles it as C. */
#include "kivcodec.h"

#include <stdlib.h>
#include <string.h>

size_t kivtest_kivcodec_sizes_from_c(size_t* sizes, size_t count) {
    const size_t all[6] = {sizeof(kivcodec_planes),         sizeof(kivcodec_segment), sizeof(kivcodec_warnings),
                           sizeof(kivcodec_decode_options), sizeof(kivcodec_header),  sizeof(kivcodec_encode_options)};
    size_t i;
    for (i = 0; i < count && i < 6; ++i) sizes[i] = all[i];
    return i;
}

/* A round trip through the interface as a C program makes it: a JPEG decoded into NV21 planes
 * of the caller's with padded rows, encoded again with a comment, and the comment read back.
 * 0 on success, else the step that failed (1 to 6). */
int kivtest_kivcodec_round_trip_from_c(const void* jpeg, size_t size, int* width, int* height) {
    kivcodec_context* ctx = kivcodec_create();
    kivcodec_header header;
    kivcodec_decode_options in;
    kivcodec_planes planes;
    kivcodec_encode_options out;
    kivcodec_segment comment;
    const kivcodec_segment* kept = NULL;
    size_t count = 0, i;
    void* stream = NULL;
    size_t streamSize = 0;
    unsigned char* buffer = NULL;
    int step = 0;
    static const unsigned char text[] = "from C";
    if (!ctx) return 1;
    header.size = sizeof header;
    kivcodec_decode_options_init(&in);
    in.format = 0x3132564Eu; /* NV21 */
    if (kivcodec_read_header(ctx, jpeg, size, &in, &header) != KIVCODEC_OK) step = 2;
    if (!step) {
        const int w = header.output_width, h = header.output_height, stride = w + 16;
        buffer = (unsigned char*)malloc((size_t)stride * (size_t)(h + (h + 1) / 2));
        planes.format = in.format;
        planes.width = w;
        planes.height = h;
        planes.stride[0] = planes.stride[1] = stride;
        planes.stride[2] = 0;
        planes.data[0] = buffer;
        planes.data[1] = buffer ? buffer + (size_t)stride * (size_t)h : NULL;
        planes.data[2] = NULL;
        if (!buffer || kivcodec_decode_into(ctx, jpeg, size, &in, &planes) != KIVCODEC_OK) step = 3;
        *width = w;
        *height = h;
    }
    if (!step) {
        kivcodec_encode_options_init(&out);
        comment.marker = 0xFE;
        comment.length = (uint32_t)(sizeof text - 1);
        comment.data = text;
        out.segments = &comment;
        out.segment_count = 1;
        if (kivcodec_encode(ctx, &planes, &out, &stream, &streamSize) != KIVCODEC_OK) step = 4;
    }
    if (!step) {
        in.flags = KIVCODEC_DECODE_METADATA;
        if (kivcodec_read_header(ctx, stream, streamSize, &in, &header) != KIVCODEC_OK ||
            kivcodec_get_segments(ctx, &kept, &count) != KIVCODEC_OK)
            step = 5;
    }
    if (!step) {
        step = 6;
        for (i = 0; i < count; ++i)
            if (kept[i].marker == 0xFE && kept[i].length == sizeof text - 1 &&
                memcmp(kept[i].data, text, sizeof text - 1) == 0)
                step = 0;
    }
    kivcodec_free(stream);
    free(buffer);
    kivcodec_destroy(ctx);
    return step;
}
