// Files made at test time by the programs people record and edit with (ffmpeg, GStreamer,
// espeak-ng, exiftool, ImageMagick), probed as registration probes them and compared with what
// ffprobe reads of the same file: durations within 0.05 s, sizes as the picture is shown.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>

#include "library/media/media_probe.h"
#include "library/tests/media_files.h"
#include "platform/file_read.h"

namespace library {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using namespace std::string_literals;

// Detection and extraction as registration runs them, on a file of the machine.
std::expected<json::Value, domain::LibraryError> probe_file(const fs::path& path) {
  // Detection and extraction read through the one descriptor opened here, so both see the same
  // file even if the path came to name another. An open error becomes "open_failed" with the
  // system's message; a detection error is passed on as it is.
  auto file = platform::open_regular_file(path);
  if (!file) return std::unexpected(domain::LibraryError("open_failed", file.error().message()));
  auto detected = detect_open_file_type(file->fd.get(), file->size, path);
  if (!detected) return std::unexpected(detected.error());
  return technical_metadata(file->fd.get(), path, file->size, *detected);
}

// One step of making a file: a program of the machine and its arguments, where "{out}" stands for
// the file being made and "{dir}" for the test's directory.
using Step = std::vector<std::string>;

// One row of a test table. The defaults let a row stop after its steps; a row that needs a later
// setting has to spell out those before it, hence the "false, {}" in front of a true `turned`.
struct ProducerCase {
  ProducerCase(const char* name_, std::string file_, std::vector<Step> steps_, bool to_stdout_ = false,
               std::function<void(const std::filesystem::path&)> edit_ = {}, bool turned_ = false)
      : name(name_),
        file(std::move(file_)),
        steps(std::move(steps_)),
        to_stdout(to_stdout_),
        edit(std::move(edit_)),
        turned(turned_) {}
  // Borrowed, not copied: the rows pass string literals, which outlive the case. A name built at
  // run time would dangle here, while `file` owns its text and may be built.
  const char* name;
  // Name inside the temporary directory that the cases of one table share, so it must differ from
  // row to row.
  std::string file;
  // Run in order. A later step may edit what an earlier one wrote to "{out}", as exiftool does
  // after ffmpeg.
  std::vector<Step> steps;
  // The last step's standard output is the file (a WAV written to a pipe).
  bool to_stdout;
  // A change made to the file afterwards, as an editor or a cut download leaves it.
  std::function<void(const fs::path&)> edit;
  // The picture is shown turned by a quarter (EXIF orientation 5 to 8), which ffprobe does not say.
  bool turned;
};

// What ffprobe reads of a file: the format's duration, the first video stream's stored size and
// rotation, the first audio stream's channels and sample rate.
struct FfprobeFacts {
  // Empty when ffprobe prints no duration, which stays distinct from a length of 0.
  std::optional<double> duration;
  std::optional<std::uint64_t> width, height, channels, sample_rate;
  // In degrees and possibly negative; 0 when the stream carries no rotation.
  int rotation = 0;
};

// ffprobe's JSON quotes some numbers, such as the duration and sample rate, and leaves others
// bare, such as the rotation; this accepts both.
double number_of(const json::Value& value) {
  return value.is_string() ? std::stod(value.get<std::string>()) : value.get<double>();
}

FfprobeFacts ffprobe_facts(const std::string& ffprobe, const fs::path& file) {
  // The "file:" prefix keeps ffprobe from taking a colon in the path for the end of a protocol
  // name.
  const auto [printed, ok] =
      run_program({ffprobe, "-v", "error", "-show_entries",
                   "format=duration:stream=codec_type,width,height,channels,sample_rate:stream_side_data=rotation",
                   "-of", "json", "file:" + file.native()});
  // Expectations rather than assertions, because a fatal assertion needs a function returning
  // void. On unreadable output the facts go back empty, and the comparison then fails wherever the
  // record has a value.
  EXPECT_TRUE(ok) << "ffprobe " << file;
  auto parsed = json::parse(printed, json::Keys::last_wins);
  EXPECT_TRUE(parsed) << printed;
  FfprobeFacts facts;
  if (!parsed) return facts;
  if (auto format = parsed->find("format"); format != parsed->end() && format->contains("duration")) {
    facts.duration = number_of(format->at("duration"));
  }
  // Set at the first stream of their kind, so a second video or audio stream cannot overwrite the
  // facts.
  bool video = false;
  bool audio = false;
  for (const auto& stream : parsed->value("streams", json::Array{})) {
    const std::string type = stream.value("codec_type", "");
    if (type == "video" && !video) {
      video = true;
      facts.width = stream.at("width").get<std::uint64_t>();
      facts.height = stream.at("height").get<std::uint64_t>();
      for (const auto& side : stream.value("side_data_list", json::Array{})) {
        if (side.contains("rotation")) facts.rotation = static_cast<int>(number_of(side.at("rotation")));
      }
    } else if (type == "audio" && !audio) {
      audio = true;
      facts.channels = stream.at("channels").get<std::uint64_t>();
      facts.sample_rate = static_cast<std::uint64_t>(number_of(stream.at("sample_rate")));
    }
  }
  return facts;
}

// Runs the steps; the tools are looked up on PATH and must be there.
void make_file(const ProducerCase& c, const fs::path& dir, const fs::path& out) {
  // An assertion that fails in here leaves this function alone; `run_cases` has to ask for the
  // fatal failure before it probes the file.
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    // A copy, since the tool's path and the marks are filled in below and the case is const.
    Step step = c.steps[i];
    const std::string tool = machine_tool(step.front());
    ASSERT_FALSE(tool.empty()) << step.front() << " is not on PATH (scripts/install-deps.sh installs it)";
    step.front() = tool;
    for (auto& arg : step) {
      for (const auto& [mark, value] : {std::pair{"{out}"s, out.native()}, std::pair{"{dir}"s, dir.native()}}) {
        // Handles a mark inside a longer argument, such as "location={out}", and repeated marks.
        // The search starts again at the beginning after each replacement, so a path that itself
        // contained the mark would keep this loop running for ever.
        for (std::size_t at; (at = arg.find(mark)) != std::string::npos;) arg.replace(at, mark.size(), value);
      }
    }
    const auto [printed, ok] = run_program(step);
    ASSERT_TRUE(ok) << c.name << ": " << step.front() << " failed";
    if (c.to_stdout && i + 1 == c.steps.size()) {
      // Binary mode and the explicit length keep zero bytes and line ends as printed. The stream
      // is a temporary, closed at the end of this statement, so the edit and the probe find the
      // bytes written out.
      std::ofstream(out, std::ios::binary).write(printed.data(), static_cast<std::streamsize>(printed.size()));
    }
  }
  // After the last step, on the finished file. The test for an empty function is needed, as
  // calling one throws.
  if (c.edit) c.edit(out);
}

