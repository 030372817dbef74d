// The library's constant facts: version, result texts, stream sizes.
#include "zrdtsenc.h"

#define ZRDTSENC_TEXT(x) #x
// The extra macro level is needed because # does not expand its operand. Arguments passed through
// here are expanded first, so 1, 2 and 3 give "1.2.3" and not the names of the version macros.
#define ZRDTSENC_VERSION_TEXT(major, minor, patch) \
  ZRDTSENC_TEXT(major) "." ZRDTSENC_TEXT(minor) "." ZRDTSENC_TEXT(patch)

extern "C" {

const char* zrdtsenc_version(void) {
  return ZRDTSENC_VERSION_TEXT(ZRDTSENC_VERSION_MAJOR, ZRDTSENC_VERSION_MINOR,
                               ZRDTSENC_VERSION_PATCH);
}

const char* zrdtsenc_strerror(int result) {
  switch (result) {
    case ZRDTSENC_OK: return "success";
    case ZRDTSENC_ERROR_INVALID_ARGUMENT: return "invalid argument";
    case ZRDTSENC_ERROR_OUT_OF_MEMORY: return "out of memory";
    case ZRDTSENC_ERROR_UNSUPPORTED_CPU: return "the processor lacks SSE2";
    case ZRDTSENC_ERROR_STOPPED: return "stopped by the burst callback";
    case ZRDTSENC_ERROR_FAILED: return "internal failure; the encoder needs a reset";
    // A number outside the list still gives a text, so the caller can print the result without a
    // null check.
    default: return "unknown result";
  }
}

size_t zrdtsenc_frame_samples(void) { return ZRDTSENC_FRAME_SAMPLES; }
size_t zrdtsenc_burst_bytes(void) { return ZRDTSENC_BURST_BYTES; }
size_t zrdtsenc_codec_delay(void) { return ZRDTSENC_CODEC_DELAY; }

// Six channels times the sample size: 6 * 2, 6 * 4 and 6 * 8 bytes. The 0 for an unknown format is
// also how zrdtsenc_create recognises one.
size_t zrdtsenc_sample_frame_bytes(int format) {
  switch (format) {
    case ZRDTSENC_FORMAT_S16: return 12;
    case ZRDTSENC_FORMAT_F32: return 24;
    case ZRDTSENC_FORMAT_F64: return 48;
    default: return 0;
  }
}

}  // extern "C"
