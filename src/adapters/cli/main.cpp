// zrdtsienc: encodes 5.1 audio files, raw PCM or a built-in test signal into DTS core
// frames carried in IEC 61937 bursts.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli/channel_map.h"
#include "cli/container_writer.h"
#include "cli/encoder_session.h"
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "cli/output_file.h"
#include "cli/pipeline.h"
#include "cli/progress.h"
#include "cli/raw_input.h"
#include "cli/resampler.h"
#include "cli/sndfile_input.h"
#include "cli/test_signal.h"

using namespace zrcli;

namespace {

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "zrdtsienc: %s\n", message.c_str());
  return code;
}

// An interrupted run leaves no half-written file: the temporary file goes, then the process.
void OnSignal(int) {
  const char* temp = PendingTemporaryFile();
  if (temp[0] != '\0') unlink(temp);
  _exit(ExitInterrupted);
}

void InstallSignalHandlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // A closed pipe downstream shows up as a write error with its own message.
  signal(SIGPIPE, SIG_IGN);
}

const char* KindPath(SampleKind kind) {
  return kind == SampleKind::Int16 ? "16-bit path" : kind == SampleKind::Float32 ? "float path" : "double path";
}

struct OpenedInput {
  std::unique_ptr<InputReader> reader;
  dev_t dev = 0;
  ino_t ino = 0;  // 0 when there is no input file to protect
};

