/*
 * Turns the command line into an Options record and supplies the help, version and container
 * texts. ParseOptions walks argv once, filling fields and collecting the positional arguments. It
 * then checks combinations of options and assigns the positionals by mode: test signal, batch or
 * single file. The small parsers above it translate one value each and report a bad one by return
 * value, so that the wording of the error stays in ParseOptions. ResolveContainer works on the
 * finished record, since its answer can depend on the output name. No state is kept between calls.
 */
#include "cli/options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifndef ZRDTSIENC_VERSION
// Fallback for builds that define no version. A definition from the build has to be a quoted
// string, because VersionText appends it to a std::string.
#define ZRDTSIENC_VERSION "0.0.0"
#endif

namespace zrcli {
namespace {

// The cast to unsigned char matters: tolower is undefined for negative values other than EOF, and
// a byte such as 0xC3 in a UTF-8 file name is negative where char is signed.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The size test has to come first. For "a" and ".wav" the subtraction 1 - 4 would wrap around to a
// huge position and compare would throw.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Our names and ALSA's (arecord -f) for the same little-endian formats.
bool ParseRaw(const std::string& v, PcmEncoding* out) {
  // Matching ignores case, so S16_LE and s16le both arrive here as known names. An unknown name
  // leaves *out as it was.
  std::string l = Lower(v);
  if (l == "s16le" || l == "s16_le") *out = PcmEncoding::S16;
  else if (l == "s24le" || l == "s24_3le") *out = PcmEncoding::S24;
  else if (l == "s32le" || l == "s32_le") *out = PcmEncoding::S32;
  else if (l == "f32le" || l == "float_le") *out = PcmEncoding::F32;
  else if (l == "f64le" || l == "float64_le") *out = PcmEncoding::F64;
  else return false;
  return true;
}

// The channel orders --channel-order names, as --channel-map lists.
const char* NamedOrder(const std::string& v) {
  // Returns a string literal, so the pointer stays valid and nobody frees it; an unknown name
  // gives nullptr.
  std::string l = Lower(v);
  if (l == "alsa") return "FL,FR,RL,RR,FC,LFE";  // what arecord -c 6 and ALSA's surround51 deliver
  // Differs from the alsa list in where the centre and LFE sit: third and fourth here, fifth and
  // sixth there. Taking one for the other would swap them with the surrounds.
  if (l == "wav" || l == "smpte") return "FL,FR,FC,LFE,BL,BR";
  return nullptr;
}

// A count of parallel jobs: 1..256.
bool ParseJobs(const std::string& v, int* out) {
  char* end = nullptr;
  // strtol reports overflow only through errno and leaves it alone on success, so a stale value
  // from an earlier call has to be cleared first.
  errno = 0;
  long n = std::strtol(v.c_str(), &end, 10);
  // The empty string needs its own test because strtol stops at its terminator and looks
  // successful. "4x" fails on the leftover x, "0" and "257" on the range. Zero must stay out, as
  // Options uses it for "not given".
  if (v.empty() || *end != '\0' || errno != 0 || n < 1 || n > 256) return false;
  *out = static_cast<int>(n);
  return true;
}

// Auto cannot be asked for by name; it remains the value that means no --container was given.
bool ParseContainer(const std::string& v, Container* out) {
  std::string l = Lower(v);
  if (l == "spdif") *out = Container::Spdif;
  else if (l == "wav") *out = Container::Wav;
  else if (l == "dts") *out = Container::Dts;
  else return false;
  return true;
}

// None is likewise not a name the user can give, so a successful parse always switches test signal
// mode on.
bool ParseSignal(const std::string& v, TestSignal* out) {
  std::string l = Lower(v);
  if (l == "ident") *out = TestSignal::Ident;
  else if (l == "sweep") *out = TestSignal::Sweep;
  else if (l == "pink") *out = TestSignal::Pink;
  else return false;
  return true;
}

}  // namespace

// Starts from a default Options, so nothing from an earlier use of *o survives. After a failure *o
// may be partly filled and only *error is meaningful. When an option is repeated the last value
// wins, except for the channel map options, which may be given once between them.
bool ParseOptions(int argc, char** argv, Options* o, std::string* error) {
  *o = Options();
  std::vector<std::string> positional;
  bool optionsEnded = false;
  // These two flags outlive the loop iteration because options may come in any order: --duration
  // may precede --test-signal, and --channel-order may precede --channel-map.
  bool durationGiven = false;
  bool mapGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" stands for stdin or stdout and is therefore a positional, as is an empty
    // argument, which is judged later. Options and positionals may be mixed freely until "--"
    // appears.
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
    // Only long options take an inline value. "--jobs=4" splits into "--jobs" and "4", while
    // "-j=4" stays whole and ends as an unknown option.
    if (arg.compare(0, 2, "--") == 0) {
      // The first '=' splits, so a value may contain more of them: "--output-dir=a=b" names the
      // directory "a=b".
      size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        hasInlineValue = true;
      }
    }
    // Fetches the option's value, inline or from the next argument. It captures i by reference,
    // and the ++i makes the loop skip the value it consumed. The next argument is taken whatever
    // it looks like, so "-o -f" names a directory "-f". An empty value succeeds here and is left
    // to the caller to judge.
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
    // Rejects forms such as "--quiet=no", which would otherwise switch the flag on against the
    // wording.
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
    } else if (name == "-f" || name == "--force") {
      if (!noValue()) return false;
      o->force = true;
    } else if (name == "--no-flush") {
      if (!noValue()) return false;
      o->noFlush = true;
    } else if (name == "-o" || name == "--output-dir") {
      if (!takeValue(&o->outputDir)) return false;
      // An empty directory has to be refused here because later code reads an empty outputDir as
      // "no batch mode".
      if (o->outputDir.empty()) {
        *error = "--output-dir needs a directory";
        return false;
      }
    } else if (name == "-j" || name == "--jobs") {
      std::string v;
      if (!takeValue(&v)) return false;
      // The range check keeps 0 free, which the test after the loop relies on to tell whether
      // --jobs was given.
      if (!ParseJobs(v, &o->jobs)) {
        *error = "--jobs needs a count from 1 to 256, not '" + v + "'";
        return false;
      }
    } else if (name == "--raw") {
      std::string v;
      if (!takeValue(&v)) return false;
      if (!ParseRaw(v, &o->rawEncoding)) {
        *error = "unknown raw sample format '" + v +
                 "' (expected s16le, s24le, s32le, f32le or f64le, or ALSA's S16_LE, S24_3LE, S32_LE, "
                 "FLOAT_LE, FLOAT64_LE)";
        return false;
      }
      // A separate flag is needed because rawEncoding defaults to S16 and so cannot show whether
      // --raw was given.
      o->raw = true;
    } else if (name == "--channel-order") {
      std::string v;
      if (!takeValue(&v)) return false;
      const char* order = NamedOrder(v);
      if (order == nullptr) {
        *error = "unknown channel order '" + v + "' (expected alsa or wav)";
        return false;
      }
      // Both channel options share mapGiven, so the second one is refused in whichever order they
      // come, and so is a repeat of the same one.
      if (mapGiven) {
        *error = "give either --channel-map or --channel-order";
        return false;
      }
      // From here on a named order is indistinguishable from a typed list: "--channel-order wav"
      // equals "--channel-map FL,FR,FC,LFE,BL,BR".
      o->channelMap = order;
      mapGiven = true;
    } else if (name == "--container") {
      std::string v;
      if (!takeValue(&v)) return false;
      if (!ParseContainer(v, &o->container)) {
        *error = "unknown container '" + v + "' (expected spdif, wav or dts)";
        return false;
      }
    } else if (name == "--channel-map") {
      if (mapGiven) {
        *error = "give either --channel-map or --channel-order";
        return false;
      }
      mapGiven = true;
      if (!takeValue(&o->channelMap)) return false;
      // An empty list would look the same as no map at all to whoever reads channelMap. The names
      // themselves are not checked here.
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
      // strtod also accepts "nan" and "inf", which isfinite turns away, and it flags "1e999"
      // through errno. Zero is refused because a duration of 0 means the signal's default length;
      // 86400 seconds, one day, is still allowed.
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

  // Stands after the loop, so a bad option fails even next to --help, but before the checks below,
  // so that --help needs no file names.
  if (o->help || o->version) return true;

  // The mode checks run in a fixed order: test signal, then batch, then single file. Each mode
  // returns by itself, so the later checks can assume the earlier modes are off.
  if (o->testSignal != TestSignal::None) {
    // A channel map set through --channel-order is caught here too, as it lands in the same field.
    if (o->raw || !o->channelMap.empty() || !o->outputDir.empty()) {
      *error = "--test-signal makes its own six channels; --raw, --channel-map and --output-dir do not apply";
      return false;
    }
    if (positional.size() != 1) {
      *error = "--test-signal takes one file argument, the OUTPUT";
      return false;
    }
    // The single positional is the output; input stays empty, as nothing is read.
    o->output = positional[0];
    return true;
  }
  if (durationGiven) {
    *error = "--duration only applies to --test-signal";
    return false;
  }
  // A non-empty outputDir is what selects batch mode. All positionals are then inputs, even when
  // there are exactly two.
  if (!o->outputDir.empty()) {
    if (positional.empty()) {
      *error = "--output-dir needs at least one INPUT";
      return false;
    }
    for (const std::string& in : positional) {
      // "-" would otherwise pass as an ordinary name. The check covers the whole list before
      // anything is stored, so one bad name refuses the batch.
      if (in.empty() || in == "-") {
        *error = "--output-dir encodes files; stdin ('-') and empty names do not apply";
        return false;
      }
    }
    o->inputs = positional;
    return true;
  }
  // Reached only outside batch mode; any accepted count is at least 1, so non-zero means the
  // option was given.
  if (o->jobs != 0) {
    *error = "--jobs only applies with --output-dir";
    return false;
  }
  if (positional.size() != 2) {
    *error = positional.size() < 2 ? "missing INPUT or OUTPUT (see --help)"
                                   : "too many arguments; expected INPUT OUTPUT, or INPUT... -o DIR (see --help)";
    return false;
  }
  // Order decides the roles: INPUT first, OUTPUT second. Either may be "-".
  o->input = positional[0];
  o->output = positional[1];
  if (o->input.empty() || o->output.empty()) {
    *error = "empty file name";
    return false;
  }
  return true;
}

