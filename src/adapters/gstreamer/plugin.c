/* The plugin file GStreamer loads: it carries the one element, zrdtsenc. */
#include <gst/gst.h>

#include "zrdts_enc.h"

#ifndef ZRDTS_GST_VERSION
#error "ZRDTS_GST_VERSION must give the project's version"
#endif

static gboolean
plugin_init (GstPlugin * plugin)
{
  return gst_zrdts_enc_register (plugin);
}

/* GST_PLUGIN_DEFINE takes the source module's name from PACKAGE. */
#define PACKAGE "zrdtsien"

GST_PLUGIN_DEFINE (GST_VERSION_MAJOR, GST_VERSION_MINOR, zrdtsenc,
    "Real-time 5.1 encoder to DTS Coherent Acoustics", plugin_init,
    ZRDTS_GST_VERSION, "Proprietary", "ZRDTSIEn", "ZRDTSIEn")
