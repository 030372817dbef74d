/* Placing GStreamer's 5.1 channels into the encoder's slots L, R, C, LFE, Ls, Rs. */
#ifndef ZRDTS_GST_CHANNEL_SLOTS_H
#define ZRDTS_GST_CHANNEL_SLOTS_H

#include <gst/audio/audio.h>

G_BEGIN_DECLS

#define ZRDTS_CHANNELS 6

/* For each of the six channels in `positions` (stream order), the encoder slot it goes to
 * (0 L, 1 R, 2 C, 3 LFE, 4 Ls, 5 Rs) in `slots`. TRUE when the positions are exactly a 5.1
 * set (rear or side surrounds, not mixed, none twice); FALSE otherwise, `slots` then
 * undefined. */
gboolean zrdts_channel_slots (const GstAudioChannelPosition positions[ZRDTS_CHANNELS],
    gint slots[ZRDTS_CHANNELS]);

/* TRUE when every channel goes to the slot of its own index (no reordering needed). */
gboolean zrdts_channel_slots_identity (const gint slots[ZRDTS_CHANNELS]);

/* Copies `frames` sample frames of six channels, `width` bytes per sample (2, 4 or 8),
 * from `in` to `out`, channel i of each frame into slot slots[i]. The buffers must not
 * overlap. */
void zrdts_channel_slots_reorder (const gint slots[ZRDTS_CHANNELS], gsize width,
    const guint8 * in, guint8 * out, gsize frames);

G_END_DECLS

#endif
