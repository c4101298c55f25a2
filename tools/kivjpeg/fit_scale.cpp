#include "fit_scale.h"

#include <algorithm>
#include <cmath>

#include "kivcodec.h"


namespace kivjpeg {

void fitInside(double w, double h, int boxW, int boxH, int& outW, int& outH) {
    // A side of 0 leaves that side free: the other alone sets the scale.
    const double byWidth = boxW ? boxW / w : 1e9, byHeight = boxH ? boxH / h : 1e9;
    const double scale = std::min(byWidth, byHeight);
    const long long widest = boxW ? boxW : 65535, tallest = boxH ? boxH : 65535;
    outW = static_cast<int>(std::max(1LL, std::min(widest, std::llround(w * scale))));
    outH = static_cast<int>(std::max(1LL, std::min(tallest, std::llround(h * scale))));
}

int shrinkOnLoad(int w, int h, int targetW, int targetH) {
    // At least twice the target is kept, as vipsthumbnail keeps it: libjpeg's scaled inverse DCT aliases
    // fine texture that a filter over the last factor of 2 averages away.
    for (int d : {8, 4, 2})
        if ((w + d - 1) / d >= 2LL * targetW && (h + d - 1) / d >= 2LL * targetH) return d;
    return 1;
}

Record filteredScale(const PXImage* img, const Region& covered, int w, int h) {
    const unsigned format = img->format;
    const int channels = format == PX_FORMAT_RGB8 ? 3 : format == PX_FORMAT_RGBA ? 4 : format == PX_FORMAT_GREY ? 1 : 0;
    if (!channels || w < 1 || h < 1) return Record();
    Record out(PXImage_createNew(w, h, format));
    if (!out || !out->data) return Record();
    const kivcodec_planes from{format,
                               img->width,
                               img->height,
                               {img->width * channels, 0, 0},
                               {img->data, nullptr, nullptr}};
    const kivcodec_planes to{format, w, h, {w * channels, 0, 0}, {out->data, nullptr, nullptr}};
    kivcodec_resample_options options;
    kivcodec_resample_options_init(&options);
    options.region_x = covered.x;
    options.region_y = covered.y;
    options.region_width = covered.width;
    options.region_height = covered.height;
    kivcodec_context* ctx = kivcodec_create();
    const int status = ctx ? kivcodec_resample(ctx, &from, &options, &to) : KIVCODEC_ERROR_OUT_OF_MEMORY;
    kivcodec_destroy(ctx);
    return status == KIVCODEC_OK ? std::move(out) : Record();
}

}  // namespace kivjpeg
