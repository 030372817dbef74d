// Running the built zrdtsienc from tests: argument vectors through posix_spawn (no shell),
// stdin from a file, from a pipe fed by the test, or from /dev/null; stdout to a file or a
// pipe; stderr captured. Also writing test inputs with libsndfile and measuring tones.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ffmpeg_decode.h"

#ifndef ZRDTSIENC_PATH
#error "ZRDTSIENC_PATH must name the built zrdtsienc"
#endif

namespace clitest {

struct RunResult {
  int exitCode = -1;  // -1 when the program did not exit normally
  std::string err;    // what it wrote to stderr
  std::string out;    // stdout, when captured into memory
};

// Runs zrdtsienc with `args`. `stdinData`, when not null, is written into a pipe on stdin
// by a thread (and the pipe closed afterwards); otherwise `stdinPath` (or /dev/null) is
// opened. stdout goes to `stdoutPath` when given, else it is captured into out.
inline RunResult RunTool(const std::vector<std::string>& args, const std::string* stdinData = nullptr,
                         const std::string& stdinPath = "/dev/null",
                         const std::string& stdoutPath = "") {
  RunResult result;
  std::vector<std::string> full = {ZRDTSIENC_PATH};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : full) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  if (stdinData && pipe(inPipe) != 0) return result;
  if (stdoutPath.empty() && pipe(outPipe) != 0) return result;
  if (pipe(errPipe) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinData) {
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_addclose(&actions, inPipe[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
  }
  if (stdoutPath.empty()) {
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (stdinData) close(inPipe[0]);
  if (stdoutPath.empty()) close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) return result;

  std::thread feeder;
  if (stdinData) {
    // A tool that stops reading early must not take the test down with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    int fd = inPipe[1];
    feeder = std::thread([fd, stdinData]() {
      const char* p = stdinData->data();
      size_t left = stdinData->size();
      while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
      }
      close(fd);
    });
  }
  // Read stdout and stderr together so that neither pipe fills up.
  std::vector<pollfd> fds;
  if (stdoutPath.empty()) fds.push_back({outPipe[0], POLLIN, 0});
  fds.push_back({errPipe[0], POLLIN, 0});
  while (!fds.empty()) {
    if (poll(fds.data(), fds.size(), -1) < 0) break;
    for (size_t i = 0; i < fds.size();) {
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
      if (n <= 0) {
        close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<long>(i));
        continue;
      }
      (fds[i].fd == errPipe[0] ? result.err : result.out).append(buffer, static_cast<size_t>(n));
      ++i;
    }
  }
  if (feeder.joinable()) feeder.join();
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

// Names in a directory other than . and .. (to see that nothing was left behind).
inline std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  return names;
}

// Waits until a file in `dir` whose name begins with `prefix` has data in it (a temporary
// output being written); bounded at 20 s in case the tool never starts. True when it did.
inline bool AwaitTemporaryData(const std::string& dir, const std::string& prefix);

inline bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

inline long long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

inline bool AwaitTemporaryData(const std::string& dir, const std::string& prefix) {
  for (int i = 0; i < 2000; ++i) {
    for (const std::string& name : ListDir(dir)) {
      if (name.compare(0, prefix.size(), prefix) == 0 && FileSize(dir + "/" + name) > 0) return true;
    }
    usleep(10000);
  }
  return false;
}

// Interleaved test audio: channel c carries a tone of frequencies[c] (0 for silence) at
// `amplitude`, `frames` long at `rate`.
inline std::vector<double> Tones(const std::vector<double>& frequencies, double amplitude,
                                 size_t frames, double rate) {
  const size_t ch = frequencies.size();
  std::vector<double> out(frames * ch, 0.0);
  for (size_t c = 0; c < ch; ++c) {
    if (frequencies[c] <= 0.0) continue;
    for (size_t n = 0; n < frames; ++n) {
      out[n * ch + c] = amplitude * std::sin(2.0 * zrtest::kPi * frequencies[c] * static_cast<double>(n) / rate);
    }
  }
  return out;
}

// Writes `samples` (interleaved, +-1.0) with libsndfile in `format`; `map` (SF_CHANNEL_MAP_*
// per channel) is stored when not empty.
inline bool WriteAudio(const std::string& path, int format, int channels, int rate,
                       const std::vector<double>& samples, const std::vector<int>& map = {}) {
  SF_INFO info = {};
  info.channels = channels;
  info.samplerate = rate;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  if (!map.empty()) {
    std::vector<int> m = map;
    if (sf_command(f, SFC_SET_CHANNEL_MAP_INFO, m.data(), static_cast<int>(m.size() * sizeof(int))) != SF_TRUE) {
      sf_close(f);
      return false;
    }
  }
  sf_count_t frames = static_cast<sf_count_t>(samples.size() / channels);
  bool ok = sf_writef_double(f, samples.data(), frames) == frames;
  return sf_close(f) == 0 && ok;
}

