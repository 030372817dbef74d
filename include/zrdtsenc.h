/* zrdtsenc: a real-time 5.1 encoder to DTS Coherent Acoustics core frames in IEC 61937
 * bursts.
 *
 * Input: 48 kHz interleaved six-channel PCM in the channel order L, R, C, LFE, Ls, Rs, as
 * signed 16-bit integers, 32-bit floats or 64-bit floats in native byte order (floats on the
 * scale -1.0..+1.0; NaN is taken as 0 and values beyond full scale are clipped).
 * Output: one 2048-byte burst per 512 sample frames; bytes 8..2038 of a burst hold the
 * 2031-byte core frame, as 16-bit words stored low byte first, ready for an S/PDIF or HDMI
 * output (or a WAV file played bit-perfect).
 *
 * The encoder delays the audio by 480 samples (ZRDTSENC_CODEC_DELAY): input sample n is
 * decoded at output position n + 480. zrdtsenc_drain() pushes that tail out at the end of a
 * stream, so that every input sample is decodable.
 *
 * Threading: one encoder is used by one thread at a time (calls on one encoder must not
 * overlap); different encoders may run concurrently on any threads. An encoder's bursts
 * depend only on the samples it was given since it was created or reset, never on the
 * calling thread or on other encoders.
 *
 * Memory: all memory is allocated by zrdtsenc_create(); encoding allocates nothing.
 * No function blocks, and none keeps a pointer to caller memory beyond the call.
 */
#ifndef ZRDTSENC_H
#define ZRDTSENC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define ZRDTSENC_EXPORT
#elif defined(__GNUC__)
#define ZRDTSENC_EXPORT __attribute__((visibility("default")))
#else
#define ZRDTSENC_EXPORT
#endif

#define ZRDTSENC_VERSION_MAJOR 0
#define ZRDTSENC_VERSION_MINOR 1
#define ZRDTSENC_VERSION_PATCH 0

#define ZRDTSENC_SAMPLE_RATE 48000
#define ZRDTSENC_CHANNELS 6
#define ZRDTSENC_FRAME_SAMPLES 512   /* sample frames per burst */
#define ZRDTSENC_BURST_BYTES 2048    /* bytes of one IEC 61937 burst */
#define ZRDTSENC_CORE_FRAME_BYTES 2031 /* bytes of the core frame inside a burst */
#define ZRDTSENC_CODEC_DELAY 480     /* samples between input and decoded output */

/* Sample formats of the input. */
typedef enum zrdtsenc_format {
  ZRDTSENC_FORMAT_S16 = 0, /* int16_t, 12 bytes per sample frame */
  ZRDTSENC_FORMAT_F32 = 1, /* float, 24 bytes per sample frame */
  ZRDTSENC_FORMAT_F64 = 2  /* double, 48 bytes per sample frame */
} zrdtsenc_format;

/* Result codes: 0 is success, every error is negative. */
typedef enum zrdtsenc_result {
  ZRDTSENC_OK = 0,
  ZRDTSENC_ERROR_INVALID_ARGUMENT = -1, /* null pointer or unknown format */
  ZRDTSENC_ERROR_OUT_OF_MEMORY = -2,    /* zrdtsenc_create() could not allocate */
  ZRDTSENC_ERROR_UNSUPPORTED_CPU = -3,  /* the processor lacks SSE2 (x86 only) */
  ZRDTSENC_ERROR_STOPPED = -4,          /* the burst callback asked to stop */
  ZRDTSENC_ERROR_FAILED = -5            /* an internal failure; the encoder needs a reset */
} zrdtsenc_result;

typedef struct zrdtsenc zrdtsenc;

/* Receives each finished burst, in stream order, during the call that completed it.
 * `burst` points to ZRDTSENC_BURST_BYTES bytes that are valid only during the callback.
 * Return 0 to go on; any other value stops the call, which then returns
 * ZRDTSENC_ERROR_STOPPED (the burst counts as delivered; input after it stays unconsumed,
 * see zrdtsenc_encode()). The callback must not call into the same encoder. */
typedef int (*zrdtsenc_burst_callback)(void* user, const uint8_t* burst);

/* The library's version as "MAJOR.MINOR.PATCH"; a static string. */
ZRDTSENC_EXPORT const char* zrdtsenc_version(void);

