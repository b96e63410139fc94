/*
 * Runs in-memory media, font and JSON files through content detection and then technical-metadata
 * extraction, and pins either the exact compact JSON record or the exact error. Detection yields
 * the type together with the leading bytes of the file, and extraction takes that result, so the
 * second step depends on the first having succeeded. The tables hold real encoder output,
 * hand-built minimal files, and broken or unwanted files. The remaining tests cover a descriptor
 * that cannot be read and the SHA-256 functions for bytes, descriptors and paths, including what
 * they refuse.
 */
#include "library/media_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library/file_read.h"
#include "library/tests/media_files.h"

namespace library {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using namespace std::string_literals;

// Passed beside the descriptor; the refusal tests expect it back unchanged as the path of the
// error.
const fs::path source = "/library/source.bin";

// Detection alone. The descriptor is closed when this returns, so callers look only at what the
// result itself holds, such as its head.
std::expected<DetectedContent, domain::LibraryError> detect(const std::string& bytes) {
  OpenFile file = memory_file(bytes);
  return detect_open_file_type(file.fd.get(), file.size, source);
}

// Detection and extraction as registration runs them; the technical object as compact JSON.
std::expected<std::string, domain::LibraryError> probe(const std::string& bytes) {
  // The local keeps the descriptor open across both steps below; closing it between them would
  // leave extraction without a file to read.
  OpenFile file = memory_file(bytes);
  auto detected = detect_open_file_type(file.fd.get(), file.size, source);
  // Errors of both steps leave through the same channel unchanged, so the tables can compare them
  // without knowing which step refused.
  if (!detected) return std::unexpected(detected.error());
  auto technical = technical_metadata(file.fd.get(), source, file.size, *detected);
  if (!technical) return std::unexpected(technical.error());
  // Comparing text instead of fields also pins how numbers are written: a duration of one second
  // must come out as 1.0, a width as 40.
  return json::write(*technical);
}

const std::string unsupported =
    "ファイル内容から対応形式を確認できません。PNG、JPEG、MP3、WAV、MP4、WebM、TTF、OTF、WOFF、WOFF2、"
    "または対応プリセットJSONを選択してください。";

// One accepted file. The name is used only for the trace, so a failing row can be found in the
// loop.
struct RecordCase {
  const char* name;
  std::string bytes;
  std::string technical;  // compact JSON, keys in byte-wise order
};

TEST(MediaProbe, FilesMadeByFfmpegGiveTheirRecords) {
  // Worked numbers: the WAV has 0.25 s × 8000 Hz × 2 channels × 2 bytes = 8000 bytes of samples
  // behind 44 bytes of header, 8044 in all. The tag.mp3 duration is 23 frames of 1152 samples at
  // 48000 Hz, 0.552 s by hand; the expected text ends in ...0002, so changing the order of the
  // floating-point work can fail this row.
  const RecordCase cases[] = {
      {"png", media_file("still.png"), R"({"bytes":334,"format":"png","height":30,"mimeType":"image/png","width":40})"},
      {"jpeg", media_file("still.jpg"), R"({"bytes":678,"format":"jpg","height":30,"mimeType":"image/jpeg","width":40})"},
      {"wav", media_file("tone.wav"),
       R"({"bytes":8044,"channels":2,"durationSeconds":0.25,"format":"wav","mimeType":"audio/wav","sampleRate":8000})"},
      {"mp3 with ID3v2 and an Info frame", media_file("tone.mp3"),
       R"({"bytes":2501,"channels":1,"durationSeconds":0.600816326530612,"format":"mp3","mimeType":"audio/mpeg","sampleRate":22050})"},
      {"mp3 with an ID3v1 block", media_file("tag.mp3"),
       R"({"bytes":4416,"channels":2,"durationSeconds":0.5520000000000002,"format":"mp3","mimeType":"audio/mpeg","sampleRate":48000})"},
      {"mp4 with the sound track first", media_file("clip.mp4"),
       R"({"bytes":4629,"durationSeconds":1.0,"format":"mp4","height":48,"mimeType":"video/mp4","width":64})"},
      {"webm", media_file("clip.webm"),
       R"({"bytes":4238,"durationSeconds":1.0,"format":"webm","height":60,"mimeType":"video/webm","width":80})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto technical = probe(c.bytes);
    // Ends the whole test at the first refused file, because the next line dereferences the
    // result.
    ASSERT_TRUE(technical) << technical.error().message;
    EXPECT_EQ(*technical, c.technical);
  }
}

// MP3 rows worked out: a frame is 417 bytes, or 418 with padding, so three frames with the middle
// one padded are 1252 bytes, and 3 × 1152 / 44100 gives 0.0783… s. The TAG row adds 3 + 125 = 128
// bytes to one frame, 545 in all, and its duration stays that of the one frame.
TEST(MediaProbe, SyntheticFilesGiveTheirRecords) {
  // Shared by both TimecodeScale rows, so that they differ only in their timing elements.
  const std::string tracks = webm_video_track(320, 240);
  // The JPEG row drops the helper's first two bytes because the literal brings its own start
  // marker. The odd WAV chunk declares 3 bytes but occupies 4 with its pad byte, so a reader that
  // ignores padding misses the data chunk. The 64-bit mvhd gives 1500 / 600 = 2.5 s. Without
  // TimecodeScale a WebM tick is 1 ms, so 5000 ticks are 5 s; with 500000 ns, 3000 ticks are 1.5
  // s. Literals with zero bytes need the s suffix, or the string would end at the first zero.
  const RecordCase cases[] = {
      {"png header only", png(1920, 1080),
       R"({"bytes":33,"format":"png","height":1080,"mimeType":"image/png","width":1920})"},
      {"jpeg after fill bytes and a restart marker", "\xFF\xD8\xFF\xFF\xD0"s + jpeg(7, 5).substr(2),
       R"({"bytes":38,"format":"jpg","height":5,"mimeType":"image/jpeg","width":7})"},
      {"wav with an odd chunk before data", wav(1, 44100, 88200, "LIST" + le(3, 4) + "abc\0"s),
       R"({"bytes":88256,"channels":1,"durationSeconds":1.0,"format":"wav","mimeType":"audio/wav","sampleRate":44100})"},
      {"three mp3 frames", mp3_frame() + mp3_frame(false, true) + mp3_frame(),
       R"({"bytes":1252,"channels":2,"durationSeconds":0.0783673469387755,"format":"mp3","mimeType":"audio/mpeg","sampleRate":44100})"},
      {"mp3 followed by a TAG block", mp3_frame(true) + "TAG" + std::string(125, ' '),
       R"({"bytes":545,"channels":1,"durationSeconds":0.026122448979591838,"format":"mp3","mimeType":"audio/mpeg","sampleRate":44100})"},
      {"mp4 with a 64-bit mvhd", ftyp("isom", {"isom", "mp41"}) + box("moov", mvhd(600, 1500, 1) + handler_track("vide", 1280, 720)),
       R"({"bytes":328,"durationSeconds":2.5,"format":"mp4","height":720,"mimeType":"video/mp4","width":1280})"},
      {"mp4 whose first video track has no size",
       ftyp("mp42", {}) + box("moov", mvhd(1000, 500) + handler_track("vide") + handler_track("vide", 16, 9, 1)),
       R"({"bytes":492,"durationSeconds":0.5,"format":"mp4","height":9,"mimeType":"video/mp4","width":16})"},
      {"webm without TimecodeScale", webm("webm", ebml_float_element(0x4489, 5000.0), tracks),
       R"({"bytes":59,"durationSeconds":5.0,"format":"webm","height":240,"mimeType":"video/webm","width":320})"},
      {"webm with TimecodeScale and a float duration",
       webm("webm", ebml_uint_element(0x2AD7B1, 500000) + ebml(0x4489, be(std::bit_cast<std::uint32_t>(3000.0f), 4)), tracks),
       R"({"bytes":62,"durationSeconds":1.5,"format":"webm","height":240,"mimeType":"video/webm","width":320})"},
      {"webm picks the first video entry",
       webm("webm", ebml_float_element(0x4489, 1000.0), webm_video_track(1, 1, 2) + webm_video_track(64, 36)),
       R"({"bytes":74,"durationSeconds":1.0,"format":"webm","height":36,"mimeType":"video/webm","width":64})"},
      {"truetype", "\0\x01\0\0\0\x0A"s, R"({"bytes":6,"format":"ttf","mimeType":"font/ttf"})"},
      {"apple truetype", "true\0\x0A"s, R"({"bytes":6,"format":"ttf","mimeType":"font/ttf"})"},
      {"opentype", "OTTO\0\x0A"s, R"({"bytes":6,"format":"otf","mimeType":"font/otf"})"},
      {"woff", "wOFF\0\x01\0\0"s, R"({"bytes":8,"format":"woff","mimeType":"font/woff"})"},
      {"woff2", "wOF2\0\x01\0\0"s, R"({"bytes":8,"format":"woff2","mimeType":"font/woff2"})"},
      {"preset", R"({"presetVersion": 1, "kind": "vfx", "engine": null, "durationFrames": 48, "x": 1})",
       R"({"bytes":81,"durationFrames":48,"engine":null,"format":"json","mimeType":"application/json","presetKind":"vfx"})"},
      {"json that is no object", "[1, 2]", R"({"bytes":6,"format":"json","mimeType":"application/json"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto technical = probe(c.bytes);
    ASSERT_TRUE(technical) << technical.error().message;
    EXPECT_EQ(*technical, c.technical);
  }
}

// One refused file. The expected path is no field here, since every row is probed under the same
// source path.
struct FailureCase {
  const char* name;
  std::string bytes;
  std::string code;
  std::string message;
};

// Puts the brands in front of a given moov, so a row can vary the brands while the movie stays the
// same, or the reverse.
std::string ftyp_moov(std::string_view major, std::initializer_list<std::string_view> compatible, std::string_view moov) {
  return ftyp(major, compatible) + box("moov", moov);
}

// Each row expects one of two codes: unsupported_file_content for a type that is not accepted,
// technical_probe_failed for an accepted type whose facts cannot be read.
TEST(MediaProbe, RefusalsOfDetectionAndExtraction) {
  // A complete movie of 1000 / 1000 = 1 s with a 64×48 track, so the rows using it are refused for
  // their brands alone.
  const std::string video = mvhd(1000, 1000) + handler_track("vide", 64, 48);
  // The ID3v2 size is four bytes of 7 bits each: 00 08 00 00 means 8 × 16384 = 131072, exactly the
  // zeros that follow. The only MP3 frame therefore starts at byte 131082, after the 10-byte tag
  // header.
  const std::string big_id3 = "ID3\x04\0\0"s + "\x00\x08\x00\x00"s + std::string(131'072, '\0') + mp3_frame();
  // The junk chunk is well formed and merely pushes the data chunk far back: extraction is
  // expected to refuse such a file and not to go looking for the data.
  const std::string far_data = wav(1, 8000, 16, "junk" + le(131'072, 4) + std::string(131'072, '\0'));
  const std::string tracks = webm_video_track(320, 240);
  // Several rows are one detail away from a valid file. The JPEG segment declares a length of
  // 0x1000 = 4096 bytes where the file already ends; the cut MP3 has 300 of the 417 bytes of its
  // second frame; the cut WebM keeps 40 bytes while its segment still declares the full size.
  const FailureCase cases[] = {
      {"png with width 0", png(0, 10), "technical_probe_failed", "PNGの画像寸法が不正です。"},
      {"png without IHDR", "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"s, "technical_probe_failed",
       "PNGの画像寸法を読み取れません。IHDR情報を含む正常なPNGを選択してください。"},
      {"jpeg without SOF", "\xFF\xD8\xFF\xE0\0\x04\0\0\xFF\xDA"s, "technical_probe_failed",
       "JPEGの画像寸法を読み取れません。SOF情報を含む正常なJPEGを選択してください。"},
      {"jpeg segment beyond the head", "\xFF\xD8\xFF\xC0\x10\0"s, "technical_probe_failed",
       "JPEGの画像寸法を読み取れません。SOF情報を含む正常なJPEGを選択してください。"},
      // A JPEG start whose leading bytes the platform's table names as another type.
      {"jpeg start the detector calls mp4", "\xFF\xD8\xFF\xE0"s + "ftypisom" + std::string(8, '\0'),
       "unsupported_file_content", unsupported},
      {"mp3 tag longer than the head", big_id3, "unsupported_file_content", unsupported},
      {"mp3 with trailing junk", mp3_frame() + mp3_frame() + "junk!", "technical_probe_failed",
       "MP3フレーム列を最後まで解析できません。"},
      {"mp3 cut short", mp3_frame() + mp3_frame().substr(0, 300), "technical_probe_failed",
       "MP3フレームが途中で切れています。"},
      {"mp3 changing channels", mp3_frame() + mp3_frame(true), "technical_probe_failed",
       "MP3内でサンプルレートまたはチャンネル数が変化しています。"},
      {"wav data beyond the head", far_data, "technical_probe_failed",
       "WAVのfmtまたはdata情報を読み取れません。正常なWAVを選択してください。"},
      {"wav with zero channels", wav(0, 8000, 16), "technical_probe_failed",
       "WAVのfmtまたはdata情報を読み取れません。正常なWAVを選択してください。"},
      {"quicktime brand", ftyp_moov("qt  ", {}, video), "unsupported_file_content", unsupported},
      {"heic among the compatible brands", ftyp_moov("isom", {"mp41", "heic"}, video), "unsupported_file_content",
       unsupported},
      {"sound track only", ftyp_moov("isom", {}, mvhd(1000, 1000) + handler_track("soun")), "unsupported_file_content",
       unsupported},
      {"unknown major brand", ftyp_moov("XAVC", {"isom"}, video), "unsupported_file_content", unsupported},
      {"mp4 without mvhd", ftyp_moov("isom", {}, handler_track("vide", 64, 48)), "technical_probe_failed",
       "MP4の再生時間を読み取れません。"},
      {"mp4 with timescale 0", ftyp_moov("isom", {}, mvhd(0, 10) + handler_track("vide", 64, 48)),
       "technical_probe_failed", "MP4の再生時間を読み取れません。"},
      {"mp4 video without size", ftyp_moov("isom", {}, mvhd(10, 10) + handler_track("vide")), "technical_probe_failed",
       "MP4の映像寸法を読み取れません。"},
      {"matroska", webm("matroska", ebml_float_element(0x4489, 1.0), tracks), "unsupported_file_content", unsupported},
      {"webm without duration", webm("webm", ebml_uint_element(0x2AD7B1, 1000000), tracks), "technical_probe_failed",
       "WebMのDurationまたはVideo寸法を読み取れません。正常なWebMを選択してください。"},
      {"webm with a negative duration", webm("webm", ebml_float_element(0x4489, -1.0), tracks), "technical_probe_failed",
       "WebMのDurationまたはVideo寸法を読み取れません。正常なWebMを選択してください。"},
      {"webm with width 0", webm("webm", ebml_float_element(0x4489, 1.0), webm_video_track(0, 240)),
       "technical_probe_failed", "WebMのDurationまたはVideo寸法を読み取れません。正常なWebMを選択してください。"},
      {"webm whose segment ends beyond the file",
       webm("webm", ebml_float_element(0x4489, 1.0), tracks).substr(0, 40), "unsupported_file_content", unsupported},
      {"json with a repeated key", R"({"kind": "vfx", "kind": "x"})", "unsupported_file_content", unsupported},
      {"json preset above the head size",
       R"({"presetVersion": 1, "kind": "vfx", "pad": ")" + std::string(131'072, 'x') + "\"}",
       "unsupported_file_content", unsupported},
      {"text", "hello", "unsupported_file_content", unsupported},
      {"empty file", "", "unsupported_file_content", unsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto technical = probe(c.bytes);
    // On failure this prints the record that the file should not have produced.
    ASSERT_FALSE(technical) << *technical;
    // Compares the whole error, so an optional field set beyond code, message and path would fail
    // too.
    EXPECT_EQ(technical.error(), domain::LibraryError(c.code, c.message, source.native()));
  }
}

TEST(MediaProbe, DetectionKeepsTheHeadAndReadsNoMore) {
  // A 33-byte PNG followed by 300,000 zeros: a valid start in a file longer than the head that
  // detection keeps.
  std::string big = png(2, 2) + std::string(300'000, '\0');
  auto detected = detect(big);
  ASSERT_TRUE(detected) << detected.error().message;
  EXPECT_EQ(detected->extension, "png");
  EXPECT_EQ(detected->mime_type, "image/png");
  EXPECT_EQ(detected->head.size(), head_size);
  // The head must be the file's first bytes unchanged, because extraction receives it as part of
  // the detection result.
  EXPECT_EQ(detected->head, big.substr(0, head_size));
}

TEST(MediaProbe, AnUnreadableFileIsTheSourcesFailure) {
  TempDir temp;
  // A directory opens read-only without error, but reading it fails with EISDIR, which gives a
  // read failure that does not depend on permissions or on the user running the test.
  platform::UniqueFd directory(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The size given is 0, and still the failed read must be reported, not the unsupported type that
  // an empty file gets.
  auto detected = detect_open_file_type(directory.get(), 0, source);
  ASSERT_FALSE(detected);
  EXPECT_EQ(detected.error().code, "source_file_unreadable");
  EXPECT_EQ(detected.error().message,
            "登録ファイルを読み込めません: Is a directory (os error 21)");
  EXPECT_EQ(detected.error().path, source.native());
}

TEST(Digests, BytesOpenFilesAndPaths) {
  const std::string empty_digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(sha256_bytes(""), empty_digest);
  TempDir temp;
  const fs::path empty = temp.write("empty", "");
  EXPECT_EQ(sha256_file(empty).value(), empty_digest);

  const std::string bytes = media_file("clip.webm");
  const fs::path clip = temp.write("clip.webm", bytes);
  // Hashing by path follows a symbolic link: the digest expected is that of the target's bytes.
  fs::create_symlink(clip, temp.path() / "link.webm");
  EXPECT_EQ(sha256_file(temp.path() / "link.webm").value(), sha256_bytes(bytes));

  OpenFile file = memory_file(bytes);
  // Moves the offset away from the start first: the digest must cover the whole file, not only
  // what lies behind byte 100.
  ASSERT_EQ(::lseek(file.fd.get(), 100, SEEK_SET), 100);
  EXPECT_EQ(sha256_open_file(file.fd.get()).value(), sha256_bytes(bytes));
  // The offset is left at 0, neither at the end nor back at 100, so a caller can read the file
  // from its start next.
  EXPECT_EQ(::lseek(file.fd.get(), 0, SEEK_CUR), 0);

  EXPECT_EQ(sha256_file(temp.path() / "missing").error().message(), "No such file or directory (os error 2)");
  EXPECT_EQ(sha256_file(temp.path()).error().message(), "Is a directory (os error 21)");
}

// A FIFO put where a media file was expected: opening it blocking would wait for a writer forever.
TEST(Digests, AFifoIsRefusedWithoutWaiting) {
  TempDir temp;
  const fs::path fifo = temp.path() / "clip.mp4";
  // No writer is ever attached, so a blocking open for reading would hang the test here instead of
  // failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto digest = sha256_file(fifo);
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().code, EINVAL);
  // A character device is refused with the same code, so the rule is regular files only and not a
  // special case for FIFOs.
  EXPECT_EQ(open_regular_file("/dev/null").error().code, EINVAL);
}

}  // namespace
}  // namespace library
