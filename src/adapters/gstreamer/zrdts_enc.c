#include "zrdts_enc.h"

#include <string.h>

#include "channel_slots.h"
#include "core_frame.h"

GST_DEBUG_CATEGORY_STATIC (zrdts_enc_debug);
#define GST_CAT_DEFAULT zrdts_enc_debug

/* 5.1 with either surround pair: front left, right, centre and LFE with the rear pair
 * (0x3f) or the side pair (0xc0f). */
static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE ("sink",
    GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS ("audio/x-raw, format=(string){ S16LE, F32LE, F64LE }, "
        "layout=(string)interleaved, rate=(int)48000, channels=(int)6, "
        "channel-mask=(bitmask){ 0x3f, 0xc0f }"));

/* Core frames first: what muxers, parsers and passthrough sinks take (alsasink wants the
 * samples per frame as block-size); the bursts as PCM for a sink that plays them
 * bit-perfect. The frames are 16-bit words, high byte first. */
#define CORE_CAPS "audio/x-dts, framed=(boolean)true, rate=(int)48000, channels=(int)6, " \
  "block-size=(int)512, frame-size=(int)2031, depth=(int)16, endianness=(int)4321"
#define BURST_CAPS "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, " \
  "rate=(int)48000, channels=(int)2"
G_STATIC_ASSERT (ZRDTSENC_FRAME_SAMPLES == 512 && ZRDTSENC_CORE_FRAME_BYTES == 2031);
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE ("src",
    GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS (CORE_CAPS "; " BURST_CAPS));

struct _GstZrdtsEnc
{
  GstAudioEncoder parent;

  zrdtsenc *encoder;            /* for `format`; NULL until the first caps */
  int format;
  gboolean bursts_out;          /* TRUE: bursts as S16LE stereo; FALSE: core frames */
  /* The encoder slot of each input channel, from the negotiated positions. GStreamer orders
   * a mask's channels by position, which for both masks is the encoder's order already;
   * any other order is placed through the scratch. */
  gint slots[ZRDTS_CHANNELS];
  gboolean reorder;             /* the slots are not the input's own order */
  gsize sample_width;           /* bytes of one sample of one channel */

  guint unfinished;             /* samples given to the encoder, not yet in a pushed burst */
  gboolean have_input;          /* samples since the stream began: drain has a tail to give */
  gboolean draining;
  GstClockTime next_pts;        /* end of the last pushed buffer */
  GstFlowReturn flow;           /* of the last gst_audio_encoder_finish_frame() */

  /* One frame of input in the encoder's channel order, for inputs whose order differs. */
  guint8 scratch[ZRDTSENC_FRAME_SAMPLES * ZRDTS_CHANNELS * sizeof (double)];
};

G_DEFINE_TYPE (GstZrdtsEnc, gst_zrdts_enc, GST_TYPE_AUDIO_ENCODER);

static GstClockTime
samples_to_time (guint64 samples)
{
  return gst_util_uint64_scale (samples, GST_SECOND, ZRDTSENC_SAMPLE_RATE);
}

static void
begin_stream (GstZrdtsEnc * self)
{
  self->unfinished = 0;
  self->have_input = FALSE;
  self->draining = FALSE;
  self->next_pts = GST_CLOCK_TIME_NONE;
}

static gboolean
gst_zrdts_enc_start (GstAudioEncoder * enc)
{
  begin_stream (GST_ZRDTS_ENC (enc));
  return TRUE;
}

static gboolean
gst_zrdts_enc_stop (GstAudioEncoder * enc)
{
  GstZrdtsEnc *self = GST_ZRDTS_ENC (enc);
  zrdtsenc_destroy (self->encoder);
  self->encoder = NULL;
  return TRUE;
}

static gboolean
sample_format_of (GstAudioFormat format, int *out, gsize * width)
{
  switch (format) {
    case GST_AUDIO_FORMAT_S16LE:
      *out = ZRDTSENC_FORMAT_S16;
      *width = 2;
      return TRUE;
    case GST_AUDIO_FORMAT_F32LE:
      *out = ZRDTSENC_FORMAT_F32;
      *width = 4;
      return TRUE;
    case GST_AUDIO_FORMAT_F64LE:
      *out = ZRDTSENC_FORMAT_F64;
      *width = 8;
      return TRUE;
    default:
      return FALSE;
  }
}