// An explicit --container wins over the name, so "--container wav x.dts" gives Wav. Without one,
// "Movie.DTS" gives Dts through the lower-cased copy and "movie.bin" gives Auto. In batch mode
// output is empty, so Auto comes back there as well unless a container was named.
Container ResolveContainer(const Options& options) {
  if (options.container != Container::Auto) return options.container;
  if (options.output == "-") return Container::Spdif;
  std::string l = Lower(options.output);
  if (EndsWith(l, ".spdif")) return Container::Spdif;
  if (EndsWith(l, ".wav")) return Container::Wav;
  if (EndsWith(l, ".dts")) return Container::Dts;
  return Container::Auto;
}

// Auto shares the default branch with Dts, which makes dts the extension for a batch without
// --container. The dot is not included.
const char* ContainerExtension(Container container) {
  switch (container) {
    case Container::Spdif: return "spdif";
    case Container::Wav: return "wav";
    default: return "dts";
  }
}

// Descriptions for people to read, not for parsing; unlike ContainerExtension, Auto is kept apart
// from Dts here.
const char* ContainerName(Container container) {
  switch (container) {
    case Container::Spdif: return "IEC 61937 burst stream";
    case Container::Wav: return "WAV 48 kHz 16-bit stereo (IEC 61937)";
    case Container::Dts: return "DTS core frames";
    default: return "unknown";
  }
}

