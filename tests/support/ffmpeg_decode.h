// Test support: decoding IEC 61937 streams with the system's ffmpeg (as a decoder only) and
// small signal helpers for judging the decoded audio.
//
// DecodeSpdif runs
//   ffmpeg -v warning -nostdin -f spdif -i PATH -f f32le -
// and ffprobe on the same file, both through posix_spawnp with argument vectors (no shell),
// their output redirected into files next to PATH (PATH.pcm, PATH.log, PATH.probe). Tests
// pass paths they created themselves, e.g. under MakeTestDir().
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace zrtest {

struct DecodedAudio {
  bool ok = false;     // ffmpeg exited 0 and ffprobe found an audio stream
  int channels = 0;
  int sampleRate = 0;
  std::string layout;  // ffprobe's channel_layout, e.g. "5.1(side)"
  std::string codec;   // ffprobe's codec_name, e.g. "dts"
  // Interleaved, in ffmpeg's order FL FR FC LFE SL/BL SR/BR; full scale at +-1.0.
  std::vector<float> samples;
  // Everything ffmpeg printed on stderr at -v warning.
  std::string messages;

  size_t FrameCount() const { return channels > 0 ? samples.size() / channels : 0; }
  // One channel of the interleaved samples.
  std::vector<float> Channel(int index) const {
    std::vector<float> out;
    if (channels <= 0 || index < 0 || index >= channels) return out;
    out.reserve(FrameCount());
    for (size_t i = index; i < samples.size(); i += channels) out.push_back(samples[i]);
    return out;
  }
};

// Directories made by MakeTestDir, removed with everything in them when the test program
// exits (by the process that made them, not by a forked child). Set ZR_KEEP_TEST_FILES in
// the environment to keep them for inspection.
class TestDirs {
 public:
  ~TestDirs() {
    const char* keep = std::getenv("ZR_KEEP_TEST_FILES");
    if ((keep && *keep) || getpid() != owner_) return;
    for (const std::string& dir : dirs_) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  }
  void Add(const std::string& dir) { dirs_.push_back(dir); }
  static TestDirs& Created() {
    static TestDirs dirs;
    return dirs;
  }

 private:
  TestDirs() : owner_(getpid()) {}
  pid_t owner_;
  std::vector<std::string> dirs_;
};

// A fresh directory for one test's files under $TMPDIR (or /tmp). The name comes from
// mkdtemp, so it never needs quoting.
inline std::string MakeTestDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zrdts_test_XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return std::string();
  TestDirs::Created().Add(buffer.data());
  return std::string(buffer.data());
}

inline bool WriteBinaryFile(const std::string& path, const void* data, size_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
  return static_cast<bool>(out);
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `args` (args[0] looked up in PATH) with stdin from /dev/null and stdout and stderr
// written to the given files. Returns the exit status, or -1 when it could not be run.
inline int RunProgram(const std::vector<std::string>& args, const std::string& stdoutPath,
                      const std::string& stderrPath) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Removes `path` and the files DecodeSpdif put beside it, then their directory if it is
// empty. Set ZR_KEEP_TEST_FILES in the environment to keep them for inspection.
inline void RemoveDecodeFiles(const std::string& path) {
  const char* keep = std::getenv("ZR_KEEP_TEST_FILES");
  if (keep && *keep) return;
  for (const char* suffix : {"", ".pcm", ".log", ".probe", ".probe.log"}) {
    std::remove((path + suffix).c_str());
  }
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) rmdir(path.substr(0, slash).c_str());
}

