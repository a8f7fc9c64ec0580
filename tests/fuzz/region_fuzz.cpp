// Fuzz target for the region container: any input, taken as a region file's
// bytes, must give slots that point only into the file, and every chunk
// present must frame (or be refused) without crashing, hanging or leaking.
// A rewritten image must keep every slot not updated exactly as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "nbt/nbt.h"
#include "world/region_file.h"
#include "world/region_framing.h"

namespace {

void check_slots(const RegionFile &region) {
  const std::vector<unsigned char> &bytes = region.bytes();
  for (int i = 0; i < kRegionSlots; i++) {
    const RegionSlot &s = region.slot(i);
    if (s.state == SlotState::kUnsupported &&
        (s.payload != nullptr || is_known_compression(s.compression)))
      abort();
    if (s.state != SlotState::kPresent) continue;
    if (!is_known_compression(s.compression) || s.sector < kHeaderSectors || s.sector_count == 0)
      abort();
    const size_t offset = static_cast<size_t>(s.payload - bytes.data());
    if (s.payload < bytes.data() || offset > bytes.size() ||
        s.payload_size > bytes.size() - offset ||
        offset + s.payload_size > (size_t{s.sector} + s.sector_count) * kSectorBytes)
      abort();
    if (s.compression & kExternalFlag) continue;  // its file is not the input's
    FramedChunk framed;
    if (!frame_chunk(s.compression, s.payload, s.payload_size, "", &framed).ok()) continue;
    nbt_file *nf;
    if (nbt_init(&nf) != NBT_OK) abort();
    nbt_parse_framed(nf, framed.data, framed.size, framed.framing);
    nbt_free(nf);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  RegionFile region;
  region.load_bytes(std::vector<unsigned char>(data, data + size));
  check_slots(region);

  // A chunk moved to the end of a file goes after every sector any location
  // claims, which may make an image of up to a gigabyte by design; the fuzzer
  // looks at images of the file's own size.
  uint64_t claimed = 0;
  for (int i = 0; i < kRegionSlots; i++)
    claimed =
        std::max<uint64_t>(claimed, uint64_t{region.slot(i).sector} + region.slot(i).sector_count);
  if (claimed > size / kSectorBytes + 64) return 0;

  // One chunk written and one stub, into slots the input's first bytes pick.
  const int written = size > 0 ? data[0] * 4 % kRegionSlots : 0;
  const int stub = size > 1 ? (data[1] * 4 + 1) % kRegionSlots : 1;
  const std::vector<unsigned char> payload(size > 2 ? data[2] * 40 : 0, 0x5A);
  std::vector<int> refused;
  const std::vector<unsigned char> image =
      build_region_image(region,
                         {{written, payload.data(), payload.size(), kCompressionZlib, 7},
                          {stub, nullptr, 0, kCompressionZlib | kExternalFlag, 8}},
                         &refused);
  RegionFile rewritten;
  rewritten.load_bytes(image);
  check_slots(rewritten);
  for (int i = 0; i < kRegionSlots; i++) {
    const bool updated = (i == written || i == stub) &&
                         std::find(refused.begin(), refused.end(), i) == refused.end();
    const RegionSlot &before = region.slot(i), &after = rewritten.slot(i);
    if (updated) {
      if (after.state != SlotState::kPresent) abort();
      continue;
    }
    if (before.state == SlotState::kPresent &&
        (after.state != SlotState::kPresent || after.compression != before.compression ||
         after.payload_size != before.payload_size ||
         !std::equal(before.payload, before.payload + before.payload_size, after.payload)))
      abort();
    if (before.state == SlotState::kAbsent && after.state != SlotState::kAbsent) abort();
  }
  return 0;
}
