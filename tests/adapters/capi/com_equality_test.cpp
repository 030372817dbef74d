// The C API and the COM object are two adapters over one framing: for a stream started on
// a fresh thread the COM object gives the C API's bursts, whatever ran before on the thread
// that calls the C API.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "capi/capi_support.h"
#include "com/module_exports.h"
#include "encoder_object/izrdtsienc.h"

using namespace capitest;

namespace {

// The COM object on the calling thread: `input` in caller buffers of `chunk` bytes, the
// last with endOfStream, then `silentFrames` more end-of-stream calls without input.
std::vector<Bytes> EncodeThroughCom(int format, const Bytes& input, size_t chunk,
                                    int silentFrames) {
  std::vector<Bytes> bursts;
  IClassFactory* factory = nullptr;
  IZRDTSIEnc* encoder = nullptr;
  if (DllGetClassObject(CLSID_ZRDTSIEnc, IID_IClassFactory, reinterpret_cast<void**>(&factory)) !=
      S_OK) {
    return bursts;
  }
  factory->CreateInstance(nullptr, IID_IZRDTSIEnc, reinterpret_cast<void**>(&encoder));
  factory->Release();
  uint32_t burstBytes = 0;
  if (!encoder || encoder->Initialize(nullptr, &burstBytes) != S_OK) return bursts;
  Bytes burst(ZRDTSENC_BURST_BYTES);
  for (size_t at = 0; at < input.size();) {
    const uint32_t bytes = static_cast<uint32_t>(input.size() - at < chunk ? input.size() - at : chunk);
    const bool last = at + bytes == input.size();
    uint32_t remaining = 0;
    if (encoder->Encode(input.data() + at, bytes, last, static_cast<uint32_t>(format), burst.data(),
                        &burstBytes, &remaining) != S_OK) {
      break;
    }
    if (burstBytes != 0) bursts.push_back(burst);
    at += bytes - remaining;
  }
  for (int i = 0; i < silentFrames; ++i) {
    uint32_t remaining = 0;
    if (encoder->Encode(nullptr, 0, 1, static_cast<uint32_t>(format), burst.data(), &burstBytes,
                        &remaining) == S_OK) {
      bursts.push_back(burst);
    }
  }
  encoder->Uninitialize();
  encoder->Release();
  return bursts;
}

struct EqualityCase {
  int format;
  size_t samples;
  int silentFrames;  // what a drain adds behind the COM object's flush
};

class ComEquality : public ::testing::TestWithParam<EqualityCase> {};

TEST_P(ComEquality, FreshThreadComObjectGivesTheCApisBursts) {
  const EqualityCase c = GetParam();
  const Bytes input = MakeInput(c.format, c.samples, 3);
  // The calling thread's own generator has moved on before the C API runs on it.
  const Bytes warmUp = MakeInput(ZRDTSENC_FORMAT_S16, 1500, 9);
  ASSERT_EQ(EncodeThroughCom(ZRDTSENC_FORMAT_S16, warmUp, 5000, 0).size(), 3u);

  std::vector<Bytes> com, comWithTail;
  std::thread([&] { com = EncodeThroughCom(c.format, input, 4000, 0); }).join();
  std::thread([&] { comWithTail = EncodeThroughCom(c.format, input, 4000, c.silentFrames); }).join();
  ASSERT_FALSE(com.empty());
  EXPECT_EQ(EncodeStream(c.format, input, 4000, Ending::Flush), com);
  EXPECT_EQ(EncodeStream(c.format, input, 333, Ending::Drain), comWithTail);
}

INSTANTIATE_TEST_SUITE_P(Formats, ComEquality,
                         ::testing::Values(EqualityCase{ZRDTSENC_FORMAT_S16, 3 * 512 + 300, 1},
                                           EqualityCase{ZRDTSENC_FORMAT_F32, 4 * 512 + 20, 0},
                                           EqualityCase{ZRDTSENC_FORMAT_F64, 2 * 512 + 33, 1}),
                         [](const ::testing::TestParamInfo<EqualityCase>& info) {
                           return std::string(FormatName(info.param.format)) + "_" +
                                  std::to_string(info.param.samples) + "_samples";
                         });

}  // namespace
