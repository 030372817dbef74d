/*
 * Decodes audio through libsndfile, which pulls its bytes from a ByteSource by way of the Vio
 * callbacks. OpenSndfileInput opens the stream, turns down data that is cut short or has no usable
 * header, and fills an InputInfo with the length, sample kind and channel positions. The resulting
 * SndfileInput owns both the libsndfile handle and the source, and counts the frames it delivers
 * so that an early end is noticed against the announced length. For a pipe that length is used
 * only when the header states a believable one.
 */
#include "cli/sndfile_input.h"

#include "cli/aiff_probe.h"

#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace zrcli {
namespace {

// Side and rear speakers stay apart, because they are different positions to the code that uses
// the map. A channel marked invalid has no stated position (Unknown); one with a position that has
// no counterpart here becomes Unplaceable.
ChannelPosition FromSndfile(int map) {
  switch (map) {
    case SF_CHANNEL_MAP_MONO: return ChannelPosition::Mono;
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT: return ChannelPosition::FrontLeft;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT: return ChannelPosition::FrontRight;
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER: return ChannelPosition::FrontCenter;
    case SF_CHANNEL_MAP_LFE: return ChannelPosition::Lfe;
    case SF_CHANNEL_MAP_SIDE_LEFT: return ChannelPosition::SideLeft;
    case SF_CHANNEL_MAP_SIDE_RIGHT: return ChannelPosition::SideRight;
    case SF_CHANNEL_MAP_REAR_LEFT: return ChannelPosition::BackLeft;
    case SF_CHANNEL_MAP_REAR_RIGHT: return ChannelPosition::BackRight;
    case SF_CHANNEL_MAP_REAR_CENTER: return ChannelPosition::BackCenter;
    case SF_CHANNEL_MAP_INVALID: return ChannelPosition::Unknown;
    default: return ChannelPosition::Unplaceable;
  }
}

// Picks a kind wide enough for the coding. A float has a 24-bit significand, so 24-bit PCM falls
// to the default and stays exact, while 32-bit integers need a double. Codings that decode to 16
// bits or fewer are listed as Int16; a coding not listed is read as float.
SampleKind NativeKind(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_VOX_ADPCM:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_DPCM_8:
    case SF_FORMAT_DPCM_16:
    case SF_FORMAT_ALAC_16:
      return SampleKind::Int16;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ALAC_32:
      return SampleKind::Float64;
    default:
      return SampleKind::Float32;
  }
}

std::string FormatName(SNDFILE* file, int format) {
  SF_FORMAT_INFO major = {}, sub = {};
  major.format = format & SF_FORMAT_TYPEMASK;
  sub.format = format & SF_FORMAT_SUBMASK;
  std::string out;
  // sf_command returns 0 on success here. A name that cannot be had is left out, and with neither
  // the text is just "audio".
  if (sf_command(file, SFC_GET_FORMAT_INFO, &major, sizeof(major)) == 0 && major.name) out = major.name;
  if (sf_command(file, SFC_GET_FORMAT_INFO, &sub, sizeof(sub)) == 0 && sub.name) {
    out += out.empty() ? "" : ", ";
    out += sub.name;
  }
  return out.empty() ? "audio" : out;
}

