// The tool's parts on their own: option parsing, channel placement, burst unpacking and
// the WAV header.
#include <gtest/gtest.h>

#include <cstring>

#include "cli/channel_map.h"
#include "cli/container_writer.h"
#include "cli/options.h"

using namespace zrcli;

namespace {

// Takes args by value because argv points into these strings: they must be writable and stay alive
// until ParseOptions returns. The program name fills argv[0], so the arguments under test start at
// index 1.
bool Parse(std::vector<std::string> args, Options* o, std::string* error) {
  std::vector<char*> argv = {const_cast<char*>("zrdtsienc")};
  for (std::string& a : args) argv.push_back(&a[0]);
  return ParseOptions(static_cast<int>(argv.size()), argv.data(), o, error);
}

TEST(OptionsTest, AcceptsTheDocumentedForms) {
  Options o;
  std::string error;
  ASSERT_TRUE(Parse({"--raw", "s16le", "-", "-"}, &o, &error)) << error;
  EXPECT_TRUE(o.raw);
  EXPECT_EQ(o.rawEncoding, PcmEncoding::S16);
  EXPECT_EQ(o.input, "-");
  // With no --container and no file name to go by, stdout gets the plain burst stream.
  EXPECT_EQ(ResolveContainer(o), Container::Spdif);

  ASSERT_TRUE(Parse({"--raw=f64le", "-q", "in.raw", "OUT.DTS"}, &o, &error)) << error;
  EXPECT_EQ(o.rawEncoding, PcmEncoding::F64);
  EXPECT_TRUE(o.quiet);
  // The extension is matched without regard to case.
  EXPECT_EQ(ResolveContainer(o), Container::Dts);

  ASSERT_TRUE(Parse({"--container", "wav", "in.flac", "out.bin"}, &o, &error)) << error;
  // An explicit --container decides, whatever the extension says.
  EXPECT_EQ(ResolveContainer(o), Container::Wav);

  // A test signal needs no input, so the single file argument is the output.
  ASSERT_TRUE(Parse({"--test-signal", "ident", "--duration", "3", "id.wav"}, &o, &error)) << error;
  EXPECT_EQ(o.testSignal, TestSignal::Ident);
  EXPECT_DOUBLE_EQ(o.duration, 3.0);
  EXPECT_EQ(o.output, "id.wav");

  // After "--" a leading dash no longer marks an option.
  ASSERT_TRUE(Parse({"--", "-odd-name.wav", "x.spdif"}, &o, &error)) << error;
  EXPECT_EQ(o.input, "-odd-name.wav");
}

// Each case breaks one rule and must fail with a message holding reasonPart, so a refusal for some
// other reason does not pass. With -o, for instance, "-" counts as one more input, and it is stdin
// that gets refused.
TEST(OptionsTest, RejectsWithAReason) {
  struct Case {
    std::vector<std::string> args;
    const char* reasonPart;
  };
  const Case cases[] = {
      {{"--bogus", "a", "b"}, "unknown option '--bogus'"},
      {{"--raw", "u16le", "a", "b"}, "unknown raw sample format 'u16le'"},
      {{"--raw"}, "needs a value"},
      {{"--container", "mp4", "a", "b"}, "unknown container 'mp4'"},
      {{"--test-signal", "noise", "a"}, "unknown test signal 'noise'"},
      {{"--test-signal", "ident", "a", "b"}, "one file argument"},
      {{"--duration", "-1", "--test-signal", "sweep", "a"}, "--duration needs"},
      {{"--duration", "2", "a", "b"}, "only applies to --test-signal"},
      {{"only-one"}, "missing INPUT or OUTPUT"},
      {{"a", "b", "c"}, "too many arguments"},
      {{"--channel-order", "alsa", "--channel-map", "L,R", "a", "b"}, "either --channel-map or --channel-order"},
      {{"--channel-order", "dvd", "a", "b"}, "unknown channel order 'dvd'"},
      {{"-j", "4", "a", "b"}, "only applies with --output-dir"},
      {{"-j", "0", "a", "-o", "d"}, "--jobs needs a count"},
      {{"-o", "d"}, "at least one INPUT"},
      {{"a", "-", "-o", "d"}, "stdin ('-')"},
  };
  for (const Case& c : cases) {
    Options o;
    std::string error;
    EXPECT_FALSE(Parse(c.args, &o, &error)) << c.reasonPart;
    EXPECT_NE(error.find(c.reasonPart), std::string::npos) << error;
  }
  Options o;
  std::string error;
  ASSERT_TRUE(Parse({"in.wav", "out.mp3"}, &o, &error));
  // An unfamiliar extension is no parse error: the result stays Auto, and it is up to the caller
  // to deal with it.
  EXPECT_EQ(ResolveContainer(o), Container::Auto);
}

TEST(OptionsTest, HelpNamesEveryOptionAndExitCode) {
  const std::string help = HelpText();
  for (const char* s : {"--raw", "--channel-map", "--container", "--test-signal", "--duration",
                        "--quiet", "--help", "--version", "Exit status", "Examples"}) {
    EXPECT_NE(help.find(s), std::string::npos) << s;
  }
}

// Slot layout of a mapping as text: for each slot the input channel (or '-') it copies.
std::string Slots(const ChannelMapping& m) {
  // One digit per slot, so this works for input channels 0 to 9. Quad input gives "01--23": no
  // centre, no LFE, and inputs 2 and 3 on the surrounds.
  std::string s;
  for (int slot = 0; slot < SlotCount; ++slot) s += m.source[slot] < 0 ? '-' : static_cast<char>('0' + m.source[slot]);
  return s;
}

// Back and side pairs both land on Ls and Rs, and mono goes to the centre. In the reversed case L
// comes from input 5 and Rs from input 0, hence "543210"; dropped inputs still count, so the sides
// after them are 6 and 7.
TEST(ChannelMapTest, PlacesNamedAndDefaultLayouts) {
  using P = ChannelPosition;
  struct Case {
    std::vector<P> positions;
    const char* slots;  // L R C LFE Ls Rs
  };
  const Case cases[] = {
      {{P::Mono}, "--0---"},
      {{P::FrontLeft, P::FrontRight}, "01----"},
      {{P::FrontLeft, P::FrontRight, P::FrontCenter}, "012---"},
      {{P::FrontLeft, P::FrontRight, P::BackLeft, P::BackRight}, "01--23"},
      {{P::FrontLeft, P::FrontRight, P::FrontCenter, P::Lfe, P::BackLeft, P::BackRight}, "012345"},
      {{P::FrontLeft, P::FrontRight, P::FrontCenter, P::Lfe, P::SideLeft, P::SideRight}, "012345"},
      {{P::SideRight, P::SideLeft, P::Lfe, P::FrontCenter, P::FrontRight, P::FrontLeft}, "543210"},
      {{P::FrontLeft, P::FrontRight, P::FrontCenter, P::Lfe, P::Drop, P::Drop, P::SideLeft, P::SideRight}, "012367"},
  };
  for (const Case& c : cases) {
    ChannelMapping m;
    std::string error;
    ASSERT_TRUE(BuildMapping(c.positions, &m, &error)) << error;
    // Holds with empty slots and dropped inputs too: what matters is that no slot needs a mix or a
    // gain.
    EXPECT_TRUE(m.permutation);
    EXPECT_EQ(Slots(m), c.slots);
    // Only six channels in slot order skip the copy into the slots.
    EXPECT_EQ(IsIdentityMapping(m), c.positions.size() == 6 && std::string(c.slots) == "012345");
  }
  std::vector<P> positions;
  for (int n = 1; n <= 6; ++n) EXPECT_TRUE(DefaultPositions(n, &positions));
  // Seven channels have no default layout.
  EXPECT_FALSE(DefaultPositions(7, &positions));
}

// One input feeding two slots is no longer a plain copy, so permutation must be false and the
// gains apply: 0.5 * 0.7071 gives 0.3536 on each surround. The LFE slot, which nothing feeds, must
// come out as zero.
TEST(ChannelMapTest, BackCentreFeedsBothSurroundsAtMinus3dB) {
  using P = ChannelPosition;
  ChannelMapping m;
  std::string error;
  ASSERT_TRUE(BuildMapping({P::FrontLeft, P::FrontRight, P::FrontCenter, P::BackCenter}, &m, &error));
  EXPECT_FALSE(m.permutation);
  const float in[4] = {0.1f, 0.2f, 0.3f, 0.5f};
  float out[6];
  ApplyMapping(m, in, 1, out);
  EXPECT_FLOAT_EQ(out[SlotL], 0.1f);
  EXPECT_FLOAT_EQ(out[SlotC], 0.3f);
  EXPECT_FLOAT_EQ(out[SlotLfe], 0.0f);
  EXPECT_NEAR(out[SlotLs], 0.5f * 0.70710678f, 1e-7);
  EXPECT_NEAR(out[SlotRs], 0.5f * 0.70710678f, 1e-7);
}

// The refusals cover unknown positions, one without a slot, the same position named twice, mono
// beside front centre, which both claim the centre slot, and a map that drops everything. A back
// and a side channel on one surround are mixed instead, as LayoutTest shows.
TEST(ChannelMapTest, RefusesWhatHasNoPlaceAndSaysWhatToPass) {
  using P = ChannelPosition;
  const std::vector<std::vector<P>> bad = {
      {P::FrontLeft, P::FrontRight, P::FrontCenter, P::Unknown, P::Unknown, P::Unknown},
      {P::FrontLeft, P::FrontRight, P::Unplaceable},
      {P::FrontLeft, P::FrontRight, P::FrontLeft},
      {P::FrontLeft, P::FrontRight, P::SideLeft, P::SideLeft},
      {P::Mono, P::FrontCenter},
      {P::Drop, P::Drop},
  };
  for (const auto& positions : bad) {
    ChannelMapping m;
    std::string error;
    EXPECT_FALSE(BuildMapping(positions, &m, &error));
    // Only the all-dropped case starts with Drop; its message is not held to naming the option.
    if (positions[0] != P::Drop) {
      EXPECT_NE(error.find("--channel-map"), std::string::npos) << error;
    }
  }
}

// Blanks around a name are ignored, "-" means Drop, and a map may name more than six channels. The
// second call gets the vector already filled and must replace its content, not append to it. An
// empty name between two commas is an error.
TEST(ChannelMapTest, ParsesNamesCaseInsensitively) {
  using P = ChannelPosition;
  std::vector<P> p;
  std::string error;
  ASSERT_TRUE(ParseChannelMap("L,R,C,LFE,Ls,Rs", &p, &error));
  EXPECT_EQ(p, (std::vector<P>{P::FrontLeft, P::FrontRight, P::FrontCenter, P::Lfe, P::SideLeft, P::SideRight}));
  ASSERT_TRUE(ParseChannelMap("fl, fr ,FC,lfe,BL,br,-,cs", &p, &error));
  EXPECT_EQ(p, (std::vector<P>{P::FrontLeft, P::FrontRight, P::FrontCenter, P::Lfe, P::BackLeft,
                               P::BackRight, P::Drop, P::BackCenter}));
  EXPECT_FALSE(ParseChannelMap("L,R,TFL", &p, &error));
  EXPECT_NE(error.find("'TFL'"), std::string::npos);
  EXPECT_FALSE(ParseChannelMap("L,,R", &p, &error));
}

// The two extremes would show any scaling or clipping on the way. The first frame holds right then
// left, so L takes 32767 and R takes -32768. The output array starts uninitialised, so the zeros
// in the other four slots must be written by ApplyMapping.
TEST(ChannelMapTest, CopiesSixteenBitSamplesUnchanged) {
  using P = ChannelPosition;
  ChannelMapping m;
  std::string error;
  ASSERT_TRUE(BuildMapping({P::FrontRight, P::FrontLeft}, &m, &error));
  const int16_t in[4] = {-32768, 32767, 1, -1};
  int16_t out[12];
  ApplyMapping(m, in, 2, out);
  const int16_t expected[12] = {32767, -32768, 0, 0, 0, 0, -1, 1, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(out, expected, sizeof(out)), 0);
}

// A burst as the encoder lays it out: preamble, then the frame as 16-bit words, low byte first.
std::vector<uint8_t> MakeBurst(const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> burst(2048, 0);
  // The last word is the frame length in bits: 2031 bytes give 16248.
  const uint16_t words[4] = {0xF872, 0x4E1F, 11, static_cast<uint16_t>(frame.size() * 8)};
  for (int i = 0; i < 4; ++i) {
    burst[2 * i] = static_cast<uint8_t>(words[i]);
    burst[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
  }
  // i ^ 1 swaps the bytes of each pair: frame[0] goes to burst[9] and frame[1] to burst[8]. With
  // an odd length the last byte, 2030, goes to 8 + 2031 and leaves 8 + 2030 as padding. The frame
  // may have at most 2040 bytes to fit behind the preamble.
  for (size_t i = 0; i < frame.size(); ++i) burst[8 + (i ^ 1)] = frame[i];
  return burst;
}

TEST(ContainerTest, FrameFromBurstRestoresStreamOrderIncludingTheOddLastByte) {
  std::vector<uint8_t> frame(2031);
  // Neighbouring bytes differ by 7, so a pair left swapped cannot go unnoticed.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + 3);
  frame[0] = 0x7F, frame[1] = 0xFE, frame[2] = 0x80, frame[3] = 0x01;  // the sync word
  std::vector<uint8_t> burst = MakeBurst(frame);
  burst[8 + 2030] = 0xEE;  // the padding byte of the last word must not be taken
  uint8_t out[2048];
  std::string error;
  ASSERT_EQ(FrameFromBurst(burst.data(), out, &error), 2031u) << error;
  EXPECT_EQ(std::memcmp(out, frame.data(), frame.size()), 0);
  EXPECT_EQ(out[2030], frame[2030]);

  // Spoils the first preamble word; a return value of 0 signals the refusal.
  burst[0] = 0;
  EXPECT_EQ(FrameFromBurst(burst.data(), out, &error), 0u);
  std::vector<uint8_t> ac3 = MakeBurst(frame);
  ac3[4] = 1;  // data type 1 is not DTS
  EXPECT_EQ(FrameFromBurst(ac3.data(), out, &error), 0u);
}

uint32_t Le32(const std::vector<uint8_t>& v, size_t at) {
  // The top byte is widened first: a uint8_t promotes to int, and 128 or more shifted left by 24
  // would not fit in it. The caller must make sure that four bytes are there.
  return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (static_cast<uint32_t>(v[at + 3]) << 24);
}

// WavHeader takes the number of data bytes. The chunk at offset 12 is JUNK in a plain file and
// ds64 in RF64, and the data size stays at offset 76 in all three forms.
TEST(ContainerTest, WavHeaderSizesForFilesStreamsAndRf64) {
  std::vector<uint8_t> h = WavHeader(2048 * 10);
  ASSERT_EQ(h.size(), 80u);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 80 - 8 + 20480 = 20552.
  EXPECT_EQ(Le32(h, 4), 72u + 20480u);
  EXPECT_EQ(std::string(h.begin() + 12, h.begin() + 16), "JUNK");
  EXPECT_EQ(Le32(h, 60), 48000u);  // fmt: PCM, 2 channels, 48000 Hz
  EXPECT_EQ(h[56], 1);
  EXPECT_EQ(h[58], 2);
  EXPECT_EQ(std::string(h.begin() + 72, h.begin() + 76), "data");
  EXPECT_EQ(Le32(h, 76), 20480u);

  // The largest value gives a header with both 32-bit sizes at their maximum, for a stream whose
  // length is not known beforehand.
  h = WavHeader(UINT64_MAX);
  EXPECT_EQ(Le32(h, 4), 0xFFFFFFFFu);
  EXPECT_EQ(Le32(h, 76), 0xFFFFFFFFu);

  // More than the 4294967295 a 32-bit size can hold, so the true size moves to the ds64 chunk, low
  // half first: 705032704 + 1 * 2^32. The 32-bit field keeps only the all-ones marker.
  h = WavHeader(5000000000ull);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RF64");
  EXPECT_EQ(std::string(h.begin() + 12, h.begin() + 16), "ds64");
  EXPECT_EQ(Le32(h, 28) | (static_cast<uint64_t>(Le32(h, 32)) << 32), 5000000000ull);
  EXPECT_EQ(Le32(h, 76), 0xFFFFFFFFu);
}

}  // namespace
