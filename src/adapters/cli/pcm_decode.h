// Little-endian interleaved PCM as WAV files and raw input carry it, turned into the
// encoder's sample kinds with the same values libsndfile gives: integers keep their value
// as int16 (8-bit: shifted up, unsigned made signed) or are scaled by exactly 2^-(bits-1)
// for the float kinds; floats are copied (float to double widened exactly).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/input_reader.h"

namespace zrcli {

enum class PcmEncoding { U8, S16, S24, S32, F32, F64 };

// Bytes of one sample: 1, 2, 3, 4, 4, 8.
size_t PcmBytes(PcmEncoding encoding);

// The kind that carries the encoding without loss: Int16 for 8 and 16 bits, Float64 for
// 32-bit integers and doubles, Float32 for 24-bit integers and floats.
SampleKind PcmNativeKind(PcmEncoding encoding);

// Converts `count` samples at `in` into `out` (room for count samples of `kind`). Int16
// output is only for U8 and S16 input (false otherwise); a double reaching a float is
// rounded to nearest.
bool DecodePcm(const uint8_t* in, size_t count, PcmEncoding encoding, SampleKind kind, void* out);

// True when DecodePcm from `encoding` to `kind` copies the bytes as they are (16-bit to
// Int16, floats to Float32, doubles to Float64, on a little-endian host): the stream can
// then be read straight into the output.
bool DecodeIsCopy(PcmEncoding encoding, SampleKind kind);

}  // namespace zrcli