int OpenInput(const Options& o, OpenedInput* in) {
  if (o.testSignal != TestSignal::None) {
    in->reader = OpenTestSignal(o.testSignal, o.duration > 0.0 ? o.duration : DefaultDuration(o.testSignal));
    return ExitOk;
  }
  const std::string name = o.input == "-" ? "stdin" : o.input;
  int fd = STDIN_FILENO;
  if (o.input != "-") {
    fd = open(o.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(ExitInput, name + ": cannot open: " + std::strerror(errno));
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return Fail(ExitInput, name + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return Fail(ExitInput, name + ": is a directory");
  if (S_ISREG(st.st_mode)) {
    in->dev = st.st_dev;
    in->ino = st.st_ino;
  }
  if (o.raw != RawFormat::None) {
    SampleKind kind = o.raw == RawFormat::S16le ? SampleKind::Int16
                      : o.raw == RawFormat::F32le ? SampleKind::Float32
                                                  : SampleKind::Float64;
    const int64_t frameBytes = static_cast<int64_t>(SampleBytes(kind)) * SlotCount;
    int64_t frames = -1;
    if (S_ISREG(st.st_mode) && fd != STDIN_FILENO) {
      if (st.st_size % frameBytes != 0) {
        // Known before anything is written: refuse at once rather than after encoding.
        return Fail(ExitInput, name + ": ends with " + std::to_string(st.st_size % frameBytes) +
                                   " bytes of an incomplete sample frame (a frame is " +
                                   std::to_string(frameBytes) + " bytes: six channels of " +
                                   std::to_string(frameBytes / SlotCount) + " bytes)");
      }
      frames = st.st_size / frameBytes;
    }
    in->reader = OpenRawInput(fd, name, kind, frames);
    return ExitOk;
  }
  std::string error;
  in->reader = OpenSndfileInput(fd, name, &error);
  if (!in->reader) return Fail(ExitInput, error);
  return ExitOk;
}

// The positions of the input's channels: --channel-map, else the file's map, else the
// default order for the channel count.
int ResolvePositions(const Options& o, const InputInfo& info, const std::string& name,
                     std::vector<ChannelPosition>* positions) {
  std::string error;
  if (!o.channelMap.empty()) {
    if (!ParseChannelMap(o.channelMap, positions, &error)) return Fail(ExitUsage, error);
    if (static_cast<int>(positions->size()) != info.channels) {
      return Fail(ExitUsage, "--channel-map names " + std::to_string(positions->size()) +
                                 " channels but " + name + " has " + std::to_string(info.channels));
    }
    return ExitOk;
  }
  if (!info.positions.empty()) {
    *positions = info.positions;
    return ExitOk;
  }
  if (!DefaultPositions(info.channels, positions)) {
    return Fail(ExitUsage, name + ": " + std::to_string(info.channels) +
                               " channels without a channel map; name each with --channel-map, "
                               "e.g. --channel-map FL,FR,FC,LFE,-,-,SL,SR ('-' drops a channel)");
  }
  return ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string error;
  if (!ParseOptions(argc, argv, &o, &error)) return Fail(ExitUsage, error);
  if (o.help) {
    std::fputs(HelpText().c_str(), stdout);
    return ExitOk;
  }
  if (o.version) {
    std::fputs(VersionText().c_str(), stdout);
    return ExitOk;
  }
  Container container = ResolveContainer(o);
  struct stat outStat;
  if (container == Container::Auto && stat(o.output.c_str(), &outStat) == 0 &&
      (S_ISCHR(outStat.st_mode) || S_ISFIFO(outStat.st_mode))) {
    container = Container::Spdif;  // a device or a pipe gets the bursts, as stdout does
  }
  if (container == Container::Auto) {
    return Fail(ExitUsage, o.output + ": cannot tell the container from the name; use a .spdif, "
                           ".wav or .dts name or pass --container spdif|wav|dts");
  }
  InstallSignalHandlers();

  OpenedInput in;
  if (int rc = OpenInput(o, &in)) return rc;
  const InputInfo& info = in.reader->Info();
  const std::string inputName = o.testSignal != TestSignal::None ? "test signal"
                                : o.input == "-"                 ? "stdin"
                                                                 : o.input;

  std::vector<ChannelPosition> positions;
  if (int rc = ResolvePositions(o, info, inputName, &positions)) return rc;
  ChannelMapping mapping;
  if (!BuildMapping(positions, &mapping, &error)) return Fail(ExitUsage, inputName + ": " + error);

  // 16-bit sources go in exactly as 16-bit samples; anything that needs arithmetic (a rate
  // conversion, a mix) or carries more bits takes the float path.
  const bool resample = info.sampleRate != 48000;
  SampleKind kind = info.nativeKind;
  if (kind == SampleKind::Int16 && (resample || !mapping.permutation)) kind = SampleKind::Float32;

  std::unique_ptr<Resampler> resampler;
  if (resample) {
    resampler = Resampler::Create(info.sampleRate, info.channels, kind, &error);
    if (!resampler) return Fail(ExitEncoderFailure, error);
  }

  EncoderSession encoder;
  if (!encoder.Open(static_cast<uint32_t>(kind), &error)) return Fail(ExitEncoderFailure, error);

  OutputFile out;
  if (!out.Open(o.output, in.dev, in.ino, &error)) return Fail(ExitOutput, error);
  std::unique_ptr<ContainerWriter> writer = CreateContainerWriter(container, &out);
  if (!writer->Begin(&error)) return Fail(ExitOutput, error);

  Progress progress(!o.quiet && isatty(STDERR_FILENO), info.frames, info.sampleRate);
  Pipeline pipeline;
  pipeline.input = in.reader.get();
  pipeline.mapping = &mapping;
  pipeline.kind = kind;
  pipeline.resampler = resampler.get();
  pipeline.encoder = &encoder;
  pipeline.writer = writer.get();
  pipeline.progress = &progress;
  PipelineResult result = RunPipeline(pipeline);
  progress.Clear();
  if (result.exitCode != ExitOk) {
    out.Discard();
    return Fail(result.exitCode, result.error);
  }
  if (!out.Commit(&error)) {
    out.Discard();
    return Fail(ExitOutput, error);
  }

  if (!o.quiet) {
    const double seconds = static_cast<double>(result.bursts) * kFrameSamples / 48000.0;
    const double elapsed = progress.ElapsedSeconds();
    std::string rate = resample ? std::to_string(info.sampleRate) + " Hz converted to 48000 Hz (" +
                                      Resampler::Description() + ")"
                                : std::string("48000 Hz");
    char tail[160];
    std::snprintf(tail, sizeof(tail), "%llu frames, %.2f s", static_cast<unsigned long long>(result.bursts),
                  seconds);
    std::string speed;
    if (elapsed > 0.0) {
      char s[64];
      std::snprintf(s, sizeof(s), ", %.0fx real time", seconds / elapsed);
      speed = s;
    }
    std::fprintf(stderr, "zrdtsienc: %s (%s; %s; %s; %s) -> %s (%s): %s%s\n", inputName.c_str(),
                 info.description.c_str(), DescribeLayout(positions, mapping).c_str(), rate.c_str(),
                 KindPath(kind), out.Name().c_str(), ContainerName(container), tail, speed.c_str());
  }
  return ExitOk;
}
