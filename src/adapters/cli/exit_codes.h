// The tool's exit statuses. Scripts tell a mistake on the command line from a file that
// could not be read and from an output that could not be written.
#pragma once

namespace zrcli {

enum ExitCode : int {
  ExitOk = 0,
  ExitEncoderFailure = 1,  // the encoder could not be created or refused a frame
  ExitUsage = 2,           // unknown option, missing argument, unplaceable channel layout
  ExitInput = 3,           // input missing, unreadable, not audio, truncated, DTS already, NaN
  ExitOutput = 4,          // output exists (no --force), not creatable, or a write failed
  ExitInterrupted = 130,   // SIGINT, SIGTERM or SIGHUP; no partial output is left behind
};

}  // namespace zrcli