// A field is compared when the record has it, so the same function serves sound, video and photos.
// What ffprobe reports beyond the record is not looked at.
void expect_record_as_ffprobe_reads(const ProducerCase& c, const json::Value& record, const FfprobeFacts& facts) {
  if (record.contains("durationSeconds")) {
    // Must be fatal: the optional is dereferenced below.
    ASSERT_TRUE(facts.duration);
    const double ours = record.at("durationSeconds").get<double>();
    std::cout << c.name << ": ours " << ours << " s, ffprobe " << *facts.duration << " s\n";
    EXPECT_NEAR(ours, *facts.duration, 0.05);
  }
  if (record.contains("width")) {
    ASSERT_TRUE(facts.width && facts.height);
    // The absolute value makes -90, 90 and 270 all count as a quarter turn, while 0 and 180 leave
    // the sides alone.
    const bool quarter = std::abs(facts.rotation) % 180 == 90;
    // True when exactly one source tells of a quarter turn. A 96x54 clip with a 90 degree matrix
    // has `quarter` set and is expected as 54x96; a 96x54 photo of orientation 6 gets there
    // through `turned`, with a rotation of 0 from ffprobe.
    const bool swap = quarter != c.turned;
    EXPECT_EQ(record.at("width").get<std::uint64_t>(), swap ? *facts.height : *facts.width);
    EXPECT_EQ(record.at("height").get<std::uint64_t>(), swap ? *facts.width : *facts.height);
  }
  if (record.contains("channels")) {
    // Without an audio stream in ffprobe's output the expected values become 0, so a record that
    // claims sound fails here instead of reading an empty optional.
    EXPECT_EQ(record.at("channels").get<std::uint64_t>(), facts.channels.value_or(0));
    EXPECT_EQ(record.at("sampleRate").get<std::uint64_t>(), facts.sample_rate.value_or(0));
  }
}