// Decodes the IEC 61937 stream in `path` to interleaved 32-bit floats and probes its
// stream description.
inline DecodedAudio DecodeSpdif(const std::string& path) {
  DecodedAudio result;
  const std::string pcmPath = path + ".pcm";
  const std::string logPath = path + ".log";
  const std::string probePath = path + ".probe";
  const std::string probeLogPath = path + ".probe.log";

  int rc = RunProgram({"ffmpeg", "-v", "warning", "-nostdin", "-f", "spdif", "-i", path,
                       "-f", "f32le", "-"},
                      pcmPath, logPath);
  result.messages = ReadWholeFile(logPath);
  if (rc != 0) return result;

  std::string pcm = ReadWholeFile(pcmPath);
  result.samples.resize(pcm.size() / sizeof(float));
  if (!result.samples.empty()) {
    std::memcpy(result.samples.data(), pcm.data(), result.samples.size() * sizeof(float));
  }

  rc = RunProgram({"ffprobe", "-v", "error", "-f", "spdif", "-i", path, "-select_streams",
                   "a:0", "-show_entries", "stream=codec_name,channels,sample_rate,channel_layout",
                   "-of", "default=noprint_wrappers=1"},
                  probePath, probeLogPath);
  if (rc != 0) return result;
  std::istringstream probe(ReadWholeFile(probePath));
  std::string line;
  while (std::getline(probe, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name") result.codec = value;
    if (key == "channels") result.channels = std::atoi(value.c_str());
    if (key == "sample_rate") result.sampleRate = std::atoi(value.c_str());
    if (key == "channel_layout") result.layout = value;
  }
  result.ok = result.channels > 0;
  return result;
}

// The spdif demuxer notes that a 16248-bit DTS frame does not end at a 16-bit boundary (the
// burst's length field counts bits, and 2031 bytes are an odd number of bytes). That note
// is the one message expected from every stream: its two lines ("... is not implemented"
// and the "If you want to help, upload a sample" request that follows), and ffmpeg's "Last
// message repeated" lines after them. Besides it, ffmpeg remarks for every raw spdif file
// that it is "Estimating duration from bitrate", which says nothing about the stream. This
// returns everything else, so tests can assert that it is empty.
inline std::string UnexpectedMessages(const std::string& messages) {
  std::istringstream in(messages);
  std::string line, out;
  bool previousStripped = false;
  while (std::getline(in, line)) {
    if (line.find("Packet not ending at a 16-bit boundary") != std::string::npos ||
        (previousStripped && line.find("If you want to help, upload a sample") != std::string::npos) ||
        line.find("Estimating duration from bitrate") != std::string::npos) {
      previousStripped = true;
      continue;
    }
    if (previousStripped && line.find("Last message repeated") != std::string::npos) continue;
    previousStripped = false;
    if (line.empty()) continue;
    out += line;
    out += '\n';
  }
  return out;
}

// ---- Signal helpers -------------------------------------------------------------------

constexpr double kPi = 3.14159265358979323846;

// amplitude * sin(2 pi f n / rate + phase) for n = 0 .. count - 1.
inline std::vector<double> Tone(double frequency, double amplitude, size_t count,
                                double phase = 0.0, double rate = 48000.0) {
  std::vector<double> out(count);
  for (size_t n = 0; n < count; ++n) {
    out[n] = amplitude * std::sin(2.0 * kPi * frequency * static_cast<double>(n) / rate + phase);
  }
  return out;
}

// Deterministic uniform white noise in [-amplitude, amplitude) (a 64-bit LCG, so the same
// seed always gives the same signal on every platform).
inline std::vector<double> WhiteNoise(double amplitude, size_t count, uint64_t seed) {
  std::vector<double> out(count);
  uint64_t s = seed * 6364136223846793005ULL + 1442695040888963407ULL;
  for (size_t n = 0; n < count; ++n) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    double u = static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);  // [0, 1)
    out[n] = amplitude * (2.0 * u - 1.0);
  }
  return out;
}

// In-place iterative radix-2 FFT; size must be a power of two.
inline void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    double angle = -2.0 * kPi / static_cast<double>(len);
    std::complex<double> wlen(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1.0);
      for (size_t k = 0; k < len / 2; ++k) {
        std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= wlen;
      }
    }
  }
}

// Power of `x` between 0 Hz and `maxHz` (inclusive), estimated from Hann-windowed blocks
// of 4096 samples with half overlap. Only ratios of two results are meaningful.
inline double BandPower(const std::vector<double>& x, double maxHz, double rate = 48000.0) {
  const size_t block = 4096;
  if (x.size() < block) return 0.0;
  std::vector<double> window(block);
  for (size_t i = 0; i < block; ++i) {
    window[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / block);
  }
  const size_t maxBin = static_cast<size_t>(std::floor(maxHz * block / rate));
  double total = 0.0;
  std::vector<std::complex<double>> buf(block);
  for (size_t start = 0; start + block <= x.size(); start += block / 2) {
    for (size_t i = 0; i < block; ++i) buf[i] = x[start + i] * window[i];
    Fft(buf);
    for (size_t k = 0; k <= maxBin && k <= block / 2; ++k) {
      double p = std::norm(buf[k]);
      total += (k == 0 || k == block / 2) ? p : 2.0 * p;
    }
  }
  return total;
}

