/* encode_second OUTPUT: encodes one second of six-channel audio (a tone of its own in each
 * channel, the LFE's low) with libzrdtsenc and writes the IEC 61937 bursts to OUTPUT, e.g.
 * for `ffmpeg -f spdif -i OUTPUT out.wav`. Build:
 *   cc encode_second.c $(pkg-config --cflags --libs zrdtsenc) -lm -o encode_second */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <zrdtsenc.h>

/* Writes one finished burst to the FILE passed as `user`; a failed write stops the encoder. */
static int write_burst(void* user, const uint8_t* burst) {
  return fwrite(burst, 1, ZRDTSENC_BURST_BYTES, (FILE*)user) == ZRDTSENC_BURST_BYTES ? 0 : 1;
}

int main(int argc, char** argv) {
  /* L, R, C, LFE, Ls, Rs */
  static const double tone_hz[ZRDTSENC_CHANNELS] = {440.0, 554.4, 659.3, 55.0, 880.0, 1108.7};
  enum { kSamples = ZRDTSENC_SAMPLE_RATE, kBlock = 1000 };
  float block[kBlock * ZRDTSENC_CHANNELS];
  zrdtsenc* encoder = NULL;
  FILE* out;
  int result;
  long n;

  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  out = fopen(argv[1], "wb");
  if (!out) {
    perror(argv[1]);
    return 1;
  }
  result = zrdtsenc_create(ZRDTSENC_FORMAT_F32, &encoder);
  /* Any number of samples per call: here blocks of 1000 sample frames. */
  for (n = 0; result == ZRDTSENC_OK && n < kSamples; n += kBlock) {
    int i, c;
    for (i = 0; i < kBlock; ++i) {
      for (c = 0; c < ZRDTSENC_CHANNELS; ++c) {
        block[i * ZRDTSENC_CHANNELS + c] =
            (float)(0.25 * sin(2.0 * 3.14159265358979 * tone_hz[c] * (double)(n + i) / ZRDTSENC_SAMPLE_RATE));
      }
    }
    result = zrdtsenc_encode(encoder, block, sizeof block, write_burst, out, NULL);
  }
  /* The drain pushes out the last partial frame and the codec delay. */
  if (result == ZRDTSENC_OK) result = zrdtsenc_drain(encoder, write_burst, out);
  zrdtsenc_destroy(encoder);
  if (fclose(out) != 0 && result == ZRDTSENC_OK) result = ZRDTSENC_ERROR_FAILED;
  if (result != ZRDTSENC_OK) {
    fprintf(stderr, "encode_second: %s\n", zrdtsenc_strerror(result));
    return 1;
  }
  return 0;
}
