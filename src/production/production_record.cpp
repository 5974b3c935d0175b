#include "production/production_record.h"

#include "platform/profile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnlink {

namespace {

std::string Common(const ProductionRun &run, const char *kind, const std::string &time)
{
    return std::string(kind) + "," + CsvField(run.id) + "," + CsvField(time) + "," + CsvField(run.mac) + "," +
           CsvField(run.ip) + "," + std::to_string(run.hardwareCode) + "," + std::to_string(run.distributorCode) + "," +
           CsvField(run.partNumber) + "," + (run.testSet >= 0 ? std::to_string(run.testSet) : std::string());
}

bool MakeDirectories(const std::string &path)
{
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty())
            continue;
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool WriteAll(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAt(int fd, char *into, std::size_t count, off_t offset)
{
    while (count > 0) {
        const ssize_t n = ::pread(fd, into, count, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        into += n;
        count -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// The file's lines from the last to the first, each handed to `visit` until it returns
// false. Reads the file from its end in pieces, so that a long record costs no more than
// the lines looked at. A "line" longer than any record line ends the walk.
template <class Visit>
void LinesFromTheEnd(int fd, off_t size, Visit visit)
{
    constexpr off_t Piece = 64 * 1024;
    constexpr std::size_t LongestLine = 1024 * 1024;
    std::string carried; // the beginning of a line, read before the rest of it
    off_t end = size;
    while (end > 0) {
        const off_t start = end > Piece ? end - Piece : 0;
        std::string block(static_cast<std::size_t>(end - start), '\0');
        if (!ReadAt(fd, block.data(), block.size(), start))
            return;
        block += carried;
        std::size_t lineEnd = block.size();
        while (lineEnd > 0) {
            const std::size_t newline = block.rfind('\n', lineEnd - 1);
            if (newline == std::string::npos)
                break;
            if (!visit(std::string_view(block).substr(newline + 1, lineEnd - newline - 1)))
                return;
            lineEnd = newline;
        }
        carried = block.substr(0, lineEnd);
        if (carried.size() > LongestLine)
            return;
        end = start;
    }
    if (!carried.empty())
        visit(std::string_view(carried));
}

// A record line's first three fields: kind, run id, time (none of them is ever quoted).
struct LineHead {
    std::string_view id;
    std::string_view time;
};
bool ReadLineHead(std::string_view line, LineHead &head)
{
    const std::size_t first = line.find(',');
    const std::size_t second = first == std::string_view::npos ? first : line.find(',', first + 1);
    if (second == std::string_view::npos)
        return false;
    const std::size_t third = line.find(',', second + 1);
    head.id = line.substr(first + 1, second - first - 1);
    head.time = line.substr(second + 1, third == std::string_view::npos ? std::string_view::npos : third - second - 1);
    return true;
}

bool IsRecordTime(std::string_view text)
{
    return text.size() == 19 && text[0] >= '0' && text[0] <= '9' && text[10] == 'T';
}

// The run id for a run started at `started`: "started-n", n one above the highest n of the
// same start time in the file. A line of that id was written at its start time or later,
// and the file's lines follow one another in the order of their times (they are appended
// under the lock, all by the same clock), so the walk from the end stops at the first line
// written before `started`.
std::string NewRunId(int fd, off_t size, const std::string &started)
{
    unsigned long highest = 0;
    const std::string prefix = started + "-";
    LinesFromTheEnd(fd, size, [&](std::string_view line) {
        LineHead head;
        if (!ReadLineHead(line, head) || !IsRecordTime(head.time))
            return true; // the header, or a line cut short: no verdict on the order
        if (head.time < started)
            return false;
        if (head.id.size() > prefix.size() && head.id.substr(0, prefix.size()) == prefix) {
            const std::string_view number = head.id.substr(prefix.size());
            if (number.size() <= 9 && number.find_first_not_of("0123456789") == std::string_view::npos)
                highest = std::max(highest, std::stoul(std::string(number)));
        }
        return true;
    });
    return prefix + std::to_string(highest + 1);
}

// Holds an exclusive lock of the file for its lifetime, and closes the file.
class LockedFile {
public:
    explicit LockedFile(int fd) : fd_(fd)
    {
        int result;
        do
            result = ::flock(fd_, LOCK_EX);
        while (result != 0 && errno == EINTR);
        locked_ = result == 0;
    }
    ~LockedFile()
    {
        const int error = errno;
        if (locked_)
            ::flock(fd_, LOCK_UN);
        ::close(fd_);
        errno = error;
    }
    LockedFile(const LockedFile &) = delete;
    LockedFile &operator=(const LockedFile &) = delete;
    bool Locked() const { return locked_; }

private:
    int fd_;
    bool locked_ = false;
};

} // namespace

std::string CsvField(const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string ProductionRecordHeader()
{
    std::string header = "record,run,time,mac,ip,hardware_code,distributor_code,part_number,test_set,row,test,result";
    for (int row = 1; row <= ProductionRecordRows; ++row)
        header += ",row" + std::to_string(row);
    return header;
}

std::string ProductionTestLine(const ProductionRun &run, const std::string &time, int row, const std::string &test,
                               const std::string &result)
{
    return Common(run, "test", time) + "," + std::to_string(row + 1) + "," + CsvField(test) + "," + CsvField(result) +
           std::string(ProductionRecordRows, ',');
}

std::string ProductionRunLine(const ProductionRun &run, const std::string &time, const std::string &ended)
{
    std::string line = Common(run, "run", time) + ",,," + CsvField(ended);
    for (const std::string &result : run.results)
        line += ',' + CsvField(result);
    return line;
}

std::string RecordTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

std::string ProductionRecordDirectory(const std::string &configured)
{
    return configured.empty() ? ConfigDirectory() + "/production-records" : configured;
}

std::string AppendRunRecord(const std::string &directory, ProductionRun &run,
                            const std::function<std::string(const ProductionRun &)> &line)
{
    if (!MakeDirectories(directory))
        return directory + ": " + std::strerror(errno);
    const std::string path = directory + "/" + ProductionRecordFileName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return path + ": " + std::strerror(errno);
    const LockedFile file(fd);
    auto failure = [&path] { return path + ": " + std::strerror(errno); };
    if (!file.Locked())
        return failure();
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return failure();
    const off_t before = info.st_size;

    std::string text;
    if (before == 0) {
        text = ProductionRecordHeader() + "\n";
    } else {
        char last = '\n';
        if (!ReadAt(fd, &last, 1, before - 1))
            return failure();
        if (last != '\n')
            text = "\n";
    }
    ProductionRun named = run;
    if (named.id.empty())
        named.id = NewRunId(fd, before, named.started);
    text += line(named) + "\n";

    // One write of the whole text; the flush puts it on the disk before the next test begins.
    // A write that stops part way (a full disk) leaves nothing behind: a later append
    // would otherwise carry on from half a line.
    if (!WriteAll(fd, text)) {
        const std::string why = failure();
        while (::ftruncate(fd, before) != 0 && errno == EINTR) {
        }
        return why;
    }
    if (::fsync(fd) != 0)
        return failure();
    if (before == 0) {
        // A file just made: its name must reach the disk as well.
        const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    run.id = named.id;
    return {};
}

} // namespace tarnlink
