/* The core frame inside an IEC 61937 burst, as a raw .dts stream stores it. */
#ifndef ZRDTS_GST_CORE_FRAME_H
#define ZRDTS_GST_CORE_FRAME_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of the core frame that `burst` (2048 bytes) carries, from the burst's length word
 * (which counts bits); 0 when the burst has no preamble, is not of a DTS type, or its length
 * does not fit the burst. */
size_t zrdts_core_frame_length (const uint8_t * burst);

/* Writes the core frame of `burst` to `frame` (zrdts_core_frame_length() bytes, which must
 * be > 0): the burst stores 16-bit words low byte first after its 8-byte preamble, a .dts
 * stream stores them high byte first, so each word's bytes are swapped; of an odd length's
 * last word only the high byte belongs to the frame. */
void zrdts_core_frame_copy (const uint8_t * burst, size_t length, uint8_t * frame);

#ifdef __cplusplus
}
#endif

#endif
