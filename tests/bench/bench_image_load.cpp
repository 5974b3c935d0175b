// Firmware image load benchmark. Prints figures; judges nothing.
//
//   bench_image_load make BINARY
//       writes a 1 MiB firmware binary with a valid image header at offset 512 (layouts 0
//       and 1). Its last 0x24000 bytes repeat its first ones: S-records place flash from
//       0xFFFDC000 on at image offset 0 again, and the repeat keeps the header intact.
//   bench_image_load load RUNS LAYOUT SREC_CAT FILE FORMAT [FILE FORMAT]...
//       for each FILE: the median time of RUNS loads of its text in LAYOUT (one layout
//       attempt: buffer fill and parse), in MB/s of file text; and of RUNS loads from the
//       file itself. Unless SREC_CAT is "-", srec_cat converting the same file (its input
//       FORMAT: -Intel or -Motorola) to binary is timed in the same runs, turn about with
//       the loads.
#include "transport/wire/message_header.h"
#include "upgrade/wire/hex_image.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace tarnlink;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t BinarySize = 0x100000;
constexpr std::size_t HeaderAt = 512;
constexpr std::size_t RepeatFrom = 0xDC000;

int MakeBinary(const char *path)
{
    std::vector<std::uint8_t> bytes(BinarySize);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < RepeatFrom; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<std::uint8_t>(x >> 24);
    }
    std::uint8_t *h = bytes.data() + HeaderAt;
    const std::uint32_t words[5] = {3001, 0xFFFDC000, 0xFFFFBFFF, 0xFFF00000, 0xFFFDBFFF};
    for (std::size_t i = 0; i < 5; ++i)
        StoreBE32(words[i], h + 4 * i);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < HeaderChecksummedWords; ++i)
        sum += LoadBE32(h + 4 * i);
    StoreBE32(sum, h + HeaderChecksumOffset);
    StoreBE32(ApplicationImage, h + HeaderImageKindOffset);
    std::copy_n(bytes.begin(), BinarySize - RepeatFrom, bytes.begin() + RepeatFrom);
    std::FILE *f = std::fopen(path, "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "bench_image_load: cannot write %s\n", path);
        return 1;
    }
    return 0;
}

std::string ReadAll(const std::string &path)
{
    std::string text;
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        char chunk[65536];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            text.append(chunk, got);
        std::fclose(f);
    }
    return text;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// srec_cat converting `file` to a binary beside it; seconds, or a negative value when it
// failed.
double TimeSrecCat(const std::string &srecCat, const std::string &file, const std::string &format)
{
    const std::string out = file + ".srec_cat.bin";
    std::vector<std::string> args = {srecCat, file, format, "-o", out, "-binary"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, srecCat.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    const double took = Seconds(start);
    std::remove(out.c_str());
    return took;
}

int Load(int runs, int layout, const std::vector<std::string> &files, const std::string &srecCat,
         const std::vector<std::string> &formats)
{
    std::printf("%-10s %12s %8s %18s %18s %18s\n", "file", "text bytes", "layout", "per attempt MB/s",
                "from file MB/s", "srec_cat MB/s");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string &file = files[i];
        const std::string text = ReadAll(file);
        CTLNKHexImage image;
        if (text.empty() || !image.LoadImageText(file, text, layout)) {
            std::fprintf(stderr, "bench_image_load: %s does not load: %s\n", file.c_str(), image.ErrorText().c_str());
            return 1;
        }
        std::vector<double> attempt, fromFile, srec;
        for (int run = 0; run < runs; ++run) {
            Clock::time_point start = Clock::now();
            const bool ok = image.LoadImageText(file, text, layout);
            attempt.push_back(Seconds(start));
            start = Clock::now();
            const bool okFile = image.LoadImageFile(file, layout);
            fromFile.push_back(Seconds(start));
            if (!ok || !okFile)
                return 1;
            if (!srecCat.empty()) {
                const double took = TimeSrecCat(srecCat, file, formats[i]);
                if (took < 0) {
                    std::fprintf(stderr, "bench_image_load: srec_cat failed on %s\n", file.c_str());
                    return 1;
                }
                srec.push_back(took);
            }
        }
        const double mb = static_cast<double>(text.size()) / 1e6;
        const std::string base = file.substr(file.find_last_of('/') + 1);
        char srecRate[32] = "-", srecTime[32] = "-";
        if (!srec.empty()) {
            std::snprintf(srecRate, sizeof srecRate, "%.0f", mb / Median(srec));
            std::snprintf(srecTime, sizeof srecTime, "%.2f ms", Median(srec) * 1e3);
        }
        std::printf("%-10s %12zu %8d %18.0f %18.0f %18s\n", base.c_str(), text.size(), layout, mb / Median(attempt),
                    mb / Median(fromFile), srecRate);
        std::printf("%-10s %12s %8s %15.2f ms %15.2f ms %18s\n", "", "", "", Median(attempt) * 1e3,
                    Median(fromFile) * 1e3, srecTime);
    }
    std::printf("(%d runs each, medians; MB = 10^6 bytes of file text)\n", runs);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "make")
        return MakeBinary(args[1].c_str());
    if (args.size() >= 6 && args.size() % 2 == 0 && args[0] == "load") {
        const int runs = std::max(1, std::atoi(args[1].c_str()));
        const int layout = std::atoi(args[2].c_str());
        const std::string srecCat = args[3] == "-" ? "" : args[3];
        std::vector<std::string> files, formats;
        for (std::size_t i = 4; i < args.size(); i += 2) {
            files.push_back(args[i]);
            formats.push_back(args[i + 1]);
        }
        return Load(runs, layout, files, srecCat, formats);
    }
    std::fprintf(stderr, "usage: bench_image_load make BINARY\n"
                         "       bench_image_load load RUNS LAYOUT SREC_CAT FILE FORMAT [FILE FORMAT]...\n");
    return 2;
}