/* A static English text for a result code ("unknown result" for any other value). */
ZRDTSENC_EXPORT const char* zrdtsenc_strerror(int result);

/* The stream's fixed sizes, as the macros above give them: 512 sample frames per burst,
 * 2048 bytes per burst, 480 samples of codec delay. */
ZRDTSENC_EXPORT size_t zrdtsenc_frame_samples(void);
ZRDTSENC_EXPORT size_t zrdtsenc_burst_bytes(void);
ZRDTSENC_EXPORT size_t zrdtsenc_codec_delay(void);

/* Bytes of one sample frame (all six channels) in `format`: 12, 24 or 48; 0 for an unknown
 * format. */
ZRDTSENC_EXPORT size_t zrdtsenc_sample_frame_bytes(int format);

/* Creates an encoder for input in `format` and stores it in *encoder: ZRDTSENC_OK, or
 * INVALID_ARGUMENT (null encoder, unknown format), OUT_OF_MEMORY or UNSUPPORTED_CPU with
 * *encoder set to null (when encoder is not null). */
ZRDTSENC_EXPORT int zrdtsenc_create(int format, zrdtsenc** encoder);

/* Releases the encoder and everything it holds. Null is ignored. Gathered input that was
 * not flushed or drained is dropped. */
ZRDTSENC_EXPORT void zrdtsenc_destroy(zrdtsenc* encoder);

/* Takes `bytes` bytes of input (any count, also parts of a sample frame; `samples` may be
 * null when bytes is 0) and calls `callback` once for each burst completed, in order. Every
 * byte is consumed unless the callback stops the call: then *consumed (when not null) tells
 * how many bytes were taken, up to the end of the frame of the last delivered burst, and the
 * caller passes the rest again later. On success *consumed = bytes.
 * Returns ZRDTSENC_OK, INVALID_ARGUMENT (null encoder or callback, null samples with
 * bytes > 0; nothing consumed, *consumed = 0), STOPPED, or FAILED (an internal failure;
 * *consumed as for STOPPED). */
ZRDTSENC_EXPORT int zrdtsenc_encode(zrdtsenc* encoder, const void* samples, size_t bytes,
                                    zrdtsenc_burst_callback callback, void* user,
                                    size_t* consumed);

/* Ends the current frame: when input is gathered, it is padded with silence to a whole
 * frame and encoded (one callback); with nothing gathered nothing happens. The stream goes
 * on: the next input starts a new frame of the same stream. An input of N sample frames
 * followed by a flush gives ceil(N / 512) bursts, the last 480 samples of which are not yet
 * decodable. A trailing part of a sample frame is completed with zero bytes. Returns
 * ZRDTSENC_OK, INVALID_ARGUMENT, STOPPED (the burst counts as delivered) or FAILED. */
ZRDTSENC_EXPORT int zrdtsenc_flush(zrdtsenc* encoder, zrdtsenc_burst_callback callback,
                                   void* user);

/* Ends the stream so that every input sample is decodable: encodes the gathered input and
 * as much silence as the codec delay needs, so that a stream of N >= 1 sample frames gives
 * ceil((N + 480) / 512) bursts in all (at most two callbacks here), then starts a new stream
 * as zrdtsenc_reset() does. A stream without samples gives no burst. After flushes in the
 * middle of a stream, N counts the silence they padded with. Returns ZRDTSENC_OK,
 * INVALID_ARGUMENT, STOPPED (the encoder then still holds the rest of the tail: drain again
 * to finish it) or FAILED. */
ZRDTSENC_EXPORT int zrdtsenc_drain(zrdtsenc* encoder, zrdtsenc_burst_callback callback,
                                   void* user);

/* Starts a new stream: gathered input is dropped and the encoder behaves as one just
 * created with the same format. Returns ZRDTSENC_OK or INVALID_ARGUMENT (null encoder). */
ZRDTSENC_EXPORT int zrdtsenc_reset(zrdtsenc* encoder);

/* Whole sample frames gathered towards the next burst (0..511); 0 for a null encoder. */
ZRDTSENC_EXPORT size_t zrdtsenc_pending_samples(const zrdtsenc* encoder);

#ifdef __cplusplus
}
#endif

#endif /* ZRDTSENC_H */