// Little-endian 16-bit samples of interleaved doubles (rounded, clipped).
inline std::string ToS16le(const std::vector<double>& samples) {
  std::string out;
  out.reserve(samples.size() * 2);
  for (double v : samples) {
    long s = std::lround(v * 32767.0);
    if (s > 32767) s = 32767;
    if (s < -32768) s = -32768;
    uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(s));
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

// A six-channel 16-bit WAVE_FORMAT_EXTENSIBLE header with the sizes of a stream of unknown
// length (RIFF and data 0xFFFFFFFF), as a WAV written to a pipe carries it.
inline std::string StreamWavHeader(int channels, int rate, uint32_t mask) {
  std::string h;
  auto u16 = [&h](uint32_t v) { h.push_back(static_cast<char>(v & 0xFF)); h.push_back(static_cast<char>((v >> 8) & 0xFF)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  h += "RIFF"; u32(0xFFFFFFFFu); h += "WAVE";
  h += "fmt "; u32(40);
  u16(0xFFFE); u16(static_cast<uint32_t>(channels)); u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate * channels * 2)); u16(static_cast<uint32_t>(channels * 2)); u16(16);
  u16(22); u16(16); u32(mask);
  const unsigned char pcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  h.append(reinterpret_cast<const char*>(pcm), 16);
  h += "data"; u32(0xFFFFFFFFu);
  return h;
}

// Amplitude of the frequency `hz` in x[skip..], Hann-windowed projection (a sine of
// amplitude A gives about A).
inline double ToneAmplitude(const std::vector<float>& x, double hz, size_t skip, double rate = 48000.0) {
  if (x.size() <= skip + 16) return 0.0;
  const size_t n = x.size() - skip;
  std::complex<double> sum = 0.0;
  double windowSum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    double w = 0.5 - 0.5 * std::cos(2.0 * zrtest::kPi * static_cast<double>(i) / static_cast<double>(n));
    double phase = 2.0 * zrtest::kPi * hz * static_cast<double>(i) / rate;
    sum += w * static_cast<double>(x[skip + i]) * std::complex<double>(std::cos(phase), -std::sin(phase));
    windowSum += w;
  }
  return 2.0 * std::abs(sum) / windowSum;
}

// ffprobe's view of a file (container detected by ffprobe itself): "codec channels rate layout".
inline std::string Probe(const std::string& path) {
  const std::string out = path + ".probe", log = path + ".probe.log";
  int rc = zrtest::RunProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                               "stream=codec_name,channels,sample_rate,channel_layout", "-of",
                               "default=noprint_wrappers=1:nokey=1", path},
                              out, log);
  if (rc != 0) return "ffprobe failed: " + zrtest::ReadWholeFile(log);
  std::string text = zrtest::ReadWholeFile(out), joined;
  for (char c : text) joined += c == '\n' ? ' ' : c;
  while (!joined.empty() && joined.back() == ' ') joined.pop_back();
  return joined;
}

}  // namespace clitest

namespace clitest {

// A tone expected on one decoded channel (ffmpeg's order FL FR FC LFE SL SR) at `gain`
// times the input level, and on no other.
struct PlacedTone {
  double hz;
  int channel;
  double gain;
};

inline void ExpectTonesOn(const zrtest::DecodedAudio& decoded, const std::vector<PlacedTone>& tones, double level) {
  static const char* const names[6] = {"FL", "FR", "FC", "LFE", "SL", "SR"};
  ASSERT_EQ(decoded.channels, 6);
  std::vector<std::vector<float>> channels;
  for (int d = 0; d < 6; ++d) channels.push_back(decoded.Channel(d));
  for (const PlacedTone& t : tones) {
    for (int d = 0; d < 6; ++d) {
      const double a = ToneAmplitude(channels[d], t.hz, 2048);
      if (d == t.channel) {
        // The LFE's low tone is measured over few periods: a wider margin.
        EXPECT_NEAR(a, level * t.gain, level * t.gain * (t.hz < 120.0 ? 0.3 : 0.12)) << t.hz << " Hz on " << names[d];
      } else {
        EXPECT_LT(a, level * 0.01) << t.hz << " Hz leaks into " << names[d];
      }
    }
  }
}

// A WAVE_FORMAT_EXTENSIBLE header with real sizes for `frames` frames.
inline std::string ExtensibleWavHeader(int channels, int rate, int bits, uint32_t mask, size_t frames) {
  std::string h;
  auto u16 = [&h](uint32_t v) { h.push_back(static_cast<char>(v & 0xFF)); h.push_back(static_cast<char>((v >> 8) & 0xFF)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  const uint32_t block = static_cast<uint32_t>(channels * bits / 8);
  const uint32_t data = static_cast<uint32_t>(frames * block);
  h += "RIFF"; u32(4 + 8 + 40 + 8 + data); h += "WAVE";
  h += "fmt "; u32(40);
  u16(0xFFFE); u16(static_cast<uint32_t>(channels)); u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate) * block); u16(block); u16(static_cast<uint32_t>(bits));
  u16(22); u16(static_cast<uint32_t>(bits)); u32(mask);
  const unsigned char pcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  h.append(reinterpret_cast<const char*>(pcm), 16);
  h += "data"; u32(data);
  return h;
}

}  // namespace clitest