// Makes, probes and compares the cases one by one; `format` is the value the record must give for
// every row, so a test covering several formats calls this once for each.
void run_cases(const std::vector<ProducerCase>& cases, const std::string& format) {
  const std::string ffprobe = machine_tool("ffprobe");
  ASSERT_FALSE(ffprobe.empty()) << "ffprobe is not on PATH (scripts/install-deps.sh installs it)";
  TempDir temp;
  for (const auto& c : cases) {
    // Names the row in any failure below, including those raised in the helpers. The file name is
    // needed too, as the eight orientation photos share one case name.
    SCOPED_TRACE(std::string(c.name) + " (" + c.file + ")");
    const fs::path out = temp.path() / c.file;
    make_file(c, temp.path(), out);
    // This asks about the whole test so far, so it also ends the table when an earlier case's
    // comparison failed fatally, though the present file has been made by then.
    if (::testing::Test::HasFatalFailure()) return;
    auto record = probe_file(out);
    ASSERT_TRUE(record) << record.error().code << ": " << record.error().message;
    EXPECT_EQ(record->at("format").get<std::string>(), format);
    expect_record_as_ffprobe_reads(c, *record, ffprobe_facts(ffprobe, out));
  }
}

// Keeps the first `keep` bytes of a file.
std::function<void(const fs::path&)> cut_to(std::uint64_t keep) {
  // `keep` is captured by value because the returned function outlives this call. It must be below
  // the file's size, since resize_file would otherwise lengthen the file with zeros. The cut WAV
  // keeps 32,044 bytes: 32,000 after the header, at 16,000 bytes a second, is about 2 s of the 4 s
  // its header announces.
  return [keep](const fs::path& file) { fs::resize_file(file, keep); };
}

const Step lavfi_tone = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=2"};
// The start shared by the ffmpeg steps: errors only, and -y so that an existing file is replaced
// without a question. An empty list is fine and gives the bare start.
Step ffmpeg(std::initializer_list<std::string> args) {
  Step step = {"ffmpeg", "-v", "error", "-y"};
  step.insert(step.end(), args);
  return step;
}

// A pipe cannot be rewound, so its header goes out before the length is known and the sizes in it
// are placeholders; the length has to come from the bytes present. ADPCM packs samples into
// blocks, so there the bit depth of plain PCM gives no length.
TEST(MediaProducers, WavFromPipesCutsAndCompressionGetTheirTrueLength) {
  run_cases(
      {
          {"espeak-ng to standard output (data size 0x7FFFF000)",
           "speech.wav",
           {{"espeak-ng", "--stdout", "A short sentence, spoken for the library."}},
           true},
          {"ffmpeg to a pipe (data size 0xFFFFFFFF)",
           "pipe.wav",
           {ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=2", "-f", "wav", "pipe:1"})},
           true},
          // 44 header bytes, a LIST chunk of ffmpeg's, then 4 s of 8 kHz mono: half of it is left.
          {"a 4 s WAV cut at half",
           "cut.wav",
           {ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=4", "-bitexact", "{out}"})},
           false,
           cut_to(44 + 32'000)},
          {"IMA ADPCM with a fact chunk",
           "adpcm.wav",
           {ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=2.029", "-c:a", "adpcm_ima_wav",
                    "{out}"})}},
          {"MS ADPCM with a fact chunk",
           "msadpcm.wav",
           {ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=1.5", "-c:a", "adpcm_ms",
                    "{out}"})}},
          {"32-bit float PCM, four channels (WAVE_FORMAT_EXTENSIBLE)",
           "float.wav",
           {ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1.25", "-ac", "4", "-c:a",
                    "pcm_f32le", "{out}"})}},
      },
      "wav");
}

