// zrdtsienc: encodes 5.1 audio files, raw PCM or a built-in test signal into DTS core
// frames carried in IEC 61937 bursts; several files at once into a directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "cli/audio_input.h"
#include "cli/batch.h"
#include "cli/byte_source.h"
#include "cli/channel_map.h"
#include "cli/container_writer.h"
#include "cli/encoder_session.h"
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "cli/output_file.h"
#include "cli/pipeline.h"
#include "cli/progress.h"
#include "cli/resampler.h"
#include "cli/termination.h"
#include "cli/test_signal.h"

using namespace zrcli;

namespace {

// Returns the code it was given, so that a caller can report and leave in one statement.
int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "zrdtsienc: %s\n", message.c_str());
  return code;
}

void Warn(const std::string& message) { std::fprintf(stderr, "zrdtsienc: warning: %s\n", message.c_str()); }

const char* KindPath(SampleKind kind) {
  return kind == SampleKind::Int16 ? "16-bit path" : kind == SampleKind::Float32 ? "float path" : "double path";
}

// The input together with its file identity, which EncodeOne hands to OutputFile::Open. The
// identity is filled in for regular files; test signals, pipes and devices leave it at 0.
struct OpenedInput {
  std::unique_ptr<InputReader> reader;
  dev_t dev = 0;
  ino_t ino = 0;  // 0 when there is no input file to protect
};

// Returns ExitOk (0) with in->reader set, or a nonzero exit code after printing the reason, which
// lets EncodeOne test the result directly.
int OpenInput(const Options& o, const std::string& input, OpenedInput* in) {
  if (o.testSignal != TestSignal::None) {
    in->reader = OpenTestSignal(o.testSignal, o.duration > 0.0 ? o.duration : DefaultDuration(o.testSignal));
    return ExitOk;
  }
  const std::string name = input == "-" ? "stdin" : input;
  int fd = STDIN_FILENO;
  if (input != "-") {
    fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(ExitInput, name + ": cannot open: " + std::strerror(errno));
  }
  // Ownership passes before the checks below, so their early returns close the descriptor as well.
  std::unique_ptr<ByteSource> source(new ByteSource(fd));  // closes fd from here on
  struct stat st;
  if (fstat(fd, &st) != 0) return Fail(ExitInput, name + ": " + std::strerror(errno));
  // Opening a directory read-only succeeds on POSIX systems, so it has to be turned away here.
  if (S_ISDIR(st.st_mode)) return Fail(ExitInput, name + ": is a directory");
  if (S_ISREG(st.st_mode)) {
    in->dev = st.st_dev;
    in->ino = st.st_ino;
  }
  std::string error;
  if (o.raw) {
    // Raw input has as many channels as --channel-map names, six without one.
    std::vector<ChannelPosition> positions;
    int channels = SlotCount;
    if (!o.channelMap.empty()) {
      if (!ParseChannelMap(o.channelMap, &positions, &error)) return Fail(ExitUsage, error);
      // Dropped channels count too: "L,R,-" means three interleaved channels in the raw data.
      // ResolvePositions parses the same list again, and its count then agrees with this one.
      channels = static_cast<int>(positions.size());
    }
    in->reader = OpenRawInput(std::move(source), name, o.rawEncoding, channels);
    return ExitOk;
  }
  in->reader = OpenAudioInput(std::move(source), name, &error);
  if (!in->reader) return Fail(ExitInput, error);
  return ExitOk;
}

