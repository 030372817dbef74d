// The encoder's custom interface, as a host sees it: nine slots in this order.
#pragma once
#include <cstdint>

#include "platform/com_types.h"

// {6A15F0D8-2E9C-4B17-9F60-18E52AB7C94D}
inline constexpr IID IID_IZRDTSIEnc = {0x6A15F0D8, 0x2E9C, 0x4B17,
                                       {0x9F, 0x60, 0x18, 0xE5, 0x2A, 0xB7, 0xC9, 0x4D}};
// {C2D84E61-7A35-4F09-B6E2-903F1D5A27BC}
inline constexpr CLSID CLSID_ZRDTSIEnc = {0xC2D84E61, 0x7A35, 0x4F09,
                                          {0xB6, 0xE2, 0x90, 0x3F, 0x1D, 0x5A, 0x27, 0xBC}};

struct IZRDTSIEnc : IUnknown {
  // Slot 3: no effect.
  virtual void ZR_COMCALL Reserved() = 0;
  // Slots 4 and 5 behave alike: a new engine and an empty frame store; *burstBytes = 2048.
  virtual HRESULT ZR_COMCALL InitializeEx(void* context, uint32_t* burstBytes) = 0;
  virtual HRESULT ZR_COMCALL Initialize(void* reserved, uint32_t* burstBytes) = 0;
  // Slot 6: re-arms the engine; a partly gathered frame survives.
  virtual HRESULT ZR_COMCALL Reset() = 0;
  // Slot 7: gathers `byteCount` bytes of interleaved L, R, C, LFE, Ls, Rs samples in
  // `format` (0 int16, 1 float32, 2 float64) and produces at most one 2048-byte burst per
  // call; *remaining is the count of bytes at the end of `input` not consumed. With
  // endOfStream (low 8 bits) a partial frame is flushed zero-padded.
  virtual HRESULT ZR_COMCALL Encode(const uint8_t* input, uint32_t byteCount, int32_t endOfStream,
                                    uint32_t format, uint8_t* burst, uint32_t* burstBytes,
                                    uint32_t* remaining) = 0;
  // Slot 8: releases the engine and the frame store.
  virtual HRESULT ZR_COMCALL Uninitialize() = 0;
};