// libsndfile shortens the data of a file cut short to what is there and notes the length
// the header announced as "data : 864000 (should be 99920)" in its log. A short file is an
// error here: the output would silently lack the end of the programme. (A cut-off file of
// more than 2 GiB cannot be told from a saved stream and is taken as it is.)
bool FindTruncation(SNDFILE* file, std::string* detail) {
  char log[16384];
  log[0] = '\0';
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof(log));
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    std::string chunk = line.substr(start, 4);
    // The sample data sits in a chunk called "data" in WAV and "SSND" in AIFF; corrections logged
    // for other chunks do not concern the audio's length.
    if (chunk != "data" && chunk != "SSND") continue;
    size_t colon = line.find(':'), should = line.find("(should be");
    if (colon == std::string::npos || should == std::string::npos) continue;
    // atoll skips leading spaces and stops at the first character that is not a digit. The 10 is
    // the length of "(should be", so the sample line above gives 864000 announced and 99920
    // present.
    long long announced = std::atoll(line.c_str() + colon + 1);
    long long present = std::atoll(line.c_str() + should + 10);
    if (present >= announced) continue;
    // A WAV written to a pipe carries placeholder sizes (0xFFFFFFFF from ffmpeg, just under
    // 2 GiB from sox) that stay in the file when the stream is saved: not a cut.
    if (announced == 0 || announced >= 0x7FFF0000LL) continue;
    *detail = "the header announces " + std::to_string(announced) +
              " bytes of audio, the file holds " + std::to_string(present);
    return true;
  }
  return false;
}

// A pipe's header is believed when it states a real length: PCM whose data size is not
// one of the placeholders that streaming writers put there.
int64_t StreamFrames(const SF_INFO& sf) {
  int bytes = 0;
  switch (sf.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: bytes = 1; break;
    case SF_FORMAT_PCM_16: bytes = 2; break;
    case SF_FORMAT_PCM_24: bytes = 3; break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: bytes = 4; break;
    case SF_FORMAT_DOUBLE: bytes = 8; break;
    default: return -1;
  }
  // Worked out in long double, as the product could overflow 64 bits when a placeholder yields a
  // huge frame count. Six-channel 16-bit audio takes 12 bytes a frame, so at 48 kHz a length of
  // about 62 minutes or more reaches the limit and counts as unknown.
  const long double dataBytes = static_cast<long double>(sf.frames) * sf.channels * bytes;
  if (sf.frames <= 0 || dataBytes >= 0x7FFF0000) return -1;
  return static_cast<int64_t>(sf.frames);
}

// libsndfile's view of the ByteSource.
sf_count_t VioLength(void* user) {
  const int64_t size = static_cast<ByteSource*>(user)->Size();
  return size >= 0 ? size : INT64_MAX / 2;  // a pipe: as long as it turns out to be
}
// Turns the three whence modes into an absolute target; SEEK_SET needs no adjustment. Seeking from
// the end fails on a pipe, whose size is not known, and so does a target before the start.
sf_count_t VioSeek(sf_count_t offset, int whence, void* user) {
  ByteSource* s = static_cast<ByteSource*>(user);
  int64_t target = offset;
  if (whence == SEEK_CUR) target += static_cast<int64_t>(s->Position());
  if (whence == SEEK_END) {
    if (s->Size() < 0) return -1;
    target += s->Size();
  }
  if (target < 0 || !s->Seek(static_cast<uint64_t>(target))) return -1;
  return target;
}
sf_count_t VioRead(void* out, sf_count_t bytes, void* user) {
  long n = static_cast<ByteSource*>(user)->ReadFull(out, static_cast<size_t>(bytes));
  return n < 0 ? 0 : n;
}
// Present only to fill the callback table: the file is opened with SFM_READ.
sf_count_t VioWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t VioTell(void* user) { return static_cast<sf_count_t>(static_cast<ByteSource*>(user)->Position()); }

class SndfileInput final : public InputReader {
 public:
  SndfileInput(std::unique_ptr<ByteSource> source, SNDFILE* file, std::string name, InputInfo info)
      : source_(std::move(source)), file_(file), name_(std::move(name)), info_(std::move(info)) {}
  // The body runs before the members are destroyed, so the source that the callbacks point to is
  // still there while libsndfile closes.
  ~SndfileInput() override { sf_close(file_); }

  const InputInfo& Info() const override { return info_; }

