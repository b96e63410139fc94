/*
 * Checks the digest of bytes in memory against known values, then the digest of an open descriptor
 * against the digest of the same bytes in memory, so the descriptor tests lean on the first one.
 * The fixture gives each of its tests an empty file of its own. Writing moves the offset that
 * hashing starts from, so a test seeks before it hashes.
 */
#include "platform/sha256.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/unique_fd.h"

namespace {

using platform::sha256_hex;
using platform::sha256_hex_of_fd;

// FIPS 180-2 examples and the digest of no bytes.
TEST(Sha256, KnownDigestsOfBytes) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

class Sha256File : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array, not a pointer to a literal, because mkstemp writes the chosen name over the X's.
    // With the name unlinked straight away, the file lasts only as long as its descriptor, even
    // when a test fails.
    char name[] = "/tmp/tolmira-sha256-XXXXXX";
    fd_.reset(::mkstemp(name));
    ASSERT_TRUE(fd_);
    ::unlink(name);
  }
  void write_all(const std::string& bytes) {
    ASSERT_EQ(::write(fd_.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  platform::UniqueFd fd_;
};

// Sizes around the read size: the chunk boundaries must not drop or repeat a byte.
TEST_F(Sha256File, DescriptorDigestEqualsTheBytesDigestAcrossChunkBoundaries) {
  std::string bytes;
  for (std::size_t i = 0; i < 3 * platform::sha256_read_size + 17; ++i)
    bytes.push_back(static_cast<char>(i * 31 % 251));
  write_all(bytes);
  // Shrinking only: each size is a prefix of the bytes written.
  for (const std::size_t size : {bytes.size(), platform::sha256_read_size + 1, platform::sha256_read_size,
                                 platform::sha256_read_size - 1, std::size_t{1}, std::size_t{0}}) {
    // The hash of the round before left the offset at its end, and ftruncate does not move it.
    ASSERT_EQ(::lseek(fd_.get(), 0, SEEK_SET), 0);
    ASSERT_EQ(::ftruncate(fd_.get(), static_cast<off_t>(size)), 0);
    const auto digest = sha256_hex_of_fd(fd_.get(), 64 * 1024);
    ASSERT_TRUE(digest) << digest.error().message();
    EXPECT_EQ(*digest, sha256_hex(std::string_view(bytes).substr(0, size))) << size;
  }
}

TEST_F(Sha256File, HashesFromTheCurrentOffset) {
  write_all("0123456789");
  ASSERT_EQ(::lseek(fd_.get(), 4, SEEK_SET), 4);
  EXPECT_EQ(sha256_hex_of_fd(fd_.get()).value(), sha256_hex("456789"));
  // Six bytes were read from offset 4, so the descriptor is left at 10.
  EXPECT_EQ(::lseek(fd_.get(), 0, SEEK_CUR), 10);
}

TEST(Sha256Descriptor, ReadFailureIsTheSystemError) {
  // A directory can be opened for reading, but read on it fails with EISDIR: a failure from a
  // valid descriptor.
  platform::UniqueFd directory(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory);
  const auto digest = sha256_hex_of_fd(directory.get());
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error(), (platform::SysError{"read", EISDIR}));
}

}  // namespace
