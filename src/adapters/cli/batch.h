// Batch mode: INPUT... -o DIR encodes every input into DIR, several at once. Each file is
// encoded in a process of its own, so that its bursts depend on nothing but the file.
#pragma once

#include <functional>
#include <string>

#include "cli/options.h"

namespace zrcli {

// Encodes one input into one output and returns its exit status (it prints its own line).
using EncodeFile = std::function<int(const std::string& input, const std::string& output)>;

// The output name for `input` in `dir`: the input's base name with its last extension
// replaced by the container's ("dts" unless --container says otherwise).
std::string BatchOutputName(const std::string& dir, const std::string& input, Container container);

// Runs `encode` for every input of `options` with options.jobs at once (0: the number of
// processors), then prints the total. Returns 0 when every file was encoded, else the
// status of the first failure in input order (2 when two inputs would give one output).
int RunBatch(const Options& options, const EncodeFile& encode);

}  // namespace zrcli