  long Read(void* out, long maxFrames, SampleKind kind, std::string* error) override {
    sf_count_t n = 0;
    // The sf_readf functions count in sample frames, not single samples, so `out` must hold
    // maxFrames times the channel count.
    switch (kind) {
      case SampleKind::Int16: n = sf_readf_short(file_, static_cast<short*>(out), maxFrames); break;
      case SampleKind::Float32: n = sf_readf_float(file_, static_cast<float*>(out), maxFrames); break;
      case SampleKind::Float64: n = sf_readf_double(file_, static_cast<double*>(out), maxFrames); break;
    }
    if (n < 0 || (n == 0 && sf_error(file_) != SF_ERR_NO_ERROR)) {
      *error = name_ + ": read failed: " + sf_strerror(file_);
      return -1;
    }
    read_ += n;
    // Checked only when nothing more comes, since a read may return fewer frames than asked for
    // without being the last. A length of -1 skips the check.
    if (n == 0 && info_.frames >= 0 && read_ < info_.frames) {
      *error = name_ + ": truncated: the header announces " + std::to_string(info_.frames) +
               " sample frames, the file holds " + std::to_string(read_);
      return -1;
    }
    return static_cast<long>(n);
  }

 private:
  std::unique_ptr<ByteSource> source_;
  SNDFILE* file_;
  std::string name_;
  InputInfo info_;
  int64_t read_ = 0;
};

}  // namespace

std::unique_ptr<InputReader> OpenSndfileInput(std::unique_ptr<ByteSource> source, const std::string& name,
                                              std::string* error) {
  // Has to come before sf_open_virtual, which moves the source on from its start.
  const bool mapUnreadable = AiffMapPrecedesFormat(source.get());
  SF_INFO sf = {};
  static SF_VIRTUAL_IO vio = {VioLength, VioSeek, VioRead, VioWrite, VioTell};
  SNDFILE* file = sf_open_virtual(&vio, SFM_READ, &sf, source.get());
  // With no handle to ask, sf_strerror(nullptr) gives the reason for the failed open.
  if (file == nullptr) {
    *error = name + ": not audio that can be read (" + sf_strerror(nullptr) + ")";
    if (!source->Seekable()) {
      *error += "; from a pipe this tool reads WAV, RF64, W64, FLAC, AIFF and CAF (or --raw PCM): save other "
                "formats to a file first";
    } else {
      *error += "; for a film or other media, let ffmpeg pass the audio on: "
                "ffmpeg -i film.mkv -ac 6 -f wav - | zrdtsienc - film.dts";
    }
    return nullptr;
  }
  std::string detail;
  if (FindTruncation(file, &detail)) {
    *error = name + ": truncated: " + detail;
    // The handle has no owner until SndfileInput is built, so each error return from here on
    // closes it by hand, while `source` is still alive.
    sf_close(file);
    return nullptr;
  }
  if (sf.channels < 1 || sf.samplerate < 1) {
    *error = name + ": no channels or no sample rate in the header";
    sf_close(file);
    return nullptr;
  }
  InputInfo info;
  info.description = FormatName(file, sf.format);
  info.channels = sf.channels;
  info.sampleRate = sf.samplerate;
  // A seekable source has a real size, so libsndfile's count stands; on a pipe it may come from a
  // placeholder and goes through StreamFrames.
  info.frames = source->Seekable() ? static_cast<int64_t>(sf.frames) : StreamFrames(sf);
  info.nativeKind = NativeKind(sf.format);
  std::vector<int> map(static_cast<size_t>(sf.channels), 0);
  // Three outcomes: an unreadable map gives one Unknown per channel, a map libsndfile can supply
  // is translated channel by channel, and without one `positions` stays empty.
  if (mapUnreadable) {
    info.positions.assign(map.size(), ChannelPosition::Unknown);  // a map without positions
  } else if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                        static_cast<int>(map.size() * sizeof(int))) == SF_TRUE) {
    for (int m : map) info.positions.push_back(FromSndfile(m));
  }
  // Moving the unique_ptr leaves the ByteSource at the same address, so the pointer given to
  // sf_open_virtual stays valid.
  return std::unique_ptr<InputReader>(new SndfileInput(std::move(source), file, name, std::move(info)));
}

}  // namespace zrcli
