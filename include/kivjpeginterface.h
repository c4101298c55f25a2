/* libkivjpeginterface: one interface to JPEG compression and decompression, whatever engine the
 * device has, plus a small image toolkit. This umbrella header includes every public header.
 * The codec interface is C++; the one-call functions, kivcodec, the toolkit and the diagnostics
 * are C. */
#ifndef KIVJPEGINTERFACE_H
#define KIVJPEGINTERFACE_H

#include "kiv_export.h"

/* Diagnostics: logging hook, error codes, timing probe, sort. */
#include "RWLog.h"
#include "kivsort.h"
#ifdef __cplusplus
#include "TimeStat.h"
#endif

/* Image toolkit. */
#include "PXImage.h"
#include "PXImageOps.h"
#include "PXConverter.h"

/* One-call JPEG functions. */
#include "fastjpeg.h"

/* The library's own codec interface: decode and encode with options, metadata and warnings. */
#include "kivcodec.h"

/* JPEG codec interface and built-in backends. */
#ifdef __cplusplus
#include "KivJpegCodec.h"
#include "KivJpegLibjpeg.h"
#include "KivJpegSkia.h"
#endif

#endif