// The lengths follow from the buffer counts: 30 frames at 10 a second make 3 s. In the second
// pipeline 20 frames make 2 s and 20 sound buffers of 4410 samples at 44,100 Hz make 2 s as well;
// "m." links both branches to the muxer named by "name=m". Its 54x96 picture is upright as stored,
// with no rotation involved.
TEST(MediaProducers, GstreamerWebmIsAcceptedWithItsPaddedDocType) {
  run_cases(
      {
          {"videotestsrc ! vp8enc ! webmmux",
           "gst.webm",
           {{"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=30", "!",
             "video/x-raw,width=96,height=54,framerate=10/1", "!", "vp8enc", "!", "webmmux", "!", "filesink",
             "location={out}"}}},
          {"with Vorbis sound",
           "gst-sound.webm",
           {{"gst-launch-1.0",
             "-q",
             "-e",
             "webmmux",
             "name=m",
             "!",
             "filesink",
             "location={out}",
             "videotestsrc",
             "num-buffers=20",
             "!",
             "video/x-raw,width=54,height=96,framerate=10/1",
             "!",
             "vp8enc",
             "!",
             "m.",
             "audiotestsrc",
             "num-buffers=20",
             "samplesperbuffer=4410",
             "!",
             "audio/x-raw,rate=44100",
             "!",
             "audioconvert",
             "!",
             "vorbisenc",
             "!",
             "m."}}},
      },
      "webm");
}

// A video that `frag_keyframe` writes without `empty_moov` keeps its first fragment in `moov`,
// whose `mvhd` then says only that fragment's length.
TEST(MediaProducers, FragmentedMp4WithItsFirstFragmentInMoov) {
  const Step video = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=3"};
  const Step sound = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=3.4"};
  // ffmpeg applies options to the file named after them, so the inputs must come first, then the
  // encoding options, then the output.
  const auto make = [](const Step& input, std::initializer_list<std::string> output) {
    Step step = ffmpeg({});
    step.insert(step.end(), input.begin(), input.end());
    step.insert(step.end(), output);
    step.push_back("{out}");
    return step;
  };
  // The sound runs 0.4 s past the 3 s of video, so the file's length is that of its longest track.
  Step both = video;
  both.insert(both.end(), sound.begin(), sound.end());
  // At 10 frames a second, "-g 10" puts a keyframe at least every second and "-g 5" every half
  // second, and a fragment starts at each. The first fragment is thus a small part of the 3 s, and
  // a length taken from it alone would miss the 0.05 s tolerance by far. "-frag_duration" counts
  // microseconds: 700000 is 0.7 s.
  run_cases(
      {
          {"frag_keyframe, a keyframe a second",
           "keyframe.mp4",
           {make(video, {"-c:v", "libx264", "-g", "10", "-movflags", "+frag_keyframe"})}},
          {"frag_keyframe, mpeg4",
           "keyframe-mpeg4.mp4",
           {make(video, {"-c:v", "mpeg4", "-g", "5", "-movflags", "+frag_keyframe"})}},
          {"frag_keyframe, sound longer than the video",
           "keyframe-sound.mp4",
           {make(both, {"-c:v", "mpeg4", "-g", "10", "-c:a", "aac", "-movflags", "+frag_keyframe"})}},
          {"frag_duration without empty_moov",
           "duration.mp4",
           {make(video, {"-c:v", "mpeg4", "-g", "5", "-movflags", "+frag_keyframe", "-frag_duration", "700000"})}},
          {"empty_moov still",
           "empty.mp4",
           {make(video, {"-c:v", "mpeg4", "-g", "5", "-movflags", "+frag_keyframe+empty_moov"})}},
      },
      "mp4");
}