// The positions of the input's channels: --channel-map, else the file's map, else the
// default order for the channel count. A file map that gives some channel no position is
// no map at all: the default order applies, with a note.
int ResolvePositions(const Options& o, const InputInfo& info, const std::string& name,
                     std::vector<ChannelPosition>* positions, std::string* note) {
  std::string error;
  if (!o.channelMap.empty()) {
    if (!ParseChannelMap(o.channelMap, positions, &error)) return Fail(ExitUsage, error);
    // The list must have one entry for each input channel, with '-' for those not wanted, because
    // entries are matched to channels by index.
    if (static_cast<int>(positions->size()) != info.channels) {
      return Fail(ExitUsage, "--channel-map names " + std::to_string(positions->size()) +
                                 " channels but " + name + " has " + std::to_string(info.channels));
    }
    return ExitOk;
  }
  bool mapUsable = !info.positions.empty() && static_cast<int>(info.positions.size()) == info.channels;
  // Unplaceable does not disqualify the map. A file with height channels keeps its own positions,
  // and BuildMapping rejects them with a reason instead of the default order mislabelling them.
  for (ChannelPosition p : info.positions) mapUsable = mapUsable && p != ChannelPosition::Unknown;
  if (mapUsable) {
    *positions = info.positions;
    return ExitOk;
  }
  if (!DefaultPositions(info.channels, positions)) {
    if (!info.positions.empty()) {
      *positions = info.positions;  // BuildMapping names the channel without a position
      return ExitOk;
    }
    return Fail(ExitUsage, name + ": " + std::to_string(info.channels) +
                               " channels without a channel map; name each with --channel-map, "
                               "e.g. --channel-map FL,FR,FC,LFE,-,-,SL,SR ('-' drops a channel)");
  }
  // A file without any map takes the default order without a note; the note is for a map that was
  // present but passed over.
  if (!info.positions.empty()) *note = "the file's channel map is invalid or incomplete: default order";
  return ExitOk;
}

