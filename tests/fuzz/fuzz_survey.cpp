// diskprep's readers of tool and store texts: the partition survey over a /proc/partitions
// text and an "fdisk -l" listing, the capacity text and the device-name checks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "names.h"
#include "sizes.h"
#include "survey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view in(reinterpret_cast<const char *>(data), size);
  // "disk\npartitions\0listing"
  size_t nl = in.find('\n');
  std::string_view disk = in.substr(0, nl);
  std::string_view rest = nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);
  size_t zero = rest.find('\0');
  std::string_view partitions = rest.substr(0, zero);
  std::string_view listing = zero == std::string_view::npos ? std::string_view{} : rest.substr(zero + 1);
  diskprep::SurveyResult r = diskprep::survey_texts(disk, partitions, listing);
  (void)diskprep::survey_decision(r);
  (void)diskprep::swap_size_for_capacity(diskprep::capacity_from_text(disk));
  if (diskprep::valid_entry_name(disk)) {
    (void)diskprep::entry_disk(disk);
    (void)diskprep::entry_partition(disk);
  }
  (void)diskprep::valid_disk_name(disk);
  return 0;
}
