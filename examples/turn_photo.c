/* The toolkit round trip of the README, as it stands there: load a JPEG, take its largest part of
 * even width and height as an NV21 frame, give it a quarter turn and save it as PNG.
 *
 *   kivjpeg_turn_photo INPUT.jpg OUTPUT.png
 */
#include <stdio.h>

#include <kivjpeginterface.h>

/* The function is shown in the README as it stands here, its comments aligned by hand. */
/* clang-format off */
/* NV21 keeps one chroma pair for every 2 x 2 block of pixels, so the toolkit converts (and with
 * that turns and saves) NV21 frames of even width and height only. A picture with an odd side,
 * such as the bundled 227 x 149 one, is read as RGBA and cut to its even part first.
 * 0, or a negative PX_ERROR_* code. */
int turnPhoto(const char* jpegPath, const char* pngPath) {
    PXImage* rgba = PXImage_createEmpty(0, 0, PX_FORMAT_RGBA);
    PXImage* even = NULL;
    PXImage* nv21 = NULL;
    int rc = PXImage_loadFromFile(rgba, jpegPath);    /* decodes into RGBA */
    if (rc == 0) {
        even = PXImage_createEmpty(rgba->width & ~1, rgba->height & ~1, PX_FORMAT_RGBA);
        rc = PXImage_crop(rgba, even, 0, 0);          /* the top-left even part */
    }
    if (rc == 0) {
        nv21 = PXImage_copyAndConvert(even, PX_FORMAT_NV21);
        if (!nv21) rc = PX_ERROR_ALLOC_FAILED;
    }
    if (rc == 0) rc = PXImage_rotate(nv21, 90);        /* a quarter turn, counter-clockwise */
    if (rc == 0) rc = PXImage_saveToFile(nv21, pngPath, 90);
    PXImage_destroy(nv21);
    PXImage_destroy(even);
    PXImage_destroy(rgba);
    return rc;
}
/* clang-format on */

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s INPUT.jpg OUTPUT.png\n", argv[0]);
        return 2;
    }
    const int rc = turnPhoto(argv[1], argv[2]);
    if (rc != 0) fprintf(stderr, "turnPhoto: %d\n", rc);
    return rc == 0 ? 0 : 1;
}