// Encodes one input into one output; prints the summary line or the error.
int EncodeOne(const Options& o, const std::string& input, const std::string& output, bool showProgress) {
  // ResolveContainer looks at the options, so it gets a copy that holds this file's own names; in
  // a batch these come from the caller. The shared options stay unchanged.
  Options one = o;
  one.input = input;
  one.output = output;
  Container container = ResolveContainer(one);
  struct stat outStat;
  // The name decides nothing here, so an existing target is examined. stat follows symbolic links,
  // so a link to a pipe counts as a pipe; a target that does not exist falls through to the usage
  // error.
  if (container == Container::Auto && stat(output.c_str(), &outStat) == 0 &&
      (S_ISCHR(outStat.st_mode) || S_ISFIFO(outStat.st_mode))) {
    container = Container::Spdif;  // a device or a pipe gets the bursts, as stdout does
  }
  if (container == Container::Auto) {
    return Fail(ExitUsage, output + ": cannot tell the container from the name; use a .spdif, "
                           ".wav or .dts name or pass --container spdif|wav|dts");
  }

  OpenedInput in;
  if (int rc = OpenInput(o, input, &in)) return rc;
  // This refers into the reader, so `in` has to stay alive for as long as info is used, down to
  // the summary line.
  const InputInfo& info = in.reader->Info();
  const std::string inputName = o.testSignal != TestSignal::None ? "test signal" : input == "-" ? "stdin" : input;
  if (info.sampleRate < kMinInputRate || info.sampleRate > kMaxInputRate) {
    return Fail(ExitInput, inputName + ": a sample rate of " + std::to_string(info.sampleRate) +
                               " Hz is outside what this tool takes (" + std::to_string(kMinInputRate) + " to " +
                               std::to_string(kMaxInputRate) + " Hz)");
  }

  std::vector<ChannelPosition> positions;
  std::string mapNote, error;
  if (int rc = ResolvePositions(o, info, inputName, &positions, &mapNote)) return rc;
  ChannelMapping mapping;
  if (!BuildMapping(positions, &mapping, &error)) return Fail(ExitUsage, inputName + ": " + error);

  // 16-bit sources go in exactly as 16-bit samples; anything that needs arithmetic (a rate
  // conversion, a mix) or carries more bits takes the float path.
  const bool resample = info.sampleRate != 48000;
  SampleKind kind = info.nativeKind;
  // The int16 form of ApplyMapping can only copy, and resampling needs fractions. A 16-bit 44.1
  // kHz file thus becomes Float32, as does 16-bit 7.1 whose side and back channels are mixed at -3
  // dB. A 16-bit 48 kHz stereo file stays Int16, and Float64 sources keep their kind.
  if (kind == SampleKind::Int16 && (resample || !mapping.permutation)) kind = SampleKind::Float32;

  std::unique_ptr<Resampler> resampler;
  // Resamples the smaller number of channels: eight input channels are first mapped to six, while
  // stereo is resampled as two channels and spread over the slots afterwards. The count given to
  // Resampler::Create and the pipeline's flag must follow the same choice.
  const bool mapBeforeResampling = resample && info.channels > SlotCount;
  if (resample) {
    resampler = Resampler::Create(info.sampleRate, mapBeforeResampling ? SlotCount : info.channels, kind, &error);
    if (!resampler) return Fail(ExitEncoderFailure, error);
  }

  EncoderSession encoder;
  // The numeric value of SampleKind is the library's format code, so kind must be final before
  // this call; the pipeline gets the same kind.
  if (!encoder.Open(static_cast<uint32_t>(kind), &error)) return Fail(ExitEncoderFailure, error);

  OutputFile out;
  // Opened after the layout, rate, resampler and encoder have been settled, so a failure in any of
  // those leaves the output path untouched.
  if (!out.Open(output, in.dev, in.ino, o.force, &error)) return Fail(ExitOutput, error);
  std::unique_ptr<ContainerWriter> writer = CreateContainerWriter(container, &out);
  if (!writer->Begin(&error)) return Fail(ExitOutput, error);

  Progress progress(showProgress && !o.quiet && isatty(STDERR_FILENO), info.frames, info.sampleRate);
  // The pipeline gets plain pointers; the objects behind them are locals of this function or owned
  // by them, and so outlive RunPipeline.
  Pipeline pipeline;
  pipeline.input = in.reader.get();
  pipeline.mapping = &mapping;
  pipeline.kind = kind;
  pipeline.resampler = resampler.get();
  pipeline.mapBeforeResampling = mapBeforeResampling;
  pipeline.encoder = &encoder;
  pipeline.writer = writer.get();
  pipeline.progress = &progress;
  pipeline.drain = !o.noFlush;
  // Tests the source's own kind, not the converted one: 16-bit input that was moved to Float32 for
  // resampling can still be a DTS stream saved as PCM. The built-in signals need no such search.
  pipeline.checkForDts = info.nativeKind == SampleKind::Int16 && o.testSignal == TestSignal::None;
  PipelineResult result = RunPipeline(pipeline);
  progress.Clear();
  if (result.exitCode != ExitOk) {
    out.Discard();
    return Fail(result.exitCode, result.error);
  }
  // Reached only when the whole pipeline succeeded. A failed commit is an output error even though
  // encoding went well.
  if (!out.Commit(&error)) {
    out.Discard();
    return Fail(ExitOutput, error);
  }
  // Asked for after the input has been read to its end. These warnings leave the exit status at
  // ExitOk, and --quiet does not silence them.
  const std::string endNote = in.reader->EndNote();
  if (!endNote.empty()) Warn(endNote);
  if (!result.samplesReport.empty()) Warn(inputName + ": " + result.samplesReport);

  if (!o.quiet) {
    // The length of the encoded stream, not of the input: each burst stands for 512 samples at 48
    // kHz, so 94 bursts are 48128 samples or about 1.00 s. Any bursts added by draining are
    // included.
    const double seconds = static_cast<double>(result.bursts) * kFrameSamples / 48000.0;
    const double elapsed = progress.ElapsedSeconds();
    std::string rate = resample ? std::to_string(info.sampleRate) + " Hz converted to 48000 Hz (" +
                                      Resampler::Description() + ")"
                                : std::string("48000 Hz");
    char tail[160];
    std::snprintf(tail, sizeof(tail), "%llu frames, %.2f s", static_cast<unsigned long long>(result.bursts),
                  seconds);
    std::string extra;
    if (!mapNote.empty()) extra += "; " + mapNote;
    if (!result.samplesReport.empty()) extra += "; " + result.samplesReport;
    std::fprintf(stderr, "zrdtsienc: %s (%s; %s; %s; %s%s) -> %s (%s): %s%s\n", inputName.c_str(),
                 info.description.c_str(), DescribeLayout(positions, mapping).c_str(), rate.c_str(),
                 KindPath(kind), extra.c_str(), out.Name().c_str(), ContainerName(container), tail,
                 elapsed > 0.0 ? FormatSpeed(seconds / elapsed).c_str() : "");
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
  // Installed before any input or output is opened, and not needed for help or version text, which
  // have already returned.
  InstallTerminationHandlers();
  try {
    if (!o.outputDir.empty()) {
      // The lambda holds o by reference, which is valid because RunBatch finishes before main
      // returns. Batch files run without their own progress display.
      return RunBatch(o, [&o](const std::string& input, const std::string& output) {
        return EncodeOne(o, input, output, false);
      });
    }
    return EncodeOne(o, o.input, o.output, true);
  } catch (const std::bad_alloc&) {
    // The output was discarded while unwinding.
    return Fail(ExitEncoderFailure, "out of memory");
  }
}
