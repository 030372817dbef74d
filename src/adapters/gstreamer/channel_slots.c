/*
 * Turns the stream's channel positions into a table of encoder slots and moves samples by it. The
 * table must come from a zrdts_channel_slots call that returned TRUE, because the reorder uses its
 * entries unchecked as output offsets.
 */
#include "channel_slots.h"

#include <string.h>

/* Writes `side` just for the side pair, so the caller must preset it to FALSE. */
static gint
slot_of (GstAudioChannelPosition position, gboolean * side)
{
  switch (position) {
    case GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT:
      return 0;
    case GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT:
      return 1;
    case GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER:
      return 2;
    case GST_AUDIO_CHANNEL_POSITION_LFE1:
      return 3;
    case GST_AUDIO_CHANNEL_POSITION_REAR_LEFT:
      return 4;
    case GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT:
      return 5;
    case GST_AUDIO_CHANNEL_POSITION_SIDE_LEFT:
      *side = TRUE;
      return 4;
    case GST_AUDIO_CHANNEL_POSITION_SIDE_RIGHT:
      *side = TRUE;
      return 5;
    default:
      return -1;
  }
}

gboolean
zrdts_channel_slots (const GstAudioChannelPosition positions[ZRDTS_CHANNELS],
    gint slots[ZRDTS_CHANNELS])
{
  guint taken = 0, sides = 0;
  gint i;
  for (i = 0; i < ZRDTS_CHANNELS; i++) {
    gboolean side = FALSE;
    gint slot = slot_of (positions[i], &side);
    /* The sign test must come first, as a shift by -1 is undefined. Six channels without a repeat
       fill all six slots, so no final test for gaps is needed. */
    if (slot < 0 || (taken & (1u << slot)) != 0)
      return FALSE;
    taken |= 1u << slot;
    sides += side ? 1 : 0;
    slots[i] = slot;
  }
  /* Both surrounds from one pair: a side left with a rear right is no 5.1 layout. */
  return sides == 0 || sides == 2;
}

gboolean
zrdts_channel_slots_identity (const gint slots[ZRDTS_CHANNELS])
{
  gint i;
  for (i = 0; i < ZRDTS_CHANNELS; i++) {
    if (slots[i] != i)
      return FALSE;
  }
  return TRUE;
}

void
zrdts_channel_slots_reorder (const gint slots[ZRDTS_CHANNELS], gsize width,
    const guint8 * in, guint8 * out, gsize frames)
{
  /* With 2-byte samples a frame is 12 bytes, and slots[2] = 3 moves bytes 4-5 to 6-7. */
  const gsize frame_bytes = width * ZRDTS_CHANNELS;
  gsize n;
  gint i;
  for (n = 0; n < frames; n++) {
    for (i = 0; i < ZRDTS_CHANNELS; i++)
      memcpy (out + slots[i] * width, in + i * width, width);
    in += frame_bytes;
    out += frame_bytes;
  }
}