// The trailing newline is part of the text, as it is in HelpText.
std::string VersionText() { return std::string("zrdtsienc ") + ZRDTSIENC_VERSION + "\n"; }

// One literal joined from adjacent strings, so each line carries its own \n. Option names, value
// lists and defaults are repeated by hand and have to follow changes in ParseOptions. Some figures
// depend on each other: 512 samples of 16-bit stereo are 512 x 2 x 2 = 2048 bytes, so a burst
// lasts exactly as long as its frame, and the 480-sample delay at 48 kHz is the 10 ms that
// -itsoffset -0.01 takes back in the example.
std::string HelpText() {
  return
      "Usage: zrdtsienc [options] INPUT OUTPUT\n"
      "       zrdtsienc [options] INPUT... -o DIR\n"
      "       zrdtsienc --test-signal ident|sweep|pink [--duration S] OUTPUT\n"
      "\n"
      "Encodes 5.1 PCM into DTS Coherent Acoustics core frames at 48 kHz: one 2031-byte\n"
      "frame per 512 samples, each carried in a 2048-byte IEC 61937 burst for S/PDIF.\n"
      "The encoder delays the audio by 480 samples (10 ms): at the end of the input\n"
      "enough silence is added that every input sample is decoded (at most one more\n"
      "frame); the stream still ends on a whole frame.\n"
      "\n"
      "Input (INPUT, '-' for stdin):\n"
      "  WAV (also WAVE_FORMAT_EXTENSIBLE), W64, RF64, FLAC, AIFF, CAF and whatever else\n"
      "  libsndfile reads. A WAV, RF64 or W64 whose size fields hold a streaming writer's\n"
      "  placeholder (0, 0xFFFFFFFF, sox's value just under 2 GiB) is read to the real end\n"
      "  of the input, however long. On stdin: WAV, RF64, W64, FLAC, AIFF, CAF, raw PCM.\n"
      "  Sample rates from 1000 to 1000000 Hz; other rates than 48 kHz are converted by\n"
      "  libsoxr at high quality. 8- and 16-bit sources are encoded exactly from their\n"
      "  16-bit samples, deeper and float sources through the float path. Input that\n"
      "  already carries DTS or IEC 61937 bursts is refused. NaN, infinite and clipped\n"
      "  samples are counted and reported; when more than 0.1 % of the first second's\n"
      "  samples are NaN or infinite the input is refused (a wrong --raw format).\n"
      "  Films (MKV, MP4, ...): ffmpeg -i film.mkv -ac 6 -f wav - | zrdtsienc - film.dts\n"
      "  --raw FORMAT\n"
      "        headerless interleaved 48 kHz PCM, little-endian: s16le, s24le, s32le,\n"
      "        f32le, f64le (or ALSA's names S16_LE, S24_3LE, S32_LE, FLOAT_LE,\n"
      "        FLOAT64_LE; floats with full scale at +-1.0). Six channels in the order\n"
      "        L,R,C,LFE,Ls,Rs unless --channel-map or --channel-order names them. A\n"
      "        trailing part of a sample frame is dropped with a warning.\n"
      "\n"
      "Channels:\n"
      "  The file's channel map places the channels where it has one (WAVE_FORMAT_\n"
      "  EXTENSIBLE mask, CAF/AIFF layout); a map that is absent, all invalid or does not\n"
      "  fit the channel count gives way to the default order, with a note. 7.1, 7.0 and\n"
      "  6.1 are mixed down to 5.1: each surround is the side and the back channel of its\n"
      "  side, each at -3 dB (x0.7071; a back centre counts as the back of both sides);\n"
      "  clipped samples of the mix are counted. Without a map: 1 channel = C, 2 = L R,\n"
      "  3 = L R C, 4 = L R Ls Rs, 5 = L R C Ls Rs, 6 = L R C LFE Ls Rs (FL FR FC LFE then\n"
      "  the surrounds, as in FLAC and plain WAV). Missing channels are silent.\n"
      "  --channel-map LIST\n"
      "        names the input channels in file order, comma-separated: L R C LFE Ls Rs,\n"
      "        or FL FR FC LFE SL SR BL BR BC (Cs) RL RR, M (mono, to C); '-' drops a\n"
      "        channel. Example for a 7.1 file without its backs:\n"
      "        --channel-map FL,FR,FC,LFE,-,-,SL,SR\n"
      "  --channel-order alsa|wav\n"
      "        a named order: alsa = FL,FR,RL,RR,FC,LFE (what arecord -c 6 delivers),\n"
      "        wav = FL,FR,FC,LFE,BL,BR\n"
      "\n"
      "Output (OUTPUT, '-' for stdout), chosen by extension or by --container:\n"
      "  --container spdif|wav|dts\n"
      "        spdif  (.spdif) the bursts back to back: play as 48 kHz 16-bit stereo raw\n"
      "               to an S/PDIF output; the default for stdout\n"
      "        wav    (.wav) the bursts as a 48 kHz 16-bit stereo WAV that plays\n"
      "               bit-perfect through S/PDIF and that players detect as DTS\n"
      "        dts    (.dts) the bare core frames, big-endian, for players and muxers\n"
      "  -f, --force\n"
      "        replace an existing OUTPUT file (without it an existing file is kept and\n"
      "        the run fails); the input is never overwritten, not even with --force\n"
      "  --no-flush\n"
      "        end on ceil(N / 512) frames for N input samples, without the added\n"
      "        silence: the last 480 samples are then not decoded\n"
      "  A file is written under a temporary name and renamed when complete; an\n"
      "  interrupted or failed run leaves nothing behind.\n"
      "\n"
      "Batch (INPUT... -o DIR):\n"
      "  -o, --output-dir DIR\n"
      "        encodes every INPUT into DIR, named after the input with the container's\n"
      "        extension (dts unless --container says otherwise); a line per file and a\n"
      "        total; the status is non-zero when any file failed, and a file that\n"
      "        failed leaves no output\n"
      "  -j, --jobs N\n"
      "        encodes N files at once (default: the number of processors)\n"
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
      "Progress (percent, elapsed, remaining, speed; on a pipe the audio time so far) is\n"
      "shown when stderr is a terminal; a one-line summary follows at the end. With a\n"
      "pipe on either side the encoder works frame by frame and writes each burst at once.\n"
      "\n"
      "Exit status:\n"
      "  0  success\n"
      "  1  the encoder failed (could not be created or refused a frame)\n"
      "  2  usage error: unknown option, bad value, a channel layout that cannot be placed\n"
      "  3  input error: missing, unreadable, not audio, truncated, already DTS, NaN\n"
      "  4  output error: cannot create, exists (see --force), write failed, would\n"
      "     overwrite the input\n"
      "  130 interrupted (SIGINT, SIGTERM, SIGHUP); other fatal signals keep their status\n"
      "\n"
      "Examples:\n"
      "  zrdtsienc --test-signal ident ident.wav\n"
      "  zrdtsienc movie-5.1.flac movie.dts\n"
      "  zrdtsienc --channel-map L,R,C,LFE,Ls,Rs mix.wav mix.spdif\n"
      "  zrdtsienc -j 4 *.flac -o encoded/\n"
      "  ffmpeg -i film.mkv -ac 6 -f wav - | zrdtsienc - film.dts\n"
      "  ffmpeg -i film.mkv -itsoffset -0.01 -i film.dts -map 0 -map 1:a -c copy film-dts.mkv\n"
      "      (puts the .dts back into the film as a second audio track; -itsoffset takes\n"
      "      back the 10 ms codec delay so that picture and sound stay in sync)\n"
      "  arecord -f S16_LE -c 6 -r 48000 -t raw | zrdtsienc --raw S16_LE --channel-order alsa - - |\n"
      "      aplay -t raw -f S16_LE -c 2 -r 48000 -D iec958\n";
}

}  // namespace zrcli