TEST(MediaProducers, TurnedVideosAndPhotosAreRecordedAsShown) {
  // The sides differ, so a missed or needless swap shows up as a wrong width and height.
  const Step clip = ffmpeg({"-f", "lavfi", "-i", "testsrc=size=96x54:rate=10:duration=1", "-c:v", "mpeg4", "{out}"});
  const Step photo = ffmpeg({"-f", "lavfi", "-i", "testsrc=size=96x54", "-frames:v", "1", "{out}"});
  // Edits the file in place without leaving a backup copy beside it. In "-Orientation#=" the "#"
  // makes exiftool take the raw number instead of its wording for the value.
  const auto exiftool = [](std::string tag) {
    return Step{"exiftool", "-q", "-overwrite_original", std::move(tag), "{out}"};
  };
  // The quarter turns must be recorded as 54x96; the half turn and the untouched clip stay 96x54.
  std::vector<ProducerCase> videos = {
      {"portrait clip, matrix of 90 degrees", "portrait-90.mp4", {clip, exiftool("-Rotation=90")}},
      {"portrait clip, matrix of 270 degrees", "portrait-270.mp4", {clip, exiftool("-Rotation=270")}},
      {"upside-down clip, 180 degrees", "turned-180.mp4", {clip, exiftool("-Rotation=180")}},
      {"landscape clip", "landscape.mp4", {clip}},
  };
  run_cases(videos, "mp4");
  std::vector<ProducerCase> photos;
  // Orientations 1 to 4 mirror or turn by a half and keep the sides; 5 to 8 include a quarter
  // turn, which is what `turned` tells the comparison.
  for (int orientation = 1; orientation <= 8; ++orientation) {
    photos.push_back({"EXIF orientation",
                      "orientation-" + std::to_string(orientation) + ".jpg",
                      {photo, exiftool("-Orientation#=" + std::to_string(orientation))},
                      false,
                      {},
                      orientation >= 5});
  }
  // A photo whose EXIF is big-endian, as some cameras write it.
  photos.push_back({"big-endian EXIF, orientation 6",
                    "motorola.jpg",
                    {photo,
                     {"exiftool", "-q", "-overwrite_original", "-ExifByteOrder=Big-endian", "-Orientation#=6",
                      "-Make=Camera", "{out}"}},
                    false,
                    {},
                    true});
  run_cases(photos, "jpg");
}

// A big ICC profile of a printer's CMYK space: a valid header and one large tag, as lcms reads it.
std::string cmyk_profile(std::size_t size) {
  // Starts as zeros, and `put` overwrites in place, so the length stays `size` and fields not
  // named below remain 0. `size` must exceed 140, or the subtraction for the tag's length wraps
  // round.
  std::string profile(size, '\0');
  const auto put = [&](std::size_t at, std::string_view bytes) { profile.replace(at, bytes.size(), bytes); };
  put(0, be(size, 4));
  put(8, "\x02\x10\0\0"s);
  put(12, "prtr");
  put(16, "CMYK");
  put(20, "Lab ");
  put(36, "acsp");
  // The tag table follows the 128-byte header: a count of 1, then one entry of name, offset and
  // length. 128 + 4 + 12 = 140, so the tag's data starts right behind the table and fills the
  // rest, 186,860 bytes of a 187,000-byte profile.
  put(128, be(1, 4) + "A2B0" + be(140, 4) + be(size - 140, 4));
  return profile;
}

