#include "production/production_record.h"

#include "platform/profile.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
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
        line += "," + CsvField(result);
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

std::string AppendProductionRecord(const std::string &directory, const std::string &line)
{
    if (!MakeDirectories(directory))
        return directory + ": " + std::strerror(errno);
    const std::string path = directory + "/" + ProductionRecordFileName;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return path + ": " + std::strerror(errno);
    struct stat info {};
    std::string text;
    if (::fstat(fd, &info) == 0 && info.st_size == 0)
        text = ProductionRecordHeader() + "\n";
    text += line + "\n";
    // One write of the whole line: a line is in the file whole or not at all, also when the
    // program is killed; the flush puts it on the disk before the next test begins.
    const bool written = WriteAll(fd, text) && ::fdatasync(fd) == 0;
    const int error = errno;
    ::close(fd);
    return written ? std::string() : path + ": " + std::strerror(error);
}

} // namespace tarnlink
