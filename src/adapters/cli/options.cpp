#include "cli/options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifndef ZRDTSIENC_VERSION
#define ZRDTSIENC_VERSION "0.0.0"
#endif

namespace zrcli {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool ParseRaw(const std::string& v, RawFormat* out) {
  std::string l = Lower(v);
  if (l == "s16le") *out = RawFormat::S16le;
  else if (l == "f32le") *out = RawFormat::F32le;
  else if (l == "f64le") *out = RawFormat::F64le;
  else return false;
  return true;
}

bool ParseContainer(const std::string& v, Container* out) {
  std::string l = Lower(v);
  if (l == "spdif") *out = Container::Spdif;
  else if (l == "wav") *out = Container::Wav;
  else if (l == "dts") *out = Container::Dts;
  else return false;
  return true;
}

bool ParseSignal(const std::string& v, TestSignal* out) {
  std::string l = Lower(v);
  if (l == "ident") *out = TestSignal::Ident;
  else if (l == "sweep") *out = TestSignal::Sweep;
  else if (l == "pink") *out = TestSignal::Pink;
  else return false;
  return true;
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options* o, std::string* error) {
  *o = Options();
  std::vector<std::string> positional;
  bool optionsEnded = false;
  bool durationGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = arg, value;
    bool hasInlineValue = false;
    if (arg.compare(0, 2, "--") == 0) {
      size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        hasInlineValue = true;
      }
    }
    auto takeValue = [&](std::string* out) -> bool {
      if (hasInlineValue) {
        *out = value;
        return true;
      }
      if (i + 1 >= argc) {
        *error = "option " + name + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    auto noValue = [&]() -> bool {
      if (hasInlineValue) {
        *error = "option " + name + " takes no value";
        return false;
      }
      return true;
    };

    if (name == "-h" || name == "--help") {
      if (!noValue()) return false;
      o->help = true;
    } else if (name == "-V" || name == "--version") {
      if (!noValue()) return false;
      o->version = true;
    } else if (name == "-q" || name == "--quiet") {
      if (!noValue()) return false;
      o->quiet = true;
    } else if (name == "--raw") {
      std::string v;
      if (!takeValue(&v)) return false;
      if (!ParseRaw(v, &o->raw)) {
        *error = "unknown raw sample format '" + v + "' (expected s16le, f32le or f64le)";
        return false;
      }
    } else if (name == "--container") {
      std::string v;
      if (!takeValue(&v)) return false;
      if (!ParseContainer(v, &o->container)) {
        *error = "unknown container '" + v + "' (expected spdif, wav or dts)";
        return false;
      }
    } else if (name == "--channel-map") {
      if (!takeValue(&o->channelMap)) return false;
      if (o->channelMap.empty()) {
        *error = "--channel-map needs a list of channel names, e.g. L,R,C,LFE,Ls,Rs";
        return false;
      }
    } else if (name == "--test-signal") {
      std::string v;
      if (!takeValue(&v)) return false;
      if (!ParseSignal(v, &o->testSignal)) {
        *error = "unknown test signal '" + v + "' (expected ident, sweep or pink)";
        return false;
      }
    } else if (name == "--duration") {
      std::string v;
      if (!takeValue(&v)) return false;
      char* end = nullptr;
      errno = 0;
      double d = std::strtod(v.c_str(), &end);
      if (v.empty() || end == nullptr || *end != '\0' || errno != 0 || !std::isfinite(d) ||
          d <= 0.0 || d > 86400.0) {
        *error = "--duration needs a number of seconds between 0 and 86400, not '" + v + "'";
        return false;
      }
      o->duration = d;
      durationGiven = true;
    } else {
      *error = "unknown option '" + arg + "' (see --help)";
      return false;
    }
  }

  if (o->help || o->version) return true;

  if (o->testSignal != TestSignal::None) {
    if (o->raw != RawFormat::None || !o->channelMap.empty()) {
      *error = "--test-signal makes its own six channels; --raw and --channel-map do not apply";
      return false;
    }
    if (positional.size() != 1) {
      *error = "--test-signal takes one file argument, the OUTPUT";
      return false;
    }
    o->output = positional[0];
    return true;
  }
  if (durationGiven) {
    *error = "--duration only applies to --test-signal";
    return false;
  }
  if (o->raw != RawFormat::None && !o->channelMap.empty()) {
    *error = "--raw input is six channels in the order L,R,C,LFE,Ls,Rs; --channel-map does not apply";
    return false;
  }
  if (positional.size() != 2) {
    *error = positional.size() < 2 ? "missing INPUT or OUTPUT (see --help)"
                                   : "too many arguments; expected INPUT OUTPUT (see --help)";
    return false;
  }
  o->input = positional[0];
  o->output = positional[1];
  if (o->input.empty() || o->output.empty()) {
    *error = "empty file name";
    return false;
  }
  return true;
}

Container ResolveContainer(const Options& options) {
  if (options.container != Container::Auto) return options.container;
  if (options.output == "-") return Container::Spdif;
  std::string l = Lower(options.output);
  if (EndsWith(l, ".spdif")) return Container::Spdif;
  if (EndsWith(l, ".wav")) return Container::Wav;
  if (EndsWith(l, ".dts")) return Container::Dts;
  return Container::Auto;
}

const char* ContainerName(Container container) {
  switch (container) {
    case Container::Spdif: return "IEC 61937 burst stream";
    case Container::Wav: return "WAV 48 kHz 16-bit stereo (IEC 61937)";
    case Container::Dts: return "DTS core frames";
    default: return "unknown";
  }
}

std::string VersionText() { return std::string("zrdtsienc ") + ZRDTSIENC_VERSION + "\n"; }

std::string HelpText() {
  return
      "Usage: zrdtsienc [options] INPUT OUTPUT\n"
      "       zrdtsienc --test-signal ident|sweep|pink [--duration S] OUTPUT\n"
      "\n"
      "Encodes 5.1 PCM into DTS Coherent Acoustics core frames at 48 kHz: one 2031-byte\n"
      "frame per 512 samples, each carried in a 2048-byte IEC 61937 burst for S/PDIF.\n"
      "\n"
      "Input (INPUT, '-' for stdin):\n"
      "  WAV (also WAVE_FORMAT_EXTENSIBLE), W64, RF64, FLAC, AIFF, CAF and whatever else\n"
      "  libsndfile reads; on stdin a WAV, also one with unknown (0xFFFFFFFF) sizes as\n"
      "  'ffmpeg -f wav -' writes. Any sample rate; other rates than 48 kHz are converted\n"
      "  by libsoxr at high quality. 8- and 16-bit sources are encoded exactly from their\n"
      "  16-bit samples, deeper and float sources through the float path.\n"
      "  --raw s16le|f32le|f64le\n"
      "        headerless interleaved six-channel 48 kHz PCM in the order L,R,C,LFE,Ls,Rs,\n"
      "        little-endian (16-bit integers, 32-bit or 64-bit floats with full scale at\n"
      "        +-1.0). A trailing part of a sample frame is an error.\n"
      "\n"
      "Channels:\n"
      "  The file's channel map places the channels where it has one (WAVE_FORMAT_\n"
      "  EXTENSIBLE mask, CAF/AIFF layout): side and back surrounds both go to Ls/Rs, a\n"
      "  back centre to both at -3 dB. Without one: 1 channel = C, 2 = L R, 3 = L R C,\n"
      "  4 = L R Ls Rs, 5 = L R C Ls Rs, 6 = L R C LFE Ls Rs (FL FR FC LFE then the\n"
      "  surrounds, as in FLAC and plain WAV). Missing channels are silent.\n"
      "  --channel-map LIST\n"
      "        names the input channels in file order, comma-separated: L R C LFE Ls Rs,\n"
      "        or FL FR FC LFE SL SR BL BR BC (Cs), M (mono, to C); '-' drops a channel.\n"
      "        Example for a 7.1 file: --channel-map FL,FR,FC,LFE,-,-,SL,SR\n"
      "\n"
      "Output (OUTPUT, '-' for stdout), chosen by extension or by --container:\n"
      "  --container spdif|wav|dts\n"
      "        spdif  (.spdif) the bursts back to back: play as 48 kHz 16-bit stereo raw\n"
      "               to an S/PDIF output; the default for stdout\n"
      "        wav    (.wav) the bursts as a 48 kHz 16-bit stereo WAV that plays\n"
      "               bit-perfect through S/PDIF and that players detect as DTS\n"
      "        dts    (.dts) the bare core frames, big-endian, for players and muxers\n"
      "  A file is written under a temporary name and renamed when complete; the input\n"
      "  is never overwritten.\n"
      "\n"
      "Test signals (48 kHz, six channels):\n"
      "  --test-signal ident   each channel in turn, 2 s each: L 500 Hz, C 630 Hz,\n"
      "                        R 800 Hz, Rs 1000 Hz, Ls 1250 Hz, LFE 50 Hz\n"
      "  --test-signal sweep   logarithmic sine sweep 20 Hz - 20 kHz on all channels\n"
      "  --test-signal pink    pink noise on each channel in turn, in the ident order\n"
      "                        (LFE band-limited below 120 Hz), for level matching\n"
      "  --duration S          length in seconds (ident and pink 12, sweep 10)\n"
      "\n"
      "Other options:\n"
      "  -q, --quiet    no progress and no summary on stderr\n"
      "  -h, --help     this text\n"
      "  -V, --version  the version\n"
      "  --             ends the options (for file names that begin with '-')\n"
      "\n"
      "Progress (percent, elapsed, remaining, speed) is shown when stderr is a terminal;\n"
      "a one-line summary follows at the end. With a pipe on either side the encoder\n"
      "works frame by frame and writes each burst at once.\n"
      "\n"
      "Exit status:\n"
      "  0  success\n"
      "  1  the encoder failed (could not be created or refused a frame)\n"
      "  2  usage error: unknown option, bad value, a channel layout that cannot be placed\n"
      "  3  input error: missing, unreadable, not audio, truncated, trailing partial sample\n"
      "  4  output error: cannot create, write failed, would overwrite the input\n"
      "  130 interrupted\n"
      "\n"
      "Examples:\n"
      "  zrdtsienc --test-signal ident ident.wav\n"
      "  zrdtsienc movie-5.1.flac movie.dts\n"
      "  zrdtsienc --channel-map L,R,C,LFE,Ls,Rs mix.wav mix.spdif\n"
      "  ffmpeg -i film.mkv -ac 6 -f wav - | zrdtsienc - film.wav\n"
      "  arecord -f S16_LE -c 6 -r 48000 -t raw | zrdtsienc --raw s16le - - |\n"
      "      aplay -t raw -f S16_LE -c 2 -r 48000 -D iec958\n";
}

}  // namespace zrcli
