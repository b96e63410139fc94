/*
 * Builds the material for media tests: synthetic file headers in memory, and helpers for temporary
 * files and for running programs. The byte builders return strings and nest from the inside out,
 * since every enclosing size is computed from a finished payload. All of them rest on be and le
 * for their integers. The ISO, EBML and RIFF builders write just the fields given here and fill
 * much of the rest with zeros, so the results are headers for parsers and not playable media.
 */
#include "library/tests/media_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <iterator>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <system_error>

namespace domain {

// Lives in the namespace of LibraryError because GoogleTest finds PrintTo through
// argument-dependent lookup.
void PrintTo(const LibraryError& error, std::ostream* out) {
  *out << "{code: " << error.code << ", message: " << error.message << ", path: " << error.path.value_or("(none)")
       << ", assetId: " << error.asset_id.value_or("(none)") << ", field: " << error.field.value_or("(none)") << "}";
}

}  // namespace domain

namespace library::testing {

namespace fs = std::filesystem;

// Forks, points the child's standard output at a pipe and collects it in the parent. If execv
// fails, the child leaves through _exit with 127, which gives false here and runs none of the exit
// handlers copied from the test process.
std::pair<std::string, bool> run_program(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe(out) != 0) return {"", false};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 2);
    // execv wants a null-terminated array of mutable pointers. They point into `argv`, which lives
    // until the new program replaces the child.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string output;
  char buffer[4096];
  // Reads to the end before waiting: a child that fills the pipe would block, and waiting first
  // would then never return. The end is seen only because the parent has closed its own writing
  // side.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has not exited, so it gives false too, with the output read so far.
  return {output, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// Tries the entries of PATH from left to right and returns the first match.
std::string machine_tool(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path == nullptr ? "/usr/bin:/bin" : path;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // Drops the entry and its colon. From "/usr/bin:/bin" the first round removes 9 characters and
    // leaves "/bin"; the second finds no colon, removes the rest and ends the loop.
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    // Empty and relative entries depend on the current directory. Skipping them keeps the result
    // absolute, as run_program needs, since execv does not search PATH.
    if (entry.empty() || entry.front() != '/') continue;
    const std::string candidate = std::string(entry) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

fs::path media_path(std::string_view name) { return fs::path(TOLMIRA_MEDIA_FIXTURES) / std::string(name); }

// Throws when the file cannot be read, so a test stops there instead of parsing empty bytes.
std::string media_file(std::string_view name) {
  auto bytes = platform::read_whole_file(media_path(name), platform::document_read_limit);
  if (!bytes) throw std::runtime_error("missing test media file " + std::string(name));
  return std::move(*bytes);
}

// An existing file is replaced, not appended to.
fs::path TempDir::write(const fs::path& relative, std::string_view bytes) const {
  const fs::path full = path() / relative;
  fs::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + full.string());
  return full;
}

std::string file_content(const fs::path& path) {
  // Sized from the file rather than through stream iterators, which g++ 12 warns about under
  // -Werror=null-dereference once inlined.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::string bytes(fs::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

// The iterator's order is unspecified, so the names are sorted to compare with a fixed list.
// Subdirectories appear by name but are not entered.
std::vector<std::string> entry_names(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The file has no name on disk and goes away with its last descriptor; MFD_CLOEXEC keeps it out of
// programs started by run_program. Writing leaves the offset at the end, so a plain read without a
// seek would get nothing.
platform::OpenFile memory_file(std::string_view bytes) {
  platform::UniqueFd fd(::memfd_create("tolmira-media", MFD_CLOEXEC));
  if (!fd) throw std::system_error(errno, std::system_category(), "memfd_create");
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped. Empty
  // `bytes` skip it and give an empty file.
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) throw std::system_error(errno, std::system_category(), "write");
    done += static_cast<std::size_t>(wrote);
  }
  return platform::OpenFile{std::move(fd), bytes.size()};
}

// Fills from the last byte backwards: be(0x0102, 4) is 00 00 01 02. Higher bytes that do not fit
// are dropped, and `count` must not exceed 8, the width of the shifted value.
std::string be(std::uint64_t value, std::size_t count) {
  std::string out(count, '\0');
  for (std::size_t i = 0; i < count; ++i) out[count - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// The mirror of be, with the same limits: le(0x0102, 4) is 02 01 00 00.
std::string le(std::uint64_t value, std::size_t count) {
  std::string out(count, '\0');
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// The size includes the 8 bytes of size and type, so a payload of 16 bytes is written with size
// 24. `type` must have four characters to keep that true.
std::string box(std::string_view type, std::string_view payload) {
  return be(8 + payload.size(), 4) + std::string(type) + std::string(payload);
}

// A 32-bit size of 1 announces the 64-bit size after the type. The header is then 16 bytes, so a
// payload of 4 gives size 20.
std::string box64(std::string_view type, std::string_view payload) {
  return be(1, 4) + std::string(type) + be(16 + payload.size(), 8) + std::string(payload);
}

std::string ftyp(std::string_view major, std::initializer_list<std::string_view> compatible) {
  std::string payload = std::string(major) + be(0x200, 4) + std::string(major);
  for (const auto& brand : compatible) payload += brand;
  return box("ftyp", payload);
}

std::string handler_track(std::string_view handler, std::uint32_t width, std::uint32_t height, int tkhd_version) {
  // tkhd: version and flags, then times, track id, …; width and height at 76 (version 0) or 88.
  const std::size_t offset = tkhd_version == 1 ? 88 : 76;
  // The width and height fields end the box, so the payload is 84 bytes in version 0 and 96 in
  // version 1.
  std::string tkhd(offset + 8, '\0');
  tkhd[0] = static_cast<char>(tkhd_version);
  // Both are 16.16 fixed-point numbers: 1920 becomes 07 80 00 00. Values above 65535 lose their
  // upper bits in the four bytes.
  tkhd.replace(offset, 8, be(std::uint64_t{width} << 16, 4) + be(std::uint64_t{height} << 16, 4));
  const std::string hdlr = box("hdlr", std::string(8, '\0') + std::string(handler) + std::string(12, '\0'));
  return box("trak", box("tkhd", tkhd) + box("mdia", box("mdhd", std::string(24, '\0')) + hdlr));
}

// Version 1 widens the two times before the timescale and the duration to 8 bytes each, which
// moves the timescale from offset 12 to 20.
std::string mvhd(std::uint64_t timescale, std::uint64_t duration, int version) {
  if (version == 1) {
    return box("mvhd", "\x01" + std::string(19, '\0') + be(timescale, 4) + be(duration, 8) + std::string(80, '\0'));
  }
  return box("mvhd", std::string(12, '\0') + be(timescale, 4) + be(duration, 4) + std::string(80, '\0'));
}

namespace {

// The marker bits are part of the id, so its value alone gives the length: 0x4286 takes two bytes
// and 0xAE one.
std::string ebml_id(std::uint64_t id) {
  std::size_t length = 1;
  while (length < 4 && (id >> (8 * length)) != 0) ++length;
  return be(id, length);
}

std::string ebml_size(std::uint64_t size) {
  for (std::size_t length = 1; length <= 8; ++length) {
    // A field of n bytes has 7n value bits below its marker bit. All ones is reserved for an
    // unknown size, hence the strict comparison: 126 fits one byte as FE, while 127 takes two, 40
    // 7F.
    const std::uint64_t limit = (std::uint64_t{1} << (7 * length)) - 1;
    if (size < limit) return be(size | (std::uint64_t{1} << (7 * length)), length);
  }
  throw std::invalid_argument("EBML size too large");
}

}  // namespace

std::string ebml(std::uint64_t id, std::string_view data) {
  return ebml_id(id) + ebml_size(data.size()) + std::string(data);
}

// Uses the fewest bytes that hold the value, but at least one: 300 is written as 01 2C and 0 as a
// single zero byte.
std::string ebml_uint_element(std::uint64_t id, std::uint64_t value) {
  std::size_t length = 1;
  while (length < 8 && (value >> (8 * length)) != 0) ++length;
  return ebml(id, be(value, length));
}

std::string ebml_float_element(std::uint64_t id, double value) {
  return ebml(id, be(std::bit_cast<std::uint64_t>(value), 8));
}

// `info` and `tracks` must be finished elements, joined if there are several; only the enclosing
// elements are added here.
std::string webm(std::string_view doc_type, std::string_view info, std::string_view tracks) {
  const std::string header = ebml(0x1A45DFA3, ebml_uint_element(0x4286, 1) + ebml(0x4282, doc_type));
  return header + ebml(0x18538067, ebml(0x1549A966, info) + ebml(0x1654AE6B, tracks));
}

// Width and height are written whatever `type` is, so a track of another type still carries them.
std::string webm_video_track(std::uint64_t width, std::uint64_t height, std::uint64_t type) {
  return ebml(0xAE, ebml_uint_element(0xD7, 1) + ebml_uint_element(0x83, type) +
                        ebml(0xE0, ebml_uint_element(0xB0, width) + ebml_uint_element(0xBA, height)));
}

std::string wav(std::uint32_t channels, std::uint32_t rate, std::uint32_t data_bytes, std::string_view extra) {
  // Samples are 16 bits wide, so stereo gives blocks of 4 bytes and, at 44100 Hz, 176400 bytes per
  // second.
  const std::uint32_t block = channels * 2;
  const std::string fmt = "fmt " + le(16, 4) + le(1, 2) + le(channels, 2) + le(rate, 4) + le(rate * block, 4) +
                          le(block, 2) + le(16, 2);
  const std::string data = "data" + le(data_bytes, 4) + std::string(data_bytes, '\0');
  const std::string body = "WAVE" + fmt + std::string(extra) + data;
  // The RIFF size leaves out its own 8-byte header: with no extra chunks and no data it is 36.
  // `extra` goes in unchanged, so it must consist of whole chunks.
  return "RIFF" + le(body.size(), 4) + body;
}

// The length 13 covers width, height and the five bytes after them. Literals with zero bytes need
// an explicit length, or the string would end at the first one. The CRC is written as zero, not
// computed.
std::string png(std::uint32_t width, std::uint32_t height) {
  return std::string("\x89PNG\r\n\x1A\n", 8) + be(13, 4) + "IHDR" + be(width, 4) + be(height, 4) +
         std::string("\x08\x02\0\0\0", 5) + be(0, 4);
}

// Segment lengths count their own two bytes but not the marker: 2 + 14 = 16 for APP0 and 11 for
// SOF0. SOF0 stores the height before the width.
std::string jpeg(std::uint16_t width, std::uint16_t height) {
  const std::string app0 = std::string("\xFF\xE0", 2) + be(16, 2) + std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14);
  const std::string sof0 = std::string("\xFF\xC0", 2) + be(11, 2) + "\x08" + be(height, 2) + be(width, 2) +
                           std::string("\x01\x01\x11\0", 4);
  return std::string("\xFF\xD8", 2) + app0 + sof0 + std::string("\xFF\xD9", 2);
}

std::string exif_jpeg(std::uint16_t width, std::uint16_t height, std::uint16_t orientation, bool big_endian) {
  // Only the TIFF part follows the chosen byte order; the length of the JPEG segment is big-endian
  // in both cases.
  const auto number = [big_endian](std::uint64_t value, std::size_t count) {
    return big_endian ? be(value, count) : le(value, count);
  };
  const std::string exif = std::string("Exif\0\0", 6) +
                           (big_endian ? std::string("MM\0*", 4) : std::string("II*\0", 4)) + number(8, 4) +
                           number(1, 2) + number(0x0112, 2) + number(3, 2) + number(1, 4) + number(orientation, 2) +
                           std::string(2, '\0') + number(0, 4);
  // The EXIF part is 32 bytes, so the segment length is 34. substr(2) drops the start marker of
  // the inner JPEG, which is already written in front.
  return std::string("\xFF\xD8\xFF\xE1", 4) + be(exif.size() + 2, 2) + exif + jpeg(width, height).substr(2);
}

std::string adpcm_wav(std::uint32_t rate, std::uint32_t samples) {
  // A block of 512 bytes has a 4-byte header holding one sample, then two samples per byte: 1 +
  // 508 * 2 = 1017.
  const std::string fmt = "fmt " + le(20, 4) + le(0x11, 2) + le(1, 2) + le(rate, 4) + le(rate / 2, 4) + le(512, 2) +
                          le(4, 2) + le(2, 2) + le(1017, 2);
  // The count in the fact chunk is independent of the 8 data bytes, so a test can name any length
  // without producing the audio.
  const std::string body = "WAVE" + fmt + "fact" + le(4, 4) + le(samples, 4) + "data" + le(8, 4) + std::string(8, '\0');
  return "RIFF" + le(body.size(), 4) + body;
}

std::string mp3_frame(bool mono, bool padding) {
  // The frame length is 144 * 128000 / 44100, rounded down to 417; the padding bit set below adds
  // one byte.
  std::string frame(padding ? 418 : 417, '\0');
  frame[0] = '\xFF';
  frame[1] = '\xFB';
  frame[2] = static_cast<char>(0x90 | (padding ? 0x02 : 0));
  frame[3] = static_cast<char>(mono ? 0xC0 : 0x00);
  return frame;
}

}  // namespace library::testing
