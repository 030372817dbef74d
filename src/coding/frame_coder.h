// The per-frame coder: every decision for one frame, then the body through the packer.
#pragma once
#include <cstdint>

#include "engine/bit_writer.h"

struct StreamParams;
struct CodingState;

// Runs the coding steps in their fixed order, packs the body behind the header from
// `cursor` (the position right after the header) and keeps the sync word out of the body
// with at most one re-pack. Returns the whole frame's length in bits (headerBits + body).
int32_t CodeFrame(int32_t headerBits, const int32_t planes[][512], const StreamParams& params,
                  CodingState& state, uint32_t* frameBuffer, BitCursor& cursor);
