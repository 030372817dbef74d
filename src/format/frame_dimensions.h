// The fixed dimensions of a coded frame, shared by every layer.
//
// Indices used throughout: ch = primary channel 0..4 in plane order (C, L, R, Ls, Rs),
// sb = subband 0..31, h = subsubframe 0..1 (frame samples 0..7 and 8..15), s = sample 0..7,
// slot = code slot 0..7.
#pragma once

namespace zrdts {

constexpr int kMaxPrimaryChannels = 5;
constexpr int kSubbands = 32;
constexpr int kSubsubframes = 2;
constexpr int kSamplesPerSubsubframe = 8;
constexpr int kCodeSlots = 8;
constexpr int kFrameSamples = 512;
constexpr int kLfeSamplesPerFrame = 8;
constexpr int kAnalysisHistory = 512;
constexpr int kReconstructionLength = 20;  // 4 history + 16 frame samples

}  // namespace zrdts
