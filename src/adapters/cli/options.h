// Command-line options of zrdtsienc.
#pragma once

#include <string>
#include <vector>

#include "cli/pcm_decode.h"

namespace zrcli {

enum class Container { Auto, Spdif, Wav, Dts };
enum class TestSignal { None, Ident, Sweep, Pink };

struct Options {
  bool raw = false;                      // --raw given
  PcmEncoding rawEncoding = PcmEncoding::S16;
  Container container = Container::Auto;
  TestSignal testSignal = TestSignal::None;
  double duration = 0.0;     // seconds of test signal; 0 picks the signal's default
  std::string channelMap;    // --channel-map as given (or the list --channel-order names); empty when neither
  bool force = false;        // -f: an existing output file may be replaced
  bool noFlush = false;      // --no-flush: end on ceil(N / 512) frames, the last 480 samples undecodable
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::string input;         // empty with --test-signal; "-" for stdin
  std::string output;        // "-" for stdout
  // Batch mode (-o DIR): every input is encoded into outputDir; input and output are empty.
  std::vector<std::string> inputs;
  std::string outputDir;
  int jobs = 0;              // -j N, 1..256; 0 for the number of processors
};

// Parses argv[1..argc-1]. On a usage error returns false with a one-line reason in *error
// (without the program name). --help and --version succeed with the matching flag set and
// need no file arguments.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error);

// The container an output gets: the explicit --container, else by the file extension
// (.spdif .wav .dts, case-insensitive), else spdif for "-". Container::Auto when the
// extension says nothing.
Container ResolveContainer(const Options& options);

const char* ContainerName(Container container);
// "spdif", "wav" or "dts": the extension batch mode gives the outputs.
const char* ContainerExtension(Container container);

// The full --help text and the --version line.
std::string HelpText();
std::string VersionText();

}  // namespace zrcli