// SNR in dB, within 0..maxHz, of `decoded` against `reference` delayed by `delay` samples:
// decoded[n + delay] is compared with reference[n] for n in [skip, count) where count is
// limited by both signals.
inline double AlignedSnrDb(const std::vector<double>& reference, const std::vector<float>& decoded,
                           size_t delay, size_t skip, double maxHz) {
  std::vector<double> ref, err;
  for (size_t n = skip; n < reference.size() && n + delay < decoded.size(); ++n) {
    ref.push_back(reference[n]);
    err.push_back(static_cast<double>(decoded[n + delay]) - reference[n]);
  }
  double signal = BandPower(ref, maxHz), noise = BandPower(err, maxHz);
  if (noise <= 0.0) return 300.0;
  return 10.0 * std::log10(signal / noise);
}

// SNR in dB, within 0..maxHz, of a single tone of known frequency in `x[skip..]`: the tone
// (with a constant) is fitted by least squares, and the fitted tone's power is set against
// the in-band power of what the fit leaves. Independent of delay and gain.
inline double ToneSnrDb(const std::vector<float>& x, double frequency, size_t skip, double maxHz,
                        double rate = 48000.0, double* fittedAmplitude = nullptr) {
  // Normal equations for c*cos + s*sin + d.
  double m[3][3] = {{0}}, v[3] = {0};
  for (size_t n = skip; n < x.size(); ++n) {
    double w = 2.0 * kPi * frequency * static_cast<double>(n) / rate;
    double b[3] = {std::cos(w), std::sin(w), 1.0};
    for (int i = 0; i < 3; ++i) {
      v[i] += b[i] * x[n];
      for (int j = 0; j < 3; ++j) m[i][j] += b[i] * b[j];
    }
  }
  // Gaussian elimination with partial pivoting.
  for (int c = 0; c < 3; ++c) {
    int p = c;
    for (int r = c + 1; r < 3; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
    for (int j = 0; j < 3; ++j) std::swap(m[c][j], m[p][j]);
    std::swap(v[c], v[p]);
    for (int r = c + 1; r < 3; ++r) {
      double f = m[r][c] / m[c][c];
      for (int j = c; j < 3; ++j) m[r][j] -= f * m[c][j];
      v[r] -= f * v[c];
    }
  }
  double coef[3];
  for (int c = 2; c >= 0; --c) {
    double s = v[c];
    for (int j = c + 1; j < 3; ++j) s -= m[c][j] * coef[j];
    coef[c] = s / m[c][c];
  }
  std::vector<double> fit, residual;
  for (size_t n = skip; n < x.size(); ++n) {
    double w = 2.0 * kPi * frequency * static_cast<double>(n) / rate;
    double t = coef[0] * std::cos(w) + coef[1] * std::sin(w);
    fit.push_back(t);
    residual.push_back(static_cast<double>(x[n]) - t - coef[2]);
  }
  if (fittedAmplitude) *fittedAmplitude = std::hypot(coef[0], coef[1]);
  double signal = BandPower(fit, maxHz, rate), noise = BandPower(residual, maxHz, rate);
  if (noise <= 0.0) return 300.0;
  return 10.0 * std::log10(signal / noise);
}

// The delay (0 .. maxDelay) at which `decoded` best matches `reference` by normalised
// cross-correlation over the given reference range.
inline size_t FindDelay(const std::vector<double>& reference, const std::vector<float>& decoded,
                        size_t maxDelay, size_t skip, size_t length) {
  size_t best = 0;
  double bestScore = -1e300;
  for (size_t d = 0; d <= maxDelay; ++d) {
    double xy = 0.0, yy = 0.0;
    for (size_t n = skip; n < skip + length && n < reference.size() && n + d < decoded.size(); ++n) {
      xy += reference[n] * decoded[n + d];
      yy += static_cast<double>(decoded[n + d]) * decoded[n + d];
    }
    double score = yy > 0.0 ? xy / std::sqrt(yy) : -1e300;
    if (score > bestScore) {
      bestScore = score;
      best = d;
    }
  }
  return best;
}

}  // namespace zrtest
