/*
 * Builds the test signals and expected output for the ALSA plugin tests, and judges what was
 * decoded from a capture. The same tones can be made in ALSA's channel order, for the plugin, or
 * in slot order, for the encoder object called directly; the bursts from the direct call are what
 * a capture is compared with. Decoded audio is checked by measuring every tone in every channel,
 * so swapped or leaking channels show up. Apart from the environment variable, nothing is kept
 * between calls.
 */
#include "alsa_test_support.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "com/module_exports.h"
#include "encoder_object/izrdtsienc.h"

namespace zralsatest {

void UseTestConfig() { setenv("ALSA_CONFIG_PATH", ZR_ALSA_TEST_CONF, 1); }

std::string CapturePcm(const std::string& path) { return "dca:SLAVE='zrcap:" + path + "'"; }

std::vector<uint8_t> ToneFrames(size_t frames, SampleFormat format, bool slotOrder, size_t start) {
  const size_t sampleBytes = format == SampleFormat::kS16 ? 2 : 4;
  std::vector<uint8_t> out(frames * kChannels * sampleBytes);
  for (size_t n = 0; n < frames; ++n) {
    for (int ch = 0; ch < kChannels; ++ch) {
      // The phase comes from n + start, so a second call whose start is the first call's frame
      // count continues the sine without a jump.
      double x = kAmplitude * std::sin(2.0 * zrtest::kPi * kToneHz[ch] * static_cast<double>(n + start) / 48000.0);
      // In slot order ALSA channel 4 (FC) goes to slot 2: in frame 1 it lands at index 6 + 2 = 8
      // instead of 10.
      size_t index = n * kChannels + static_cast<size_t>(slotOrder ? kSlotOfAlsa[ch] : ch);
      if (format == SampleFormat::kS16) {
        // With an amplitude of 0.4 the result stays within about 13107 either way, so no clamping
        // is needed.
        int16_t v = static_cast<int16_t>(std::lrint(x * 32767.0));
        std::memcpy(&out[index * 2], &v, 2);
      } else {
        float v = static_cast<float>(x);
        std::memcpy(&out[index * 4], &v, 4);
      }
    }
  }
  return out;
}

std::vector<uint8_t> WithDrainTail(std::vector<uint8_t> slotBytes, uint32_t encoderFormat) {
  const size_t frameBytes = kChannels * (encoderFormat == 0 ? 2u : 4u);
  // For 48000 frames DrainedBursts gives (48000 + 991) / 512 = 95, so the data grows to 95 * 512 =
  // 48640 frames.
  slotBytes.resize(DrainedBursts(slotBytes.size() / frameBytes) * 512 * frameBytes, 0);
  return slotBytes;
}

namespace {

std::string EncodeHere(const std::vector<uint8_t>& slotBytes, uint32_t encoderFormat) {
  IClassFactory* factory = nullptr;
  if (ZR_FAILED(DllGetClassObject(CLSID_ZRDTSIEnc, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
    return std::string();
  IZRDTSIEnc* encoder = nullptr;
  HRESULT hr = factory->CreateInstance(nullptr, IID_IZRDTSIEnc, reinterpret_cast<void**>(&encoder));
  factory->Release();
  if (ZR_FAILED(hr)) return std::string();
  uint32_t burstBytes = 0;
  std::string out;
  if (ZR_SUCCEEDED(encoder->Initialize(nullptr, &burstBytes))) {
    const uint8_t* p = slotBytes.data();
    uint32_t left = static_cast<uint32_t>(slotBytes.size());
    uint8_t burst[2048];
    for (;;) {
      uint32_t remaining = 0;
      burstBytes = 0;
      // A failure discards the bursts collected so far, so a caller sees an empty result and never
      // a truncated reference.
      if (ZR_FAILED(encoder->Encode(p, left, 1, encoderFormat, burst, &burstBytes, &remaining))) {
        out.clear();
        break;
      }
      if (burstBytes == 2048) out.append(reinterpret_cast<char*>(burst), 2048);
      // The encoder reports what it left unread, so the difference is what it consumed; the loop
      // ends once nothing is left, after at least one call even for empty input.
      p += left - remaining;
      left = remaining;
      if (left == 0) break;
    }
    encoder->Uninitialize();
  }
  encoder->Release();
  return out;
}

}  // namespace

std::string ReferenceBursts(const std::vector<uint8_t>& slotBytes, uint32_t encoderFormat) {
  std::string out;
  // Capturing by reference works because OnFreshThread joins the thread before it returns.
  OnFreshThread([&] { out = EncodeHere(slotBytes, encoderFormat); });
  return out;
}

std::string ReferenceBurstsInSequence(const std::vector<std::vector<uint8_t>>& streams, uint32_t encoderFormat) {
  std::string out;
  for (const std::vector<uint8_t>& s : streams) out += ReferenceBursts(s, encoderFormat);
  return out;
}

std::string CheckTones(const zrtest::DecodedAudio& decoded) {
  if (!decoded.ok) return "not decoded: " + decoded.messages;
  if (decoded.codec != "dts" || decoded.channels != 6 || decoded.sampleRate != 48000)
    return "stream is " + decoded.codec + ", " + std::to_string(decoded.channels) + " channels, " +
           std::to_string(decoded.sampleRate) + " Hz";
  std::string problems;
  for (int ch = 0; ch < kChannels; ++ch) {
    std::vector<float> x = decoded.Channel(kDecodedIndexOfAlsa[ch]);
    double want = 0.0, strongestOther = 0.0;
    for (int f = 0; f < kChannels; ++f) {
      double amplitude = 0.0;
      zrtest::ToneSnrDb(x, kToneHz[f], 2048, 4000.0, 48000.0, &amplitude);
      if (f == ch) {
        want = amplitude;
      } else if (amplitude > strongestOther) {
        strongestOther = amplitude;
      }
    }
    // Written as negated comparisons so that a NaN amplitude counts as a problem. The own tone
    // must exceed 0.2, and at 0.4 any other tone must stay below 0.02.
    if (!(want > 0.5 * kAmplitude) || !(strongestOther < 0.05 * want)) {
      problems += "ALSA channel " + std::to_string(ch) + ": own tone " + std::to_string(want) +
                  ", strongest other " + std::to_string(strongestOther) + "\n";
    }
  }
  return problems;
}

}  // namespace zralsatest
