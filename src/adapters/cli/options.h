// Command-line options of zrdtsienc.
#pragma once

#include <string>

namespace zrcli {

enum class RawFormat { None, S16le, F32le, F64le };
enum class Container { Auto, Spdif, Wav, Dts };
enum class TestSignal { None, Ident, Sweep, Pink };

struct Options {
  RawFormat raw = RawFormat::None;
  Container container = Container::Auto;
  TestSignal testSignal = TestSignal::None;
  double duration = 0.0;     // seconds of test signal; 0 picks the signal's default
  std::string channelMap;    // --channel-map as given; empty when not given
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::string input;         // empty with --test-signal; "-" for stdin
  std::string output;        // "-" for stdout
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

// The full --help text and the --version line.
std::string HelpText();
std::string VersionText();

}  // namespace zrcli
