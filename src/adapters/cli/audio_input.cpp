/*
 * Picks the reader for an input by what the WAV header parser says. An accepted header is turned
 * into a PcmStream and an InputInfo for the PCM reader, a malformed one ends in an error, and
 * anything else is rewound and passed to libsndfile. The source moves into the chosen reader. On
 * an error return it is still owned here and is destroyed with the call.
 */
#include "cli/audio_input.h"

#include "cli/pcm_input.h"
#include "cli/sndfile_input.h"
#include "cli/wav_header.h"

namespace zrcli {

std::string PcmDescription(PcmEncoding e) {
  switch (e) {
    case PcmEncoding::U8: return "8-bit PCM";
    case PcmEncoding::S16: return "16-bit PCM";
    case PcmEncoding::S24: return "24-bit PCM";
    case PcmEncoding::S32: return "32-bit PCM";
    case PcmEncoding::F32: return "32-bit float";
    default: return "64-bit float";
  }
}

std::unique_ptr<InputReader> OpenAudioInput(std::unique_ptr<ByteSource> source, const std::string& name,
                                            std::string* error) {
  WavLayout layout;
  std::string why;
  switch (ParseWavHeader(source.get(), &layout, &why)) {
    case WavParse::Ok: break;
    case WavParse::Malformed:
      *error = name + ": not a readable " + layout.container + " file: " + why;
      return nullptr;
    default:
      // The parser has already read from the source, and the next reader needs it from byte 0. A
      // pipe can do this only while its first bytes are retained, so retention must not be stopped
      // before this point.
      if (!source->Seek(0)) {
        *error = name + ": cannot go back to the start of the input";
        return nullptr;
      }
      return OpenSndfileInput(std::move(source), name, error);
  }
  source->StopRetaining();
  // Checked only when both lengths are known, so a pipe passes. With audio at offset 44, 1000
  // bytes announced and a file of 900, 1044 exceeds 900 and the message says the file holds 856.
  if (layout.dataBytes >= 0 && source->Size() >= 0 &&
      layout.dataOffset + static_cast<uint64_t>(layout.dataBytes) > static_cast<uint64_t>(source->Size())) {
    *error = name + ": truncated: the header announces " + std::to_string(layout.dataBytes) +
             " bytes of audio, the file holds " + std::to_string(static_cast<uint64_t>(source->Size()) - layout.dataOffset);
    return nullptr;
  }
  InputInfo info;
  info.description = std::string(layout.container) + " " + PcmDescription(layout.encoding);
  // The header's rate is unsigned; a value above the int range is capped, since the cast could
  // otherwise turn it negative.
  info.sampleRate = layout.sampleRate > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(layout.sampleRate);
  info.positions = layout.positions;
  PcmStream stream;
  stream.encoding = layout.encoding;
  stream.channels = layout.channels;
  stream.dataBytes = layout.dataBytes;
  return OpenPcmInput(std::move(source), name, stream, std::move(info));
}

std::unique_ptr<InputReader> OpenRawInput(std::unique_ptr<ByteSource> source, const std::string& name,
                                          PcmEncoding encoding, int channels) {
  // Without a header there is nothing to detect and no way back is needed, so reading starts at
  // the current position.
  source->StopRetaining();
  InputInfo info;
  info.description = "raw " + PcmDescription(encoding);
  info.sampleRate = 48000;
  PcmStream stream;
  stream.encoding = encoding;
  stream.channels = channels;
  // A regular file's length gives the progress its percent.
  stream.dataBytes = source->Size() >= 0 ? source->Size() - static_cast<int64_t>(source->Position()) : -1;
  return OpenPcmInput(std::move(source), name, stream, std::move(info));
}

}  // namespace zrcli
