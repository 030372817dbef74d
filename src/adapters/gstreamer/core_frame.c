#include "core_frame.h"

enum
{
  BURST_BYTES = 2048,
  PREAMBLE_BYTES = 8,
};

static unsigned
burst_word (const uint8_t * burst, int index)
{
  return (unsigned) burst[2 * index] | ((unsigned) burst[2 * index + 1] << 8);
}

size_t
zrdts_core_frame_length (const uint8_t * burst)
{
  /* Pa and Pb are the sync words, the low 5 bits of Pc the data type (11..13: DTS types
   * I..III), Pd the payload length in bits. */
  if (burst_word (burst, 0) != 0xF872 || burst_word (burst, 1) != 0x4E1F)
    return 0;
  unsigned type = burst_word (burst, 2) & 0x1F;
  if (type < 11 || type > 13)
    return 0;
  size_t length = (burst_word (burst, 3) + 7) / 8;
  if (length > BURST_BYTES - PREAMBLE_BYTES)
    return 0;
  return length;
}

void
zrdts_core_frame_copy (const uint8_t * burst, size_t length, uint8_t * frame)
{
  const uint8_t *payload = burst + PREAMBLE_BYTES;
  size_t i;
  for (i = 0; i + 1 < length; i += 2) {
    frame[i] = payload[i + 1];
    frame[i + 1] = payload[i];
  }
  if (length % 2 != 0)
    frame[length - 1] = payload[length];
}