/* Which of the two outputs downstream takes: the first structure of the allowed caps (in
 * downstream's order of preference) decides. FALSE when it takes neither. */
static gboolean
choose_output (GstZrdtsEnc * self, gboolean * bursts_out)
{
  GstPad *src = GST_AUDIO_ENCODER_SRC_PAD (self);
  GstCaps *allowed = gst_pad_get_allowed_caps (src);
  gboolean found = FALSE;
  guint i;
  if (allowed == NULL)
    allowed = gst_pad_get_pad_template_caps (src);
  for (i = 0; i < gst_caps_get_size (allowed) && !found; i++) {
    const gchar *name = gst_structure_get_name (gst_caps_get_structure (allowed, i));
    if (g_str_equal (name, "audio/x-dts")) {
      *bursts_out = FALSE;
      found = TRUE;
    } else if (g_str_equal (name, "audio/x-raw")) {
      *bursts_out = TRUE;
      found = TRUE;
    }
  }
  gst_caps_unref (allowed);
  return found;
}

static GstCaps *
output_caps (gboolean bursts_out)
{
  return gst_caps_from_string (bursts_out ? BURST_CAPS : CORE_CAPS);
}

static gboolean
gst_zrdts_enc_set_format (GstAudioEncoder * enc, GstAudioInfo * info)
{
  GstZrdtsEnc *self = GST_ZRDTS_ENC (enc);
  int format = 0;
  gsize width = 0;
  gboolean bursts_out = FALSE;
  GstCaps *caps;
  gboolean ok;

  if (GST_AUDIO_INFO_RATE (info) != ZRDTSENC_SAMPLE_RATE
      || GST_AUDIO_INFO_CHANNELS (info) != ZRDTS_CHANNELS
      || !sample_format_of (GST_AUDIO_INFO_FORMAT (info), &format, &width)
      || !zrdts_channel_slots (info->position, self->slots)) {
    GST_ELEMENT_ERROR (self, STREAM, FORMAT,
        ("The DTS encoder takes only 48000 Hz 5.1 audio (S16LE, F32LE or F64LE); put "
            "audioconvert and audioresample in front of it."), (NULL));
    return FALSE;
  }
  if (!choose_output (self, &bursts_out)) {
    GST_ELEMENT_ERROR (self, CORE, NEGOTIATION,
        ("Downstream takes neither DTS core frames (audio/x-dts) nor IEC 61937 bursts "
            "(audio/x-raw, S16LE, 2 channels, 48000 Hz)."), (NULL));
    return FALSE;
  }

  /* The base class drains before new caps, so an encoder of the same format is at the
   * start of a stream already. */
  if (self->encoder != NULL && self->format != format) {
    zrdtsenc_destroy (self->encoder);
    self->encoder = NULL;
  }
  if (self->encoder == NULL) {
    int result = zrdtsenc_create (format, &self->encoder);
    if (result != ZRDTSENC_OK) {
      GST_ELEMENT_ERROR (self, LIBRARY, INIT,
          ("The DTS encoder cannot start: %s.", zrdtsenc_strerror (result)), (NULL));
      return FALSE;
    }
  }
  self->format = format;
  self->sample_width = width;
  self->reorder = !zrdts_channel_slots_identity (self->slots);
  self->bursts_out = bursts_out;
  begin_stream (self);

  /* Whole frames in, one burst out per call; a partial frame only at the end. */
  gst_audio_encoder_set_frame_samples_min (enc, ZRDTSENC_FRAME_SAMPLES);
  gst_audio_encoder_set_frame_samples_max (enc, ZRDTSENC_FRAME_SAMPLES);
  gst_audio_encoder_set_frame_max (enc, 1);
  /* A burst is complete one frame after its first sample arrives, and its samples are
   * decoded ZRDTSENC_CODEC_DELAY later still. */
  GstClockTime latency = samples_to_time (ZRDTSENC_FRAME_SAMPLES + ZRDTSENC_CODEC_DELAY);
  gst_audio_encoder_set_latency (enc, latency, latency);

  caps = output_caps (bursts_out);
  ok = gst_audio_encoder_set_output_format (enc, caps);
  gst_caps_unref (caps);
  if (!ok) {
    GST_ELEMENT_ERROR (self, CORE, NEGOTIATION,
        ("Downstream refused %s.", bursts_out ? "the IEC 61937 bursts" : "the DTS core frames"),
        (NULL));
  }
  return ok;
}

