// Built-in six-channel 48 kHz test signals for checking a receiver's wiring and levels.
#pragma once

#include <memory>

#include "cli/input_reader.h"
#include "cli/options.h"

namespace zrcli {

// The order in which ident and pink visit the channels: around the room clockwise from
// the front left, then the subwoofer.
extern const int kIdentOrder[SlotCount];       // slots: L, C, R, Rs, Ls, LFE
extern const double kIdentFrequency[SlotCount];  // Hz, by slot; LFE below 120 Hz

// Default length in seconds of each signal (ident and pink 12, sweep 10).
double DefaultDuration(TestSignal signal);

// A reader that generates `signal` for `seconds` (rounded to whole samples) as Float32 in
// slot order; Read accepts only Float32.
//  ident: each channel in turn for a sixth of the time, a -12 dBFS tone of its own pitch
//         for the first 75 % of its turn with 10 ms fades, silence for the rest;
//  sweep: a logarithmic sine sweep from 20 Hz to 20 kHz at -12 dBFS on all six channels;
//  pink:  pink noise at -20 dBFS RMS on each channel in turn (the LFE's low-passed
//         at 120 Hz), same turns as ident. Deterministic.
std::unique_ptr<InputReader> OpenTestSignal(TestSignal signal, double seconds);

}  // namespace zrcli
