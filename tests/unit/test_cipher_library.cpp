// Loading the cipher library at run time: absent, incomplete, present, and kept once
// loaded.
#include "crypto/cipher_library.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>

using namespace tarnlink;
namespace fs = std::filesystem;

namespace {

const fs::path BuiltLibrary = fs::path(TARNLINK_CIPHER_DIR) / CipherLibrary::FileName;

// A directory of its own for each test, removed afterwards.
class CipherLibraryLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("tarnlink-cipher-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
};

// Enciphers the first known-answer block under the key 00 01 .. 1F.
bool PassesKnownAnswer(const CipherEntryPoints &cipher)
{
    if (cipher.initialise == nullptr || cipher.blockEncrypt == nullptr)
        return false;
    if (cipher.initialise("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", 256) != 1)
        return false;
    std::array<unsigned char, 16> block{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                        0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    cipher.blockEncrypt(block.data());
    return block == std::array<unsigned char, 16>{0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf,
                                                  0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89};
}

} // namespace

TEST_F(CipherLibraryLoad, AbsentLibraryIsTriedAgainOnTheNextLoad)
{
    const fs::path file = dir / CipherLibrary::FileName;
    CipherLibrary library({file.string()});
    EXPECT_EQ(library.Load(), CipherLibraryStatus::Absent);
    EXPECT_EQ(library.Load(), CipherLibraryStatus::Absent);
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(library.EntryPoints().initialise, nullptr);
    EXPECT_EQ(library.EntryPoints().blockEncrypt, nullptr);

    fs::copy_file(BuiltLibrary, file);
    EXPECT_EQ(library.Load(), CipherLibraryStatus::Loaded);
    EXPECT_TRUE(PassesKnownAnswer(library.EntryPoints()));
}

TEST_F(CipherLibraryLoad, LibraryWithoutAnEntryPointIsNotUsed)
{
    CipherLibrary library({TARNLINK_INCOMPLETE_CIPHER});
    EXPECT_EQ(library.Load(), CipherLibraryStatus::EntryPointMissing);
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(library.EntryPoints().initialise, nullptr);
    EXPECT_EQ(library.EntryPoints().blockEncrypt, nullptr);

    // The first library found is the one used, as a program loading by name would; a
    // complete one further down the path does not stand in for it.
    CipherLibrary shadowed({TARNLINK_INCOMPLETE_CIPHER, BuiltLibrary.string()});
    EXPECT_EQ(shadowed.Load(), CipherLibraryStatus::EntryPointMissing);
    EXPECT_FALSE(shadowed.IsLoaded());
}

TEST_F(CipherLibraryLoad, FirstCandidateThatLoadsIsKeptForGood)
{
    const fs::path file = dir / CipherLibrary::FileName;
    fs::copy_file(BuiltLibrary, file);
    CipherLibrary library({(dir / "missing.so").string(), file.string()});
    ASSERT_EQ(library.Load(), CipherLibraryStatus::Loaded);
    const CipherEntryPoints first = library.EntryPoints();
    EXPECT_TRUE(PassesKnownAnswer(first));

    // Loaded once: a later load neither looks for the file again nor changes the entry
    // points, so the library keeps working after the file has gone.
    fs::remove(file);
    EXPECT_EQ(library.Load(), CipherLibraryStatus::Loaded);
    EXPECT_EQ(library.EntryPoints().initialise, first.initialise);
    EXPECT_EQ(library.EntryPoints().blockEncrypt, first.blockEncrypt);
    EXPECT_TRUE(PassesKnownAnswer(library.EntryPoints()));
}

// Beside the program, then its private library directory: absolute paths only, so that
// neither LD_LIBRARY_PATH nor the current directory can put another library in its place.
TEST(CipherLibraryDefaults, AbsolutePathsBesideTheProgramOnly)
{
    const std::vector<std::string> candidates = CipherLibrary::DefaultCandidates();
    ASSERT_EQ(candidates.size(), 2u);
    const fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(fs::path(candidates[0]), self.parent_path() / CipherLibrary::FileName);
    EXPECT_EQ(fs::path(candidates[1]), (self.parent_path() / "../lib/tarnlink" / CipherLibrary::FileName).lexically_normal());

    // A library of the same name in the current directory and on LD_LIBRARY_PATH is not
    // taken, nor is a candidate given by bare name or a path that is not a file.
    const fs::path here = fs::temp_directory_path() / "tarnlink-cipher-decoy";
    fs::create_directories(here);
    fs::copy_file(BuiltLibrary, here / CipherLibrary::FileName, fs::copy_options::overwrite_existing);
    const fs::path before = fs::current_path();
    fs::current_path(here);
    CipherLibrary bare({CipherLibrary::FileName, "./" + std::string(CipherLibrary::FileName), here.string()});
    EXPECT_EQ(bare.Load(), CipherLibraryStatus::Absent);
    fs::current_path(before);
    fs::remove_all(here);
}
