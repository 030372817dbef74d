/*
 * Steps from chunk header to chunk header until CHAN, COMM or SSND settles the order, then puts
 * the source back at its start for the next reader.
 */
#include "cli/aiff_probe.h"

#include <cstring>

namespace zrcli {
namespace {

uint32_t BigEndian32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

bool Walk(ByteSource* s) {
  uint8_t h[12];
  if (s->ReadFull(h, 12) != 12 || std::memcmp(h, "FORM", 4) != 0) return false;
  if (std::memcmp(h + 8, "AIFF", 4) != 0 && std::memcmp(h + 8, "AIFC", 4) != 0) return false;
  while (s->Position() < (1u << 16)) {
    uint8_t c[8];
    if (s->ReadFull(c, 8) != 8) return false;
    if (std::memcmp(c, "CHAN", 4) == 0) return true;  // no COMM before it
    if (std::memcmp(c, "COMM", 4) == 0 || std::memcmp(c, "SSND", 4) == 0) return false;
    const uint32_t size = BigEndian32(c + 4);
    // Chunk bodies are padded to an even length that the size field leaves out: a size of 5 skips
    // 6 bytes.
    if (!s->Seek(s->Position() + size + (size & 1))) return false;
  }
  return false;
}

}  // namespace

bool AiffMapPrecedesFormat(ByteSource* source) {
  const bool early = Walk(source);
  // The seek stands first so that it runs whatever the walk found.
  return source->Seek(0) && early;
}

}  // namespace zrcli