/* The input does not follow the output: the base class would carry downstream's rate and
 * channel count (2 for the bursts) over to the sink caps. */
static GstCaps *
gst_zrdts_enc_getcaps (GstAudioEncoder * enc, GstCaps * filter)
{
  GstCaps *caps = gst_pad_get_pad_template_caps (GST_AUDIO_ENCODER_SINK_PAD (enc));
  if (filter != NULL) {
    GstCaps *both = gst_caps_intersect_full (filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref (caps);
    caps = both;
  }
  return caps;
}

/* Hands one finished burst downstream, in a buffer GStreamer provides. */
static int
push_burst (void *user, const uint8_t * burst)
{
  GstZrdtsEnc *self = user;
  GstAudioEncoder *enc = GST_AUDIO_ENCODER (self);
  gsize size = ZRDTSENC_BURST_BYTES;
  GstBuffer *out;
  GstMapInfo map;
  guint samples;

  if (!self->bursts_out) {
    size = zrdts_core_frame_length (burst);
    if (size == 0) {
      GST_ELEMENT_ERROR (self, STREAM, ENCODE,
          ("The DTS encoder gave a malformed burst."), (NULL));
      self->flow = GST_FLOW_ERROR;
      return 1;
    }
  }
  out = gst_audio_encoder_allocate_output_buffer (enc, size);
  if (out == NULL || !gst_buffer_map (out, &map, GST_MAP_WRITE)) {
    if (out != NULL)
      gst_buffer_unref (out);
    GST_ELEMENT_ERROR (self, RESOURCE, NO_SPACE_LEFT,
        ("No output buffer for a DTS frame."), (NULL));
    self->flow = GST_FLOW_ERROR;
    return 1;
  }
  if (self->bursts_out)
    memcpy (map.data, burst, size);
  else
    zrdts_core_frame_copy (burst, size, map.data);
  gst_buffer_unmap (out, &map);

  /* The drained tail's last burst stands for no input samples. */
  samples = MIN (self->unfinished, ZRDTSENC_FRAME_SAMPLES);
  self->unfinished -= samples;
  self->flow = gst_audio_encoder_finish_frame (enc, out, samples);
  return self->flow == GST_FLOW_OK ? 0 : 1;
}

static GstFlowReturn
flow_of (GstZrdtsEnc * self, int result)
{
  if (result == ZRDTSENC_OK)
    return GST_FLOW_OK;
  if (result == ZRDTSENC_ERROR_STOPPED)
    return self->flow;
  GST_ELEMENT_ERROR (self, STREAM, ENCODE,
      ("The DTS encoder failed: %s.", zrdtsenc_strerror (result)), (NULL));
  return GST_FLOW_ERROR;
}

static GstFlowReturn
drain (GstZrdtsEnc * self)
{
  int result;
  if (!self->have_input)
    return GST_FLOW_OK;
  self->draining = TRUE;
  self->flow = GST_FLOW_OK;
  result = zrdtsenc_drain (self->encoder, push_burst, self);
  if (result == ZRDTSENC_ERROR_STOPPED)
    zrdtsenc_reset (self->encoder);     /* downstream is gone: drop the rest of the tail */
  begin_stream (self);
  return flow_of (self, result);
}

static GstFlowReturn
gst_zrdts_enc_handle_frame (GstAudioEncoder * enc, GstBuffer * buffer)
{
  GstZrdtsEnc *self = GST_ZRDTS_ENC (enc);
  GstMapInfo map;
  const guint8 *samples;
  gsize frame_bytes;
  int result;

  if (self->encoder == NULL) {
    GST_ELEMENT_ERROR (self, CORE, NEGOTIATION, ("The DTS encoder got audio before caps."),
        (NULL));
    return GST_FLOW_NOT_NEGOTIATED;
  }
  if (buffer == NULL)
    return drain (self);
  if (!gst_buffer_map (buffer, &map, GST_MAP_READ)) {
    GST_ELEMENT_ERROR (self, RESOURCE, READ, ("Cannot read an input buffer."), (NULL));
    return GST_FLOW_ERROR;
  }
  frame_bytes = self->sample_width * ZRDTS_CHANNELS;
  /* The base class hands at most one frame (frame_max 1), so it fits the scratch. */
  g_assert (map.size <= sizeof (self->scratch));
  samples = map.data;
  if (self->reorder) {
    zrdts_channel_slots_reorder (self->slots, self->sample_width, map.data, self->scratch,
        map.size / frame_bytes);
    samples = self->scratch;
  }
  self->unfinished += map.size / frame_bytes;
  self->have_input = TRUE;
  self->flow = GST_FLOW_OK;
  result = zrdtsenc_encode (self->encoder, samples, map.size, push_burst, self, NULL);
  gst_buffer_unmap (buffer, &map);
  return flow_of (self, result);
}

/* Every burst lasts 512 samples: the base class times a burst by the input samples it
 * stands for, which the drained tail's bursts do not have. */
static GstFlowReturn
gst_zrdts_enc_pre_push (GstAudioEncoder * enc, GstBuffer ** buffer)
{
  GstZrdtsEnc *self = GST_ZRDTS_ENC (enc);
  GstBuffer *buf = *buffer;
  if (self->draining) {
    buf = *buffer = gst_buffer_make_writable (buf);
    if (GST_CLOCK_TIME_IS_VALID (self->next_pts))
      GST_BUFFER_PTS (buf) = GST_BUFFER_DTS (buf) = self->next_pts;
    GST_BUFFER_DURATION (buf) = samples_to_time (ZRDTSENC_FRAME_SAMPLES);
  }
  if (GST_BUFFER_PTS_IS_VALID (buf) && GST_BUFFER_DURATION_IS_VALID (buf))
    self->next_pts = GST_BUFFER_PTS (buf) + GST_BUFFER_DURATION (buf);
  return GST_FLOW_OK;
}

/* A flushing seek: what was gathered belongs to the old position; start a fresh stream. */
static void
gst_zrdts_enc_flush (GstAudioEncoder * enc)
{
  GstZrdtsEnc *self = GST_ZRDTS_ENC (enc);
  if (self->encoder != NULL)
    zrdtsenc_reset (self->encoder);
  begin_stream (self);
}

static void
gst_zrdts_enc_class_init (GstZrdtsEncClass * klass)
{
  GstElementClass *element_class = GST_ELEMENT_CLASS (klass);
  GstAudioEncoderClass *encoder_class = GST_AUDIO_ENCODER_CLASS (klass);

  gst_element_class_add_static_pad_template (element_class, &sink_template);
  gst_element_class_add_static_pad_template (element_class, &src_template);
  gst_element_class_set_static_metadata (element_class, "DTS Coherent Acoustics encoder",
      "Codec/Encoder/Audio",
      "Encodes 48 kHz 5.1 audio to DTS core frames, or to IEC 61937 bursts for S/PDIF",
      "ZRDTSIEn");

  encoder_class->start = GST_DEBUG_FUNCPTR (gst_zrdts_enc_start);
  encoder_class->stop = GST_DEBUG_FUNCPTR (gst_zrdts_enc_stop);
  encoder_class->set_format = GST_DEBUG_FUNCPTR (gst_zrdts_enc_set_format);
  encoder_class->handle_frame = GST_DEBUG_FUNCPTR (gst_zrdts_enc_handle_frame);
  encoder_class->pre_push = GST_DEBUG_FUNCPTR (gst_zrdts_enc_pre_push);
  encoder_class->flush = GST_DEBUG_FUNCPTR (gst_zrdts_enc_flush);
  encoder_class->getcaps = GST_DEBUG_FUNCPTR (gst_zrdts_enc_getcaps);

  GST_DEBUG_CATEGORY_INIT (zrdts_enc_debug, "zrdtsenc", 0, "DTS encoder");
}

static void
gst_zrdts_enc_init (GstZrdtsEnc * self)
{
  self->encoder = NULL;
  begin_stream (self);
}

gboolean
gst_zrdts_enc_register (GstPlugin * plugin)
{
  return gst_element_register (plugin, "zrdtsenc", GST_RANK_SECONDARY, GST_TYPE_ZRDTS_ENC);
}