// 128 KiB is 131,072 bytes, and each file here puts more than that in front of what the probe
// needs. The inputs have a directory of their own, which must live until the last `run_cases` has
// returned, as the steps name files in it.
TEST(MediaProducers, HeadersPastTheFirst128KiBAreFound) {
  TempDir inputs;
  // A JPEG segment holds less than 64 KiB, so this profile is spread over at least three segments.
  inputs.write("print.icc", cmyk_profile(187'000));
  // A cover of random pixels: a PNG that does not compress below 128 KiB.
  const Step cover = ffmpeg({"-f", "lavfi", "-i", "nullsrc=size=400x400,geq=random(1)*255:random(2)*255:128",
                             "-frames:v", "1", (inputs.path() / "cover.png").native()});
  // The first line marks ffmpeg's metadata format. Read as the second input and chosen by
  // "-map_metadata 1", the comment ends up in the WAV's LIST chunk.
  std::string comment = ";FFMETADATA1\ncomment=" + std::string(150'000, 'x') + "\n";
  inputs.write("meta.txt", comment);
  // The LIST chunk moved in front of `fmt `, as some editors write it; its size and padding kept.
  const auto list_first = [](const fs::path& file) {
    std::string bytes = file_content(file);
    const std::size_t list = bytes.find("LIST");
    // Stops before npos is used as an offset; `run_cases` sees the fatal failure and does not
    // probe the file.
    ASSERT_NE(list, std::string::npos);
    // The chunk size is little-endian, and its low three bytes suffice below 16 MiB: F0 49 02
    // gives 240 + 18,688 + 131,072 = 150,000. The casts to unsigned char keep bytes from 0x80 up
    // from turning negative.
    const std::size_t size = static_cast<unsigned char>(bytes[list + 4]) |
                             (static_cast<std::size_t>(static_cast<unsigned char>(bytes[list + 5])) << 8) |
                             (static_cast<std::size_t>(static_cast<unsigned char>(bytes[list + 6])) << 16);
    // Eight bytes of name and size, the content, and a padding byte after an odd size, since RIFF
    // chunks start at even offsets: a size of 5 takes 14 bytes.
    const std::size_t length = 8 + size + (size & 1);
    const std::string chunk = bytes.substr(list, length);
    bytes.erase(list, length);
    // Offset 12 is just behind "RIFF", the size and "WAVE". The chunk is moved, not added, so the
    // file's length and the RIFF size still agree.
    bytes.insert(12, chunk);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  const std::string meta = (inputs.path() / "meta.txt").native();
  // The first step writes the cover among the inputs, the second embeds it. "-c:v copy" keeps the
  // PNG's bytes as they are, so the tag stays as large as the cover.
  run_cases(
      {
          {"MP3 with an ID3v2 cover over 128 KiB",
           "album.mp3",
           {cover, ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-i",
                           (inputs.path() / "cover.png").native(), "-map", "0", "-map", "1", "-c:a", "libmp3lame",
                           "-c:v", "copy", "-id3v2_version", "3", "-disposition:v", "attached_pic", "{out}"})}},
      },
      "mp3");
  // The comment of 60,000 characters still fits into one EXIF segment, with the profile's segments
  // adding to it. Orientation 8 is a quarter turn, so the 300x200 picture is expected as 200x300.
  run_cases(
      {
          {"CMYK JPEG with a 187 KB ICC profile",
           "print.jpg",
           {{"convert", "-size", "320x200", "gradient:red-blue", "-colorspace", "CMYK", "-profile",
             (inputs.path() / "print.icc").native(), "{out}"}}},
          {"JPEG with a 60 KB EXIF comment and an ICC profile, orientation 8",
           "camera.jpg",
           {{"convert", "-size", "300x200", "plasma:", "-profile", (inputs.path() / "print.icc").native(), "{out}"},
            {"exiftool", "-q", "-overwrite_original", "-Orientation#=8", "-UserComment=" + std::string(60'000, 'c'),
             "{out}"}},
           false,
           {},
           true},
      },
      "jpg");
  // Two seconds of 8 kHz sound are about 32,000 bytes, far less than the text before them, so a
  // length that counted the LIST chunk as sound would be several times too long.
  run_cases(
      {
          {"WAV whose data follows a 150 KB LIST chunk",
           "tagged.wav",
           {ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=2", "-i", meta, "-map", "0",
                    "-map_metadata", "1", "{out}"})}},
          {"WAV with a 150 KB LIST chunk before fmt",
           "list-first.wav",
           {ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=2", "-i", meta, "-map", "0",
                    "-map_metadata", "1", "{out}"})},
           false,
           list_first},
      },
      "wav");
}

}  // namespace
}  // namespace library
