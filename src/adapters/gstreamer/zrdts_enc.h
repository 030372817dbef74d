/* zrdtsenc, the GStreamer element: a GstAudioEncoder that takes 48 kHz 5.1 PCM and gives
 * DTS Coherent Acoustics core frames (audio/x-dts, framed, one frame of 512 samples per
 * buffer) or the same frames in 2048-byte IEC 61937 bursts (audio/x-raw S16LE stereo, for a
 * bit-perfect S/PDIF or HDMI sink), whichever downstream accepts first. It encodes through
 * the library's public C API (zrdtsenc.h) only. */
#ifndef ZRDTS_GST_ENC_H
#define ZRDTS_GST_ENC_H

#include <gst/audio/gstaudioencoder.h>
#include <gst/gst.h>

#include "zrdtsenc.h"

G_BEGIN_DECLS

#define GST_TYPE_ZRDTS_ENC (gst_zrdts_enc_get_type ())
G_DECLARE_FINAL_TYPE (GstZrdtsEnc, gst_zrdts_enc, GST, ZRDTS_ENC, GstAudioEncoder)

/* Registers the element as "zrdtsenc" with `plugin` (or as a static element when `plugin`
 * is NULL, e.g. in tests). TRUE on success. */
gboolean gst_zrdts_enc_register (GstPlugin * plugin);

G_END_DECLS

#endif
