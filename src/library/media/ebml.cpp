/*
 * Decodes EBML, the binary element format beneath WebM, from bytes already in memory. ebml_header
 * reads an element's id and size, ebml_children repeats it over a range to list the elements, and
 * the value readers then interpret one element's data. Malformed or truncated input gives no
 * value, and bounds are checked before each read.
 */
#include "library/media/media_formats.h"

#include <bit>
#include <cstring>

namespace library {

std::optional<EbmlHeader> ebml_header(std::span<const unsigned char> bytes, std::uint64_t at) {
  const std::uint64_t size = bytes.size();
  if (at >= size) return std::nullopt;
  const unsigned char id_lead = bytes[at];
  if (id_lead < 0x10) return std::nullopt;
  // The zero bits before the first set bit give the length: 0x1A has three, so the id takes 4
  // bytes; 0x42 has one, so 2. The lead byte stays whole in the id, marker bit included.
  const std::uint64_t id_length = static_cast<std::uint64_t>(std::countl_zero(id_lead)) + 1;  // 1 to 4
  if (id_length > size - at) return std::nullopt;
  EbmlHeader header;
  for (std::uint64_t i = 0; i < id_length; ++i) header.id = (header.id << 8) | bytes[at + i];

  const std::uint64_t size_at = at + id_length;
  if (size_at >= size) return std::nullopt;
  const unsigned char size_lead = bytes[size_at];
  if (size_lead == 0) return std::nullopt;
  const std::uint64_t size_length = static_cast<std::uint64_t>(std::countl_zero(size_lead)) + 1;  // 1 to 8
  if (size_length > size - size_at) return std::nullopt;
  // At most 7 * 8 = 56 value bits.
  std::uint64_t value = size_lead & (0xFFu >> size_length);
  for (std::uint64_t i = 1; i < size_length; ++i) value = (value << 8) | bytes[size_at + i];
  // All value bits set means an unknown size, and `size` is left empty. One byte 0xFF gives 127,
  // equal to 2^7 - 1, so it is unknown; 0x81 gives a size of 1.
  const std::uint64_t all_ones = (std::uint64_t{1} << (7 * size_length)) - 1;
  if (value != all_ones) header.size = value;
  header.data_start = size_at + size_length;
  return header;
}

std::optional<std::vector<EbmlElement>> ebml_children(std::span<const unsigned char> bytes, std::uint64_t start,
                                                      std::uint64_t end) {
  if (start > end || end > bytes.size()) return std::nullopt;
  std::vector<EbmlElement> elements;
  std::uint64_t at = start;
  while (at < end) {
    auto header = ebml_header(bytes, at);
    // One bad child discards the whole list. A child of unknown size is also refused, since the
    // next one could not be located.
    if (!header || !header->size || header->data_start > end || *header->size > end - header->data_start) {
      return std::nullopt;
    }
    elements.push_back(EbmlElement{header->data_start + *header->size, header->id, header->data_start});
    // A header takes at least 2 bytes, so the position advances even past an empty element and the
    // loop ends.
    at = elements.back().end;
  }
  return elements;
}

std::optional<std::uint64_t> ebml_uint(std::span<const unsigned char> bytes, const EbmlElement& element) {
  if (element.data_start > element.end || element.end > bytes.size()) return std::nullopt;
  const std::uint64_t length = element.end - element.data_start;
  // Big-endian bytes are gathered into 64 bits, so 01 00 gives 256. An empty element is refused,
  // not read as 0.
  if (length < 1 || length > 8) return std::nullopt;
  std::uint64_t value = 0;
  for (std::uint64_t i = 0; i < length; ++i) value = (value << 8) | bytes[element.data_start + i];
  return value;
}

std::optional<double> ebml_float(std::span<const unsigned char> bytes, const EbmlElement& element) {
  if (element.data_start > element.end || element.end > bytes.size()) return std::nullopt;
  const std::uint64_t length = element.end - element.data_start;
  if (length != 4 && length != 8) return std::nullopt;
  std::uint64_t bits = 0;
  for (std::uint64_t i = 0; i < length; ++i) bits = (bits << 8) | bytes[element.data_start + i];
  // Four bytes must be narrowed and read as a float first; taken directly as a double's bits they
  // would give another number.
  if (length == 4) return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
  return std::bit_cast<double>(bits);
}

// The result is a view into `bytes` and is valid only as long as they are. Trailing zero padding
// is cut, so "webm" followed by two zeros equals "webm".
std::optional<std::string_view> ebml_string(std::span<const unsigned char> bytes, const EbmlElement& element) {
  if (element.data_start > element.end || element.end > bytes.size()) return std::nullopt;
  std::string_view value(reinterpret_cast<const char*>(bytes.data() + element.data_start),
                         static_cast<std::size_t>(element.end - element.data_start));
  while (!value.empty() && value.back() == '\0') value.remove_suffix(1);
  return value;
}

}  // namespace library
