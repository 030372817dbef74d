// The plugin path through alsa-lib: six-channel frames written to dca, whose slave is the
// file plugin writing to /dev/null. Frames per second, against the encoder object called
// directly with the same samples; and, printed before the runs, the latency the path adds:
// the frames the plugin holds beyond its slave (snd_pcm_delay with a slave that plays at
// once) and the position of a click in the decoded output.
#include <alsa/asoundlib.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "alsa_test_support.h"
#include "com/module_exports.h"
#include "encoder_object/izrdtsienc.h"

namespace {

using zralsatest::SampleFormat;

snd_pcm_t* OpenConfigured(const std::string& name, SampleFormat format, snd_pcm_uframes_t period) {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) return nullptr;
  if (snd_pcm_set_params(pcm, format == SampleFormat::kS16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_FLOAT_LE,
                         SND_PCM_ACCESS_RW_INTERLEAVED, 6, 48000, 0, 0) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_hw_free(pcm);
  snd_pcm_hw_params_any(pcm, hw);
  snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  snd_pcm_hw_params_set_format(pcm, hw, format == SampleFormat::kS16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_FLOAT_LE);
  snd_pcm_hw_params_set_channels(pcm, hw, 6);
  snd_pcm_hw_params_set_rate(pcm, hw, 48000, 0);
  snd_pcm_hw_params_set_period_size(pcm, hw, period, 0);
  snd_pcm_hw_params_set_periods(pcm, hw, 4, 0);
  if (snd_pcm_hw_params(pcm, hw) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  return pcm;
}

void BM_PluginPath(benchmark::State& state) {
  const SampleFormat format = state.range(0) == 0 ? SampleFormat::kS16 : SampleFormat::kFloat;
  const snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(state.range(1));
  snd_pcm_t* pcm = OpenConfigured(zralsatest::CapturePcm("/dev/null"), format, period);
  if (pcm == nullptr) {
    state.SkipWithError("cannot open dca");
    return;
  }
  const size_t frames = 48000;
  std::vector<uint8_t> samples = zralsatest::ToneFrames(frames, format, false);
  const size_t frameBytes = samples.size() / frames;
  for (auto _ : state) {
    for (size_t done = 0; done < frames;) {
      size_t n = std::min<size_t>(period, frames - done);
      snd_pcm_sframes_t w = snd_pcm_writei(pcm, samples.data() + done * frameBytes, n);
      if (w < 0) {
        state.SkipWithError("write failed");
        break;
      }
      done += static_cast<size_t>(w);
    }
  }
  snd_pcm_drain(pcm);
  snd_pcm_close(pcm);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frames));
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * frames,
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PluginPath)->Args({0, 512})->Args({0, 1024})->Args({1, 1024})->Args({0, 64})->Unit(benchmark::kMillisecond);

void BM_EncoderObjectDirect(benchmark::State& state) {
  const size_t frames = 48000;
  std::vector<uint8_t> samples = zralsatest::ToneFrames(frames, SampleFormat::kS16, true);
  IClassFactory* factory = nullptr;
  IZRDTSIEnc* encoder = nullptr;
  uint32_t burstBytes = 0;
  if (ZR_FAILED(DllGetClassObject(CLSID_ZRDTSIEnc, IID_IClassFactory, reinterpret_cast<void**>(&factory))) ||
      ZR_FAILED(factory->CreateInstance(nullptr, IID_IZRDTSIEnc, reinterpret_cast<void**>(&encoder))) ||
      ZR_FAILED(encoder->Initialize(nullptr, &burstBytes))) {
    state.SkipWithError("no encoder");
    return;
  }
  factory->Release();
  uint8_t burst[2048];
  for (auto _ : state) {
    const uint8_t* p = samples.data();
    uint32_t left = static_cast<uint32_t>(samples.size());
    while (left > 0) {
      uint32_t remaining = 0;
      encoder->Encode(p, left, 0, 0, burst, &burstBytes, &remaining);
      p += left - remaining;
      left = remaining;
    }
  }
  encoder->Uninitialize();
  encoder->Release();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frames));
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * frames,
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncoderObjectDirect)->Unit(benchmark::kMillisecond);

// Frames the plugin holds beyond its slave, sampled after every write of `period` frames
// to a slave that plays at once and a pointer update: the frame being gathered (the burst,
// once made, goes to the slave at once; with a real output at most one more burst waits).
void MeasureHeldFrames(snd_pcm_uframes_t period) {
  snd_pcm_t* pcm = OpenConfigured(zralsatest::CapturePcm("/dev/null"), SampleFormat::kS16, period);
  if (pcm == nullptr) return;
  std::vector<uint8_t> samples = zralsatest::ToneFrames(48000, SampleFormat::kS16, false);
  double sum = 0.0;
  long most = 0, count = 0;
  for (size_t done = 0; done + period <= 48000; done += period) {
    snd_pcm_writei(pcm, samples.data() + done * 12, period);
    snd_pcm_sframes_t delay = 0;
    snd_pcm_avail(pcm);  // the pointer update that moves the written frames on
    if (snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING && snd_pcm_delay(pcm, &delay) == 0) {
      sum += static_cast<double>(delay);
      most = std::max<long>(most, delay);
      ++count;
    }
  }
  snd_pcm_drop(pcm);
  snd_pcm_close(pcm);
  std::printf("held beyond the slave, period %4lu: mean %.1f, most %ld frames\n",
              static_cast<unsigned long>(period), count ? sum / count : 0.0, most);
}

// A click at input frame 10000 on the front left: where it comes out of the decoder.
void MeasureClickPosition() {
  std::string dir = zrtest::MakeTestDir();
  if (dir.empty()) return;
  std::string path = dir + "/click.spdif";
  snd_pcm_t* pcm = OpenConfigured(zralsatest::CapturePcm(path), SampleFormat::kS16, 512);
  if (pcm == nullptr) return;
  std::vector<int16_t> samples(20000 * 6, 0);
  samples[10000 * 6] = 30000;
  snd_pcm_writei(pcm, samples.data(), 20000);
  snd_pcm_drain(pcm);
  snd_pcm_close(pcm);
  zrtest::DecodedAudio decoded = zrtest::DecodeSpdif(path);
  if (!decoded.ok) return;
  std::vector<float> left = decoded.Channel(0);
  size_t peak = 0;
  for (size_t i = 0; i < left.size(); ++i)
    if (std::fabs(left[i]) > std::fabs(left[peak])) peak = i;
  std::printf("click in at frame 10000, out of the decoder at frame %zu: %ld frames of encoder and decoder\n",
              peak, static_cast<long>(peak) - 10000);
}

}  // namespace

int main(int argc, char** argv) {
  zralsatest::UseTestConfig();
  MeasureHeldFrames(64);
  MeasureHeldFrames(480);
  MeasureHeldFrames(1024);
  MeasureClickPosition();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
