/*
 * Runs type detection and metadata extraction on whole media files held in memory and compares the
 * resulting JSON record, or the exact error, with the expected one. Inputs come from stored
 * samples, from helpers that assemble minimal files byte by byte, and from ffmpeg where it is run
 * on the spot. A large part deals with fragmented MP4, whose length has to be worked out from
 * several boxes that may disagree. The last tests cover file digests, including file position,
 * symbolic links and things that are not regular files.
 */
#include "library/media/media_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>

#include "platform/file_read.h"
#include "library/tests/media_files.h"
#include "platform/sha256.h"

namespace library {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using namespace std::string_literals;

// The bytes are read through a descriptor, so nothing has to exist at this path. It is passed
// along so that the tests can find it again in the errors.
const fs::path source = "/library/source.bin";

std::expected<DetectedContent, domain::LibraryError> detect(const std::string& bytes) {
  platform::OpenFile file = memory_file(bytes);
  return detect_open_file_type(file.fd.get(), file.size, source);
}

// Detection and extraction as registration runs them; the technical object as compact JSON.
std::expected<std::string, domain::LibraryError> probe(const std::string& bytes) {
  // One descriptor serves both steps, and extraction receives what detection found. An error from
  // detection ends the run, so the caller sees either that error or the one from extraction,
  // unchanged.
  platform::OpenFile file = memory_file(bytes);
  auto detected = detect_open_file_type(file.fd.get(), file.size, source);
  if (!detected) return std::unexpected(detected.error());
  auto technical = technical_metadata(file.fd.get(), source, file.size, *detected);
  if (!technical) return std::unexpected(technical.error());
  return json::write(*technical);
}

// Refusals for unsupported content share this text. The two adjacent literals join into one
// string, which is compared character by character.
const std::string unsupported =
    "ファイル内容から対応形式を確認できません。PNG、JPEG、MP3、WAV、MP4、WebM、TTF、OTF、WOFF、WOFF2、"
    "または対応プリセットJSONを選択してください。";

// The `bytes` key inside `technical` is the length of the whole input, headers and tags included,
// so changing a helper's padding changes the expected record too.
struct RecordCase {
  const char* name;
  std::string bytes;
  std::string technical;  // compact JSON, keys in byte-wise order
};

TEST(MediaProbe, FilesMadeByFfmpegGiveTheirRecords) {
  // The audio lengths follow from whole frames: 23 frames of 576 samples at 22050 Hz give 0.6008
  // s, and 23 of 1152 at 48000 Hz give 0.552 s. One division of 26496 by 48000 would print 0.552,
  // so the digits 0.5520000000000002 also pin how the sum is rounded. In both MP4 files the sound
  // track comes first, and the size must still come from the video track.
  const RecordCase cases[] = {
      {"png", media_file("still.png"), R"({"bytes":334,"format":"png","height":30,"mimeType":"image/png","width":40})"},
      {"jpeg", media_file("still.jpg"),
       R"({"bytes":678,"format":"jpg","height":30,"mimeType":"image/jpeg","width":40})"},
      {"wav", media_file("tone.wav"),
       R"({"bytes":8044,"channels":2,"durationSeconds":0.25,"format":"wav","mimeType":"audio/wav","sampleRate":8000})"},
      {"mp3 with ID3v2 and an Info frame", media_file("tone.mp3"),
       R"({"bytes":2501,"channels":1,"durationSeconds":0.600816326530612,"format":"mp3","mimeType":"audio/mpeg","sampleRate":22050})"},
      {"mp3 with an ID3v1 block", media_file("tag.mp3"),
       R"({"bytes":4416,"channels":2,"durationSeconds":0.5520000000000002,"format":"mp3","mimeType":"audio/mpeg","sampleRate":48000})"},
      {"mp4 with the sound track first", media_file("clip.mp4"),
       R"({"bytes":4629,"durationSeconds":1.0,"format":"mp4","height":48,"mimeType":"video/mp4","width":64})"},
      {"fragmented mp4, the sound track first", media_file("fragmented.mp4"),
       R"({"bytes":5407,"durationSeconds":1.12802734375,"format":"mp4","height":48,"mimeType":"video/mp4","width":64})"},
      {"webm", media_file("clip.webm"),
       R"({"bytes":4238,"durationSeconds":1.0,"format":"webm","height":60,"mimeType":"video/webm","width":80})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto technical = probe(c.bytes);
    ASSERT_TRUE(technical) << technical.error().message;
    // The whole text is compared, so key order, number formatting and the absence of further keys
    // are checked along with the values.
    EXPECT_EQ(*technical, c.technical);
  }
}

// These files hold little more than the fields the probe needs, so each row isolates one rule.
// Lengths can be checked by hand: the three MP3 frames take 417 + 418 + 417 = 1252 bytes, the
// middle one being padded.
TEST(MediaProbe, SyntheticFilesGiveTheirRecords) {
  const std::string tracks = webm_video_track(320, 240);
  // The ID3 size bytes 00 08 00 00 carry seven bits each: 8 * 2^14 = 131072, so the first frame
  // starts at 131082. An oversized WAV data chunk counts only the bytes present: 8 / 16000 =
  // 0.0005 s. Orientations 6 and 8 swap width and height, while 3 does not. WebM ticks default to
  // one millisecond, making 5000 ticks 5 s; with a scale of 500000 ns, 3000 ticks make 1.5 s. A
  // preset's record keeps a null engine but drops the unknown key x.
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
      // The first frame after an ID3v2 tag longer than the head, and WAV data after a chunk that
      // runs past it: their headers are read from the file.
      {"mp3 tag longer than the head", "ID3\x04\0\0"s + "\x00\x08\x00\x00"s + std::string(131'072, '\0') + mp3_frame(),
       R"({"bytes":131499,"channels":2,"durationSeconds":0.026122448979591838,"format":"mp3","mimeType":"audio/mpeg","sampleRate":44100})"},
      {"wav data beyond the head", wav(1, 8000, 16, "junk" + le(131'072, 4) + std::string(131'072, '\0')),
       R"({"bytes":131140,"channels":1,"durationSeconds":0.001,"format":"wav","mimeType":"audio/wav","sampleRate":8000})"},
      {"wav whose data size is more than the file holds",
       wav(1, 8000, 16).substr(0, 40) + le(0xFFFF'FFFF, 4) + std::string(8, '\0'),
       R"({"bytes":52,"channels":1,"durationSeconds":0.0005,"format":"wav","mimeType":"audio/wav","sampleRate":8000})"},
      {"jpeg turned by its EXIF orientation 6", exif_jpeg(64, 48, 6),
       R"({"bytes":71,"format":"jpg","height":64,"mimeType":"image/jpeg","width":48})"},
      {"jpeg with a big-endian EXIF orientation 8", exif_jpeg(64, 48, 8, true),
       R"({"bytes":71,"format":"jpg","height":64,"mimeType":"image/jpeg","width":48})"},
      {"jpeg upside down, orientation 3, keeps its size", exif_jpeg(64, 48, 3),
       R"({"bytes":71,"format":"jpg","height":48,"mimeType":"image/jpeg","width":64})"},
      {"ima adpcm wav: the fact chunk's samples, not the nominal byte rate", adpcm_wav(22050, 2205),
       R"({"bytes":68,"channels":1,"durationSeconds":0.1,"format":"wav","mimeType":"audio/wav","sampleRate":22050})"},
      {"mp4 with a 64-bit mvhd",
       ftyp("isom", {"isom", "mp41"}) + box("moov", mvhd(600, 1500, 1) + handler_track("vide", 1280, 720)),
       R"({"bytes":328,"durationSeconds":2.5,"format":"mp4","height":720,"mimeType":"video/mp4","width":1280})"},
      {"mp4 whose first video track has no size",
       ftyp("mp42", {}) + box("moov", mvhd(1000, 500) + handler_track("vide") + handler_track("vide", 16, 9, 1)),
       R"({"bytes":492,"durationSeconds":0.5,"format":"mp4","height":9,"mimeType":"video/mp4","width":16})"},
      {"webm without TimecodeScale", webm("webm", ebml_float_element(0x4489, 5000.0), tracks),
       R"({"bytes":59,"durationSeconds":5.0,"format":"webm","height":240,"mimeType":"video/webm","width":320})"},
      {"webm with TimecodeScale and a float duration",
       webm("webm", ebml_uint_element(0x2AD7B1, 500000) + ebml(0x4489, be(std::bit_cast<std::uint32_t>(3000.0f), 4)),
            tracks),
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
    // The assertion has to stop here on failure, since the next line reads the record.
    ASSERT_TRUE(technical) << technical.error().message;
    EXPECT_EQ(*technical, c.technical);
  }
}

// `code` separates two outcomes: unsupported_file_content when the content is not accepted as a
// supported type, and technical_probe_failed when the type is known but its dimensions or duration
// cannot be read.
struct FailureCase {
  const char* name;
  std::string bytes;
  std::string code;
  std::string message;
};

std::string ftyp_moov(std::string_view major, std::initializer_list<std::string_view> compatible,
                      std::string_view moov) {
  // `moov` is the payload without its box header, which is added here. The callers can therefore
  // join a movie header and tracks freely, or leave one out.
  return ftyp(major, compatible) + box("moov", moov);
}

TEST(MediaProbe, RefusalsOfDetectionAndExtraction) {
  // One second of 64 x 48 video, complete in itself. Rows that combine it with a bad brand are
  // therefore refused for the brand and not for a missing field.
  const std::string video = mvhd(1000, 1000) + handler_track("vide", 64, 48);
  // fmt comes after 70 chunks past the head, each too long to share a read with the next: more
  // header reads than a probe makes.
  std::string tiny_chunks;
  for (int i = 0; i < 70; ++i) tiny_chunks += "pad " + le(30, 4) + std::string(30, '\0');
  // substr(12) drops the RIFF size and WAVE form of the inner file and leaves its fmt and data
  // chunks. The format is thus present and well formed, but it comes after the 131072-byte junk
  // chunk and all the small ones.
  const std::string far_fmt = "RIFF" + le(0, 4) + "WAVE" + "junk" + le(131'072, 4) + std::string(131'072, '\0') +
                              tiny_chunks + wav(1, 8000, 16).substr(12);
  const std::string tracks = webm_video_track(320, 240);
  // Damage is placed so that the type is still recognised where technical_probe_failed is
  // expected. The JPEG segment, for instance, announces 0x1000 = 4096 bytes and has none, and the
  // cut MP3 holds 300 of the 417 bytes of its second frame. For MP4, one unwanted compatible brand
  // is enough to refuse a file whose major brand is accepted.
  const FailureCase cases[] = {
      {"png with width 0", png(0, 10), "technical_probe_failed", "PNGの画像寸法が不正です。"},
      {"png without IHDR", "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"s, "technical_probe_failed",
       "PNGの画像寸法を読み取れません。IHDR情報を含む正常なPNGを選択してください。"},
      {"jpeg without SOF", "\xFF\xD8\xFF\xE0\0\x04\0\0\xFF\xDA"s, "technical_probe_failed",
       "JPEGの画像寸法を読み取れません。SOF情報を含む正常なJPEGを選択してください。"},
      {"jpeg segment beyond the file", "\xFF\xD8\xFF\xC0\x10\0"s, "technical_probe_failed",
       "JPEGの画像寸法を読み取れません。SOF情報を含む正常なJPEGを選択してください。"},
      // A JPEG start whose leading bytes the platform's table names as another type.
      {"jpeg start the detector calls mp4", "\xFF\xD8\xFF\xE0"s + "ftypisom" + std::string(8, '\0'),
       "unsupported_file_content", unsupported},
      {"mp3 whose tag ends past the file", "ID3\x04\0\0"s + "\x00\x08\x00\x00"s + std::string(1000, '\0'),
       "unsupported_file_content", unsupported},
      {"mp3 with trailing junk", mp3_frame() + mp3_frame() + "junk!", "technical_probe_failed",
       "MP3フレーム列を最後まで解析できません。"},
      {"mp3 cut short", mp3_frame() + mp3_frame().substr(0, 300), "technical_probe_failed",
       "MP3フレームが途中で切れています。"},
      {"mp3 changing channels", mp3_frame() + mp3_frame(true), "technical_probe_failed",
       "MP3内でサンプルレートまたはチャンネル数が変化しています。"},
      {"wav whose fmt lies past more chunk headers than a probe reads", far_fmt, "technical_probe_failed",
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
      {"webm with a negative duration", webm("webm", ebml_float_element(0x4489, -1.0), tracks),
       "technical_probe_failed", "WebMのDurationまたはVideo寸法を読み取れません。正常なWebMを選択してください。"},
      {"webm with width 0", webm("webm", ebml_float_element(0x4489, 1.0), webm_video_track(0, 240)),
       "technical_probe_failed", "WebMのDurationまたはVideo寸法を読み取れません。正常なWebMを選択してください。"},
      {"webm whose segment ends beyond the file", webm("webm", ebml_float_element(0x4489, 1.0), tracks).substr(0, 40),
       "unsupported_file_content", unsupported},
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
    // On an unexpected success the record is printed, which shows what the probe made of the
    // bytes.
    ASSERT_FALSE(technical) << *technical;
    EXPECT_EQ(technical.error(), domain::LibraryError(c.code, c.message, source.native()));
  }
}

// ---- Fragmented MP4 ------------------------------------------------------------------------------

// A track of `id` whose media timescale is `timescale`; a video track is 64 x 48. `samples`, when
// given, is the payload of an `stts` in its sample table: the samples in `moov`.
std::string fragment_track(std::uint32_t id, std::uint32_t timescale, std::string_view handler = "vide",
                           std::string_view samples = "") {
  std::string tkhd(84, '\0');  // version 0: track id at 12, size at 76
  tkhd.replace(12, 4, be(id, 4));
  // Width and height are 16.16 fixed-point numbers, so 64 pixels are stored as 64 * 65536. A sound
  // track keeps zeros here.
  if (handler == "vide") tkhd.replace(76, 8, be(64u << 16, 4) + be(48u << 16, 4));
  // In a version 0 `mdhd` the timescale follows the flags and two time stamps, at byte 12. The
  // duration after it stays 0, so the track header gives no length and the samples have to be
  // counted.
  const std::string mdhd = std::string(12, '\0') + be(timescale, 4) + std::string(8, '\0');
  const std::string hdlr = box("hdlr", std::string(8, '\0') + std::string(handler) + std::string(12, '\0'));
  // Without samples the whole `minf` is left out, so such a track contributes nothing from `moov`.
  const std::string minf = samples.empty() ? "" : box("minf", box("stbl", box("stts", samples)));
  return box("trak", box("tkhd", tkhd) + box("mdia", box("mdhd", mdhd) + hdlr + minf));
}
// An `stts` payload of (count, delta) entries; `claimed` overrides the entry count.
std::string stts(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> entries, std::uint32_t claimed = 0) {
  std::string table;
  for (const auto& [count, delta] : entries) table += be(count, 4) + be(delta, 4);
  // The first four bytes are version and flags. A `claimed` of 0 means the true number of entries;
  // any other value is written as it is, which lets a test announce entries that are not there.
  return be(0, 4) + be(claimed != 0 ? claimed : static_cast<std::uint32_t>(entries.size()), 4) + table;
}
std::string trex(std::uint32_t id, std::uint32_t default_duration) {
  // The fields after the flags are track id, sample description index, default duration, default
  // size and default flags. Only the id and the duration vary here.
  return box("trex", std::string(4, '\0') + be(id, 4) + be(1, 4) + be(default_duration, 4) + std::string(8, '\0'));
}
std::string mehd(std::uint64_t duration, int version = 0) {
  // The version is the top byte of the first word, and it decides the width of the duration: eight
  // bytes for version 1, four for version 0.
  return box("mehd", be(static_cast<std::uint64_t>(version) << 24, 4) + be(duration, version == 1 ? 8 : 4));
}
// A `tfhd` with an explicit base offset (as ffmpeg writes it) and, when given, a default duration.
std::string tfhd(std::uint32_t id, std::optional<std::uint32_t> default_duration = std::nullopt) {
  // 0x01 announces the base data offset and 0x08 the default sample duration. Fields appear in
  // flag order, so the eight offset bytes come before the duration and a reader must step over
  // them to reach it at byte 16.
  const std::uint32_t flags = 0x01 | (default_duration ? 0x08 : 0x00);
  return box("tfhd", be(flags, 4) + be(id, 4) + be(0, 8) + (default_duration ? be(*default_duration, 4) : ""));
}
// A `trun` of `count` samples without durations of their own.
std::string trun_count(std::uint32_t count) { return box("trun", be(0x000001, 4) + be(count, 4) + be(0, 4)); }
// A `trun` with a data offset, first-sample flags and, per sample, duration, size and composition
// offset: durations sit 12 bytes apart.
std::string trun_durations(std::initializer_list<std::uint32_t> durations, std::uint32_t claimed = 0) {
  std::string entries;
  // Each entry is twelve bytes: the duration, a size of 100 and a composition offset of 0. A
  // reader that stepped by four would add the sizes to the durations.
  for (std::uint32_t d : durations) entries += be(d, 4) + be(100, 4) + be(0, 4);
  const std::uint32_t count = claimed != 0 ? claimed : static_cast<std::uint32_t>(durations.size());
  // 0x000B05 combines data offset (0x001), first-sample flags (0x004), and per-sample duration
  // (0x100), size (0x200) and composition offset (0x800). The two zero words after the count are
  // the data offset and the first-sample flags.
  return box("trun", be(0x000B05, 4) + be(count, 4) + be(0, 4) + be(0, 4) + entries);
}
std::string moof(std::string_view trafs) { return box("moof", box("mfhd", std::string(8, '\0')) + std::string(trafs)); }
// The `tfhd` has to come first, as it names the track that the following runs belong to. Several
// runs can be joined in `runs`.
std::string traf(std::string_view header, std::string_view runs) {
  return box("traf", std::string(header) + std::string(runs));
}
// A movie whose `mvhd` (timescale 1000) says `movie`, with a sound track 2 before the video track 1,
// and the video's samples in `moov` when `video_samples` is given.
std::string fragmented(std::string_view mvex, std::string_view fragments, std::uint32_t video_timescale = 12'800,
                       std::string_view video_samples = "", std::uint32_t movie = 0) {
  // The fragments follow `moov` as boxes of the top level. The sound track has a timescale of 8000
  // and the video track 12800 by default, so pairing a fragment with the wrong track gives a
  // visibly wrong duration.
  return ftyp("isom", {"iso5"}) +
         box("moov", mvhd(1000, movie) + fragment_track(2, 8000, "soun") +
                         fragment_track(1, video_timescale, "vide", video_samples) + box("mvex", mvex)) +
         std::string(fragments);
}

std::string mp4_record(double seconds) {
  // The number goes through the same JSON writer as the record, so both sides print a double in
  // the same way.
  return R"("durationSeconds":)" + json::write(json::Value(seconds)) + R"(,"format":"mp4","height":48)";
}

TEST(MediaProbe, AFragmentedMovieTakesItsDurationFromTheFragments) {
  // The sound is 5 * 1024 / 8000 s, and two such fragments make 1.28 s, less than the 2 s of video
  // in the row that uses it.
  const std::string sound = traf(tfhd(2, 1024), trun_count(5));  // 0.64 s of sound a fragment
  struct Case {
    const char* name;
    std::string bytes;
    double seconds;
  };
  // The first row would give 10 * 512 / 12800 = 0.4 s from its fragments, but `mehd` says 1500 /
  // 1000 = 1.5 s. With sound running on, 50 * 1024 / 8000 = 6.4 s beats 1 s of video. Samples in
  // `moov` add up with the fragments: (20 + 5 + 25) * 512 / 12800 = 2 s, although `mvhd` says 1 s.
  // Listed durations outrank the default of 7: 100 + 200 + 300 + 400 = 1000 ticks.
  const Case cases[] = {
      {"mehd of version 0 wins over the fragments",
       fragmented(mehd(1500) + trex(1, 512), moof(traf(tfhd(1), trun_count(10)))), 1.5},
      {"mehd of version 1", fragmented(mehd(2500, 1), ""), 2.5},
      {"a mehd of 0 says nothing", fragmented(mehd(0) + trex(1, 640), moof(traf(tfhd(1), trun_count(20)))), 1.0},
      {"tfhd defaults, two fragments, a shorter sound track",
       fragmented(trex(1, 1) + trex(2, 1),
                  moof(sound + traf(tfhd(1, 512), trun_count(25))) + moof(traf(tfhd(1, 512), trun_count(25)) + sound)),
       2.0},
      {"the longest track: sound that runs on after the video",
       fragmented(trex(1, 1) + trex(2, 1),
                  moof(traf(tfhd(2, 1024), trun_count(50)) + traf(tfhd(1, 512), trun_count(25)))),
       6.4},
      {"fragments of the sound track only", fragmented(trex(1, 512), moof(traf(tfhd(2, 512), trun_count(5)))), 0.32},
      // The first fragment written into `moov` (frag_keyframe without empty_moov): its samples
      // count with the fragments that follow, whatever `mvhd` says of them.
      {"samples in moov and then in fragments",
       fragmented(trex(1, 512), moof(traf(tfhd(1), trun_count(25))), 12'800, stts({{20, 512}, {5, 512}}), 1000), 2.0},
      {"samples in moov only", fragmented(trex(1, 512), "", 12'800, stts({{25, 1024}}), 2000), 2.0},
      {"the trex default when tfhd has none",
       fragmented(trex(2, 9) + trex(1, 1000), moof(traf(tfhd(1), trun_count(15))), 10'000), 1.5},
      {"durations listed per sample, two runs in one traf",
       fragmented(trex(1, 7), moof(traf(tfhd(1, 7), trun_durations({100, 200, 300}) + trun_durations({400})))),
       1000.0 / 12'800.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto technical = probe(c.bytes);
    ASSERT_TRUE(technical) << technical.error().message;
    // The byte count is taken from the input itself, so the helpers above can change without new
    // numbers here; the duration stays the expected value.
    EXPECT_EQ(*technical, R"({"bytes":)" + std::to_string(c.bytes.size()) + "," + mp4_record(c.seconds) +
                              R"(,"mimeType":"video/mp4","width":64})");
  }

  // Without `mvex` a movie of length 0 is what its `mvhd` says.
  auto unfragmented = probe(ftyp("isom", {}) + box("moov", mvhd(1000, 0) + fragment_track(1, 1000)));
  ASSERT_TRUE(unfragmented) << unfragmented.error().message;
  // A substring search is enough, because the point is the duration and not the byte count.
  EXPECT_NE(unfragmented->find(mp4_record(0.0)), std::string::npos) << *unfragmented;
}

TEST(MediaProbe, AFragmentedMovieWithoutAReadableDurationIsRefused) {
  // In each row one link of the calculation is missing or false. A `trex` for track 2 gives no
  // default to track 1, a `traf` without `tfhd` names no track, and a timescale of 0 cannot turn
  // ticks into seconds. The counts of 0xFFFFFFFF must be held against the bytes present before
  // anything is read or summed. The result is an error, never a guess from the rest.
  const std::pair<const char*, std::string> cases[] = {
      {"no fragments at all", fragmented(trex(1, 512), "")},
      {"an stts claiming more entries than it holds",
       fragmented(trex(1, 512), moof(traf(tfhd(1), trun_count(5))), 12'800, stts({{20, 512}}, 0xFFFF'FFFF))},
      {"a run without durations and no default", fragmented(trex(2, 512), moof(traf(tfhd(1), trun_count(5))))},
      {"a run claiming more samples than it holds",
       fragmented(trex(1, 512), moof(traf(tfhd(1), trun_durations({100, 200}, 0xFFFF'FFFF))))},
      {"a traf without tfhd", fragmented(trex(1, 512), moof(box("traf", trun_count(5))))},
      {"a video timescale of 0", fragmented(trex(1, 512), moof(traf(tfhd(1), trun_count(5))), 0)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    auto technical = probe(bytes);
    ASSERT_FALSE(technical) << *technical;
    EXPECT_EQ(technical.error(),
              domain::LibraryError("technical_probe_failed", "MP4の再生時間を読み取れません。", source.native()));
  }
}

// `bytes` with a version 1 `mehd` of `duration` put first into its `mvex`; the sizes of `moov` and
// `mvex` grow with it. Only for files whose fragments address their data from their own `moof`.
std::string with_mehd(const std::string& bytes, std::uint64_t duration) {
  // Splits one level of boxes and copies their payloads. It reads plain 32-bit sizes, so the input
  // must not contain boxes whose size is written as 0 or 1. The loop ends when fewer than eight
  // bytes, less than one header, remain.
  const auto boxes = [](std::string_view range) {
    std::vector<std::pair<std::string, std::string>> out;  // type, payload
    while (range.size() >= 8) {
      const auto* head = reinterpret_cast<const unsigned char*>(range.data());
      // The size is big-endian. Reading through unsigned char keeps a byte such as 0x80 from being
      // widened as a negative number.
      const std::size_t size = (std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) |
                               (std::size_t{head[2]} << 8) | head[3];
      out.emplace_back(std::string(range.substr(4, 4)), std::string(range.substr(8, size - 8)));
      range.remove_prefix(size);
    }
    return out;
  };
  std::string result;
  for (const auto& [type, payload] : boxes(bytes)) {
    // The other boxes are written back in their old order with the same payload, so fragments keep
    // their content and merely move by the growth of `moov`.
    if (type != "moov") {
      result += box(type, payload);
      continue;
    }
    std::string moov;
    for (const auto& [inner, content] : boxes(payload)) {
      // box() works out the size from the payload. `mvex` is rebuilt first and `moov` around it
      // afterwards, so both sizes include the added `mehd`.
      moov += inner == "mvex" ? box("mvex", mehd(duration, 1) + content) : box(inner, content);
    }
    result += box("moov", moov);
  }
  return result;
}

TEST(MediaProbe, FragmentedFilesMadeByFfmpegGetTheDurationFfprobeReads) {
  const std::string ffmpeg = machine_tool("ffmpeg");
  const std::string ffprobe = machine_tool("ffprobe");
  // A missing tool fails the test instead of skipping it, so the comparison cannot drop out
  // unnoticed.
  ASSERT_FALSE(ffmpeg.empty() || ffprobe.empty())
      << "ffmpeg and ffprobe are not on PATH (scripts/install-deps.sh installs them)";
  TempDir temp;
  const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=24:duration=1.2"};
  // Mapping 1:a before 0:v makes the sound the first track in the file. A keyframe at least every
  // 10 frames is one every 0.4 s at 25 frames a second, which lets the two seconds split into
  // several fragments.
  const std::vector<std::string> sound_first = {
      "-f",   "lavfi", "-i",   "testsrc=size=64x48:rate=25:duration=2",
      "-f",   "lavfi", "-i",   "sine=frequency=440:sample_rate=8000:duration=2",
      "-map", "1:a",   "-map", "0:v",
      "-c:a", "aac",   "-g",   "10"};
  struct Case {
    const char* name;
    std::vector<std::string> input;
    std::vector<std::string> output;
    bool insert_mehd = false;
  };
  // The row that inserts a `mehd` needs default_base_moof: enlarging `moov` shifts everything
  // behind it, and offsets counted from each `moof` stay right where absolute ones would not.
  const Case cases[] = {
      {"empty_moov, libx264", video, {"-c:v", "libx264", "-movflags", "+frag_keyframe+empty_moov"}},
      {"dash, mpeg4", video, {"-c:v", "mpeg4", "-movflags", "+dash"}},
      {"sound track first, several fragments",
       sound_first,
       {"-c:v", "mpeg4", "-movflags", "+frag_keyframe+empty_moov", "-frag_duration", "400000"}},
      {"with a mehd", video, {"-c:v", "libx264", "-movflags", "+frag_keyframe+empty_moov+default_base_moof"}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The running number gives each case a file of its own in the temporary directory.
    const fs::path file = temp.path() / ("fragmented-" + std::to_string(n++) + ".mp4");
    std::vector<std::string> make = {ffmpeg, "-v", "error", "-y"};
    make.insert(make.end(), c.input.begin(), c.input.end());
    make.insert(make.end(), c.output.begin(), c.output.end());
    // ffmpeg applies options to the file named after them, so the inputs come first, then the
    // encoder options, and the output path last.
    make.push_back(file.native());
    ASSERT_TRUE(run_program(make).second);
    // These options make ffprobe print the bare number without section or key names, so that
    // std::stod can read it.
    const auto [printed, probed] = run_program({ffprobe, "-v", "error", "-show_entries", "format=duration", "-of",
                                                "default=noprint_wrappers=1:nokey=1", file.native()});
    ASSERT_TRUE(probed);
    const double expected = std::stod(printed);
    std::string bytes = file_content(file);
    if (c.insert_mehd) {
      // `mehd` counts in the movie timescale, taken here as 1000 units a second: 1.2 s becomes
      // 1200. Rounding avoids losing a unit when the product lands just below a whole number.
      bytes = with_mehd(bytes, static_cast<std::uint64_t>(std::llround(expected * 1000)));
      temp.write(file.filename(), bytes);
      // ffprobe has to read the edited file and report the same duration. This guards the edit
      // itself, before the probe's own answer is judged.
      ASSERT_EQ(std::stod(run_program({ffprobe, "-v", "error", "-show_entries", "format=duration", "-of",
                                       "default=noprint_wrappers=1:nokey=1", file.native()})
                              .first),
                expected);
    }
    auto technical = probe(bytes);
    ASSERT_TRUE(technical) << technical.error().message;
    auto record = json::parse(*technical, json::Keys::unique);
    ASSERT_TRUE(record);
    const double ours = record->at("durationSeconds").get<double>();
    std::cout << "fragmented mp4, " << c.name << ": ours " << ours << " s, ffprobe " << expected << " s\n";
    // The tolerance is slightly more than one video frame, which lasts 1/24 = 0.042 s at the lower
    // frame rate. It allows for different treatment of a track's start or last sample, but not for
    // a lost fragment.
    EXPECT_NEAR(ours, expected, 0.05);
    EXPECT_EQ(record->at("width").get<std::uint64_t>(), 64u);
    EXPECT_EQ(record->at("height").get<std::uint64_t>(), 48u);
  }
}

TEST(MediaProbe, DetectionKeepsTheHeadAndReadsNoMore) {
  // The input is 300033 bytes long, well past the head, and a valid PNG header at the start is
  // enough to name the type.
  std::string big = png(2, 2) + std::string(300'000, '\0');
  auto detected = detect(big);
  ASSERT_TRUE(detected) << detected.error().message;
  EXPECT_EQ(detected->extension, "png");
  EXPECT_EQ(detected->mime_type, "image/png");
  EXPECT_EQ(detected->head.size(), head_size);
  // The head must be the unchanged start of the file, because later steps read from it instead of
  // going back to the file.
  EXPECT_EQ(detected->head, big.substr(0, head_size));
}

TEST(MediaProbe, AnUnreadableFileIsTheSourcesFailure) {
  TempDir temp;
  // A directory can be opened for reading on Linux, but read() on it fails with EISDIR. That gives
  // a valid descriptor whose content cannot be read.
  platform::UniqueFd directory(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The size passed is 0, and the failed read must still be reported as such, not as an empty file
  // of unsupported content.
  auto detected = detect_open_file_type(directory.get(), 0, source);
  ASSERT_FALSE(detected);
  EXPECT_EQ(detected.error().code, "source_file_unreadable");
  EXPECT_EQ(detected.error().message, "登録ファイルを読み込めません: Is a directory (os error 21)");
  EXPECT_EQ(detected.error().path, source.native());
}

TEST(Digests, BytesOpenFilesAndPaths) {
  // This is the well-known SHA-256 of no input at all. An empty file has to give it too, not an
  // error.
  const std::string empty_digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(platform::sha256_hex(""), empty_digest);
  TempDir temp;
  const fs::path empty = temp.write("empty", "");
  EXPECT_EQ(sha256_file(empty).value(), empty_digest);

  const std::string bytes = media_file("clip.webm");
  const fs::path clip = temp.write("clip.webm", bytes);
  // The link has another name but must give the digest of its target's bytes, so sha256_file
  // follows symbolic links.
  fs::create_symlink(clip, temp.path() / "link.webm");
  EXPECT_EQ(sha256_file(temp.path() / "link.webm").value(), platform::sha256_hex(bytes));

  platform::OpenFile file = memory_file(bytes);
  // The position is moved off the start on purpose. The digest must cover the whole file
  // regardless, and afterwards the position must be 0, ready for a reader that starts from the
  // beginning.
  ASSERT_EQ(::lseek(file.fd.get(), 100, SEEK_SET), 100);
  EXPECT_EQ(sha256_open_file(file.fd.get()).value(), platform::sha256_hex(bytes));
  EXPECT_EQ(::lseek(file.fd.get(), 0, SEEK_CUR), 0);

  EXPECT_EQ(sha256_file(temp.path() / "missing").error().message(), "No such file or directory (os error 2)");
  // Opening a directory can succeed, so this error must also be carried through to the caller
  // rather than turned into a digest.
  EXPECT_EQ(sha256_file(temp.path()).error().message(), "Is a directory (os error 21)");
}

// A FIFO put where a media file was expected: opening it blocking would wait for a writer forever.
TEST(Digests, AFifoIsRefusedWithoutWaiting) {
  TempDir temp;
  const fs::path fifo = temp.path() / "clip.mp4";
  // No process opens the other end, so an ordinary blocking open for reading would hang the test
  // here instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto digest = sha256_file(fifo);
  ASSERT_FALSE(digest);
  // EINVAL stands for a path that exists but is not a regular file. /dev/null, a character device,
  // shows that the rule is not limited to FIFOs.
  EXPECT_EQ(digest.error().code, EINVAL);
  EXPECT_EQ(platform::open_regular_file("/dev/null").error().code, EINVAL);
}

}  // namespace
}  // namespace library
